#include "Approvals/ApprovalReviewView.h"

#include "App/ScreenRegistry.h"
#include "Approvals/ApprovalReviewModel.h"
#include "Approvals/RequestCardModel.h"
#include "Approvals/RequestView.h"
#include "Fleet/MachineBadge.h"
#include "Kit/Icons.h"
#include "Kit/Theme.h"
#include "Notifications/NotificationRequests.h"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QVBoxLayout>

namespace {
const char *titleProperty = "chatTitle";
} // namespace

ApprovalReviewView::ApprovalReviewView(BridgeFleet &fleet, NotificationRequests *requests,
                                       std::function<void()> dismiss, QWidget *parent)
    : QWidget(parent), m_fleet(fleet), m_requests(requests), m_dismiss(std::move(dismiss)),
      m_model(new ApprovalReviewModel(fleet, this))
{
    setMinimumSize(320, 400);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *toolbar = new QHBoxLayout;
    toolbar->setContentsMargins(12, 8, 12, 8);
    toolbar->addStretch(1);
    m_reviewLater = new QPushButton(QStringLiteral("Review later"), this);
    m_reviewLater->setAutoDefault(false);
    connect(m_reviewLater, &QPushButton::clicked, this, [this] {
        if (m_dismiss)
            m_dismiss();
    });
    toolbar->addWidget(m_reviewLater);
    outer->addLayout(toolbar);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    outer->addWidget(scroll, 1);
    auto *page = new QWidget(scroll);
    auto *column = new QVBoxLayout(page);
    column->setContentsMargins(24, 24, 24, 24);
    column->setSpacing(18);
    scroll->setWidget(page);

    auto headerFont = Theme::title2Font();
    headerFont.setBold(true);
    auto *headerRow = new QHBoxLayout;
    headerRow->setSpacing(8);
    m_headerIcon = new QLabel(page);
    headerRow->addWidget(m_headerIcon, 0, Qt::AlignVCenter);
    m_header = Theme::label({}, headerFont, Theme::amberColor(), page);
    m_header->setObjectName(QStringLiteral("header"));
    headerRow->addWidget(m_header, 1, Qt::AlignVCenter);
    column->addLayout(headerRow);
    m_lead = Theme::paragraph({}, font(), page);
    Theme::setTextColor(m_lead, Theme::secondaryTextColor());
    column->addWidget(m_lead);

    m_rows = new QVBoxLayout;
    m_rows->setSpacing(18);
    column->addLayout(m_rows);
    m_empty = Theme::paragraph(QStringLiteral("All requests have been answered."), font(), page);
    Theme::setTextColor(m_empty, Theme::secondaryTextColor());
    column->addWidget(m_empty);

    auto *divider = new QFrame(page);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Plain);
    column->addWidget(divider);
    ScreenContext context;
    context.fleet = &fleet;
    context.requests = requests;
    context.parent = page;
    column->addWidget(ScreenRegistry::current().create(Screen::NotificationPreferencesView, context));
    column->addWidget(Theme::caption(QStringLiteral("Notifications require Quillmar to be running and connected. "
                                                    "They are not delivered while Quillmar is closed."),
                                     page));
    column->addStretch(1);

    insertRows(0, m_model->rowCount() - 1);
    connect(m_model, &ApprovalReviewModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { insertRows(first, last); });
    connect(m_model, &ApprovalReviewModel::rowsRemoved, this,
            [this](const QModelIndex &, int first, int last) { removeRows(first, last); });
    connect(m_model, &ApprovalReviewModel::modelReset, this, [this] {
        removeRows(0, int(m_rowWidgets.size()) - 1);
        insertRows(0, m_model->rowCount() - 1);
    });
    connect(m_model, &ApprovalReviewModel::dataChanged, this, [this](const QModelIndex &from, const QModelIndex &to) {
        for (int row = from.row(); row <= to.row() && row < m_rowWidgets.size(); ++row) {
            if (auto *card = m_rowWidgets.at(row)->findChild<RequestView *>())
                card->model().setRequest(m_model->requestAt(row).request);
        }
        refreshChatTitles();
    });
    connect(m_model, &ApprovalReviewModel::questionCountChanged, this, &ApprovalReviewView::refreshHeader);
    connect(m_model, &ApprovalReviewModel::allAnswered, this, [this] {
        if (m_dismiss)
            m_dismiss();
    });
    refreshHeader();
}

QList<RequestView *> ApprovalReviewView::cards() const
{
    QList<RequestView *> cards;
    for (auto *row : m_rowWidgets)
        cards.append(row->findChild<RequestView *>());
    return cards;
}

QWidget *ApprovalReviewView::makeRow(int index)
{
    const auto &hosted = m_model->requestAt(index);
    auto *row = new QWidget(this);
    row->setObjectName(QStringLiteral("requestRow"));
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(8);
    column->addWidget(new MachineBadge(&m_fleet, hosted.profileID, row), 0, Qt::AlignLeft);
    auto *title = Theme::paragraph({}, Theme::headlineFont(), row);
    title->setObjectName(QString::fromLatin1(titleProperty));
    column->addWidget(title);
    column->addWidget(new RequestView(m_fleet, hosted, m_requests, row));
    return row;
}

void ApprovalReviewView::insertRows(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        auto *widget = makeRow(row);
        m_rowWidgets.insert(row, widget);
        m_rows->insertWidget(row, widget);
        // Shown with the page at once, not a loop turn later as the layout would.
        widget->setVisible(true);
    }
    refreshChatTitles();
    m_empty->setVisible(m_model->rowCount() == 0);
}

void ApprovalReviewView::removeRows(int first, int last)
{
    for (int row = last; row >= first; --row) {
        auto *widget = m_rowWidgets.takeAt(row);
        m_rows->removeWidget(widget);
        widget->hide();
        // A card's answer task may still be finishing: it holds the card's model weakly.
        widget->deleteLater();
    }
    m_empty->setVisible(m_model->rowCount() == 0);
}

void ApprovalReviewView::refreshChatTitles()
{
    for (int row = 0; row < m_rowWidgets.size(); ++row) {
        auto *label = m_rowWidgets.at(row)->findChild<QLabel *>(QString::fromLatin1(titleProperty));
        const auto title = m_model->chatTitle(m_model->requestAt(row));
        label->setText(title);
        label->setVisible(!title.isEmpty());
    }
}

void ApprovalReviewView::refreshHeader()
{
    const int size = QFontMetrics(m_header->font()).height();
    m_headerIcon->setPixmap(Icons::bundled(m_model->headerSymbol(), Theme::amberColor()).pixmap(size, size));
    m_header->setText(m_model->header());
    m_lead->setText(m_model->lead());
    if (isVisible())
        window()->setWindowTitle(m_model->windowTitle());
}

void ApprovalReviewView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    window()->setWindowTitle(m_model->windowTitle());
}
