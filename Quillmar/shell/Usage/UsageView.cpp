#include "Usage/UsageView.h"

#include "BridgeClient/BridgeClient.h"
#include "Core/Async.h"
#include "Kit/Card.h"
#include "Kit/Icons.h"
#include "Kit/MessageLine.h"
#include "Kit/ScreenBar.h"
#include "Kit/Theme.h"
#include "Usage/UsageState.h"
#include "Usage/UsageViewModel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QToolButton>
#include <QVBoxLayout>
#include <cmath>

namespace {
// The bar counts tenths of a percent, so 42.9% does not draw as 42%.
constexpr int barSteps = 1000;

QProgressBar *usageBar(double value, const QColor &tint, QWidget *parent)
{
    auto *bar = new QProgressBar(parent);
    bar->setRange(0, barSteps);
    bar->setValue(static_cast<int>(std::lround(value * barSteps / 100.0)));
    bar->setTextVisible(false);
    bar->setFixedHeight(6);
    bar->setStyleSheet(QStringLiteral("QProgressBar { border: none; border-radius: 3px; background: %1; }"
                                      "QProgressBar::chunk { border-radius: 3px; background: %2; }")
                           .arg(Theme::separatorColor().name(QColor::HexArgb), tint.name()));
    return bar;
}
} // namespace

UsageView::UsageView(QWidget *parent)
    : InfoSheet(tr("Usage"), {}, {}, parent), m_model(new UsageViewModel(this)), m_refresh(new QToolButton(this)),
      m_cards(new QVBoxLayout), m_activityToggle(new QToolButton(this)),
      m_activity(Theme::label(QString(), Theme::monospacedCaptionFont(), {}, this)), m_error(new MessageLine(this))
{
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_refresh->setIcon(Icons::symbolOr(QStringLiteral("arrow.clockwise"), QStringLiteral("view-refresh")));
    m_refresh->setToolTip(tr("Refresh"));
    m_refresh->setAccessibleName(tr("Refresh"));
    m_refresh->setAutoRaise(true);
    connect(m_refresh, &QToolButton::clicked, this, &UsageView::refreshRequested);
    // A failed refresh keeps what the client holds; the client keeps the bridge's sentence for the screen.
    connect(this, &UsageView::refreshRequested, this, [this] {
        if (m_client)
            detach(m_client->usage().refreshUsage());
    });
    bar()->addTrailing(m_refresh);

    setColumn({.maximumWidth = QWIDGETSIZE_MAX, .inset = 24, .spacing = 20, .centred = false});
    auto *content = columnWidget();
    addPart(Theme::label(tr("Account usage"), Theme::largeTitleFont(), {}, content));
    auto *subtitle = Theme::secondaryLabel(tr("Live limits from the Codex account signed in on that computer."),
                                           QApplication::font(), content);
    subtitle->setWordWrap(true);
    addPart(subtitle);
    m_error->setObjectName(QStringLiteral("refreshError"));
    addPart(m_error);
    m_cards->setSpacing(20);
    addPart(m_cards);

    m_activityToggle->setObjectName(QStringLiteral("tokenActivityToggle"));
    m_activityToggle->setText(tr("Token activity"));
    m_activityToggle->setCheckable(true);
    m_activityToggle->setChecked(false);
    m_activityToggle->setArrowType(Qt::RightArrow);
    m_activityToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    m_activityToggle->setAutoRaise(true);
    m_activityToggle->setFont(Theme::headlineFont());
    addPart(m_activityToggle);

    m_activity->setObjectName(QStringLiteral("tokenActivityText"));
    m_activity->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_activity->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    m_activity->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    m_activity->setVisible(false);
    addPart(m_activity);
    connect(m_activityToggle, &QToolButton::toggled, this, [this](bool open) {
        m_activityToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_activity->setVisible(open);
    });

    connect(m_model, &UsageViewModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        for (int row = first; row <= last; ++row)
            insertCard(row);
    });
    connect(m_model, &UsageViewModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
        for (int row = last; row >= first; --row) {
            auto *item = m_cards->takeAt(row);
            delete item->widget();
            delete item;
        }
    });
    connect(m_model, &UsageViewModel::dataChanged, this, [this](const QModelIndex &topLeft, const QModelIndex &bottom) {
        for (int row = topLeft.row(); row <= bottom.row(); ++row)
            fillCard(static_cast<Card *>(m_cards->itemAt(row)->widget()), m_model->cards().at(row));
    });
    connect(m_model, &UsageViewModel::usageChanged, this, [this] { m_activity->setText(m_model->usage()); });
    connect(m_model, &UsageViewModel::connectedChanged, this, [this] { m_refresh->setEnabled(m_model->canRefresh()); });
    connect(m_model, &UsageViewModel::errorChanged, this, [this] { m_error->setError(m_model->error()); });
    m_refresh->setEnabled(m_model->canRefresh());
}

void UsageView::setClient(BridgeClient *client)
{
    if (m_client) {
        disconnect(m_client, nullptr, this, nullptr);
        disconnect(&m_client->usage(), nullptr, this, nullptr);
    }
    m_client = client;
    m_model->setLimits(client ? client->usage().limits() : QList<UsageLimit>());
    m_model->setUsage(client ? client->usage().usage() : QString());
    m_model->setConnected(client && client->connected());
    m_model->setError(client ? client->usage().refreshError() : QString());
    if (!client)
        return;
    auto *usage = &client->usage();
    connect(usage, &UsageState::limitsChanged, this, [this, usage] { m_model->setLimits(usage->limits()); });
    connect(usage, &UsageState::usageChanged, this, [this, usage] { m_model->setUsage(usage->usage()); });
    connect(usage, &UsageState::refreshErrorChanged, this, [this, usage] { m_model->setError(usage->refreshError()); });
    connect(client, &BridgeClient::connectedChanged, this,
            [this, client] { m_model->setConnected(client->connected()); });
}

BridgeClient *UsageView::client() const
{
    return m_client;
}

void UsageView::insertCard(int row)
{
    auto *card = new Card;
    card->setObjectName(QStringLiteral("usageCard"));
    card->setCornerRadius(20);
    card->contentLayout()->setContentsMargins(20, 20, 20, 20);
    card->contentLayout()->setSpacing(14);
    fillCard(card, m_model->cards().at(row));
    m_cards->insertWidget(row, card);
}

void UsageView::fillCard(Card *card, const UsageLimitCard &limit) const
{
    while (auto *item = card->contentLayout()->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    auto *title = Theme::label(limit.title, Theme::headlineFont(), Theme::amberColor(), card);
    title->setObjectName(QStringLiteral("cardTitle"));
    card->addWidget(title);
    for (const auto &row : limit.rows)
        card->addWidget(makeRow(row, card));
}

QWidget *UsageView::makeRow(const UsageLimitRow &row, QWidget *parent) const
{
    auto *widget = new QWidget(parent);
    widget->setObjectName(QStringLiteral("usageRow"));
    auto *layout = new QVBoxLayout(widget);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(8);

    auto *line = new QHBoxLayout;
    line->addWidget(Theme::label(row.durationText, QApplication::font(), {}, widget));
    line->addStretch(1);
    auto *percent = Theme::label(row.percentText, QApplication::font(), {}, widget);
    percent->setObjectName(QStringLiteral("percentText"));
    line->addWidget(percent);
    layout->addLayout(line);

    auto *bar = usageBar(row.barValue, row.emphasised ? Theme::amberColor() : Theme::blueColor(), widget);
    bar->setObjectName(QStringLiteral("usageBar"));
    layout->addWidget(bar);

    if (!row.resetText.isEmpty()) {
        auto *reset = Theme::secondaryLabel(row.resetText, Theme::captionFont(), widget);
        reset->setObjectName(QStringLiteral("resetText"));
        layout->addWidget(reset);
    }
    return widget;
}
