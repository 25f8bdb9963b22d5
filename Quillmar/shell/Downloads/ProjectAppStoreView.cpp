#include "Downloads/ProjectAppStoreView.h"

#include "App/ScreenRegistry.h"
#include "Kit/Theme.h"
#include "Downloads/HostedMacAppStore.h"
#include "Downloads/HostedMacAppStoreSection.h"
#include "Downloads/ProjectAppStoreModel.h"

#include <QApplication>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QLinearGradient>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QShowEvent>
#include <QVBoxLayout>

namespace {
// The header card: a gradient from blue to gold behind the collection's name.
class HeaderCard : public QWidget
{
public:
    HeaderCard()
    {
        setObjectName(QStringLiteral("header"));
        auto *column = new QVBoxLayout(this);
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(8);
        auto titleFont = Theme::largeTitleFont();
        titleFont.setBold(true);
        column->addWidget(Theme::label(QStringLiteral("Made in Quillmar"), titleFont));
        auto *subtitle = Theme::secondaryLabel(QStringLiteral("Your private collection of desktop and iOS apps"),
                                               Theme::title2Font());
        column->addWidget(subtitle);
        auto *note = Theme::secondaryLabel(
            QStringLiteral("The latest builds from your existing and future projects, automatically discovered across "
                           "your connected computers."),
            Theme::calloutFont());
        note->setWordWrap(true);
        column->addWidget(note);
    }

protected:
    void paintEvent(QPaintEvent *) override
    {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        auto blue = Theme::blueColor();
        blue.setAlphaF(0.25);
        auto gold = Theme::amberColor();
        gold.setAlphaF(0.10);
        QLinearGradient fill(rect().topLeft(), rect().bottomRight());
        fill.setColorAt(0, blue);
        fill.setColorAt(1, gold);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 24, 24);
        painter.fillPath(shape, fill);
    }
};
} // namespace

ProjectAppStoreView::ProjectAppStoreView(BridgeFleet *fleet, Clock *clock, QWidget *parent)
    : QWidget(parent), m_model(new ProjectAppStoreModel(fleet, clock, this))
{
    setObjectName(QStringLiteral("ProjectAppStoreView"));
    Theme::useWindowBackground(this);
    auto *outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    outer->setSpacing(0);

    auto *top = new QHBoxLayout;
    top->setContentsMargins(20, 12, 20, 12);
    auto titleFont = Theme::headlineFont();
    top->addWidget(Theme::label(QStringLiteral("App Store"), titleFont));
    top->addStretch(1);
    m_search = new QLineEdit;
    m_search->setObjectName(QStringLiteral("search"));
    m_search->setPlaceholderText(QStringLiteral("Search apps and projects"));
    m_search->setAccessibleName(QStringLiteral("Search apps and projects"));
    m_search->setClearButtonEnabled(true);
    m_search->setMinimumWidth(260);
    top->addWidget(m_search);
    outer->addLayout(top);

    auto *scroll = new QScrollArea;
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *content = new QWidget;
    Theme::useWindowBackground(content);
    auto *column = new QVBoxLayout(content);
    column->setContentsMargins(20, 8, 20, 20);
    column->setSpacing(24);
    column->addWidget(new HeaderCard);
    auto headingFont = Theme::titleFont();
    headingFont.setBold(true);
    column->addWidget(Theme::label(QStringLiteral("Desktop apps"), headingFont));
    m_sections = new QVBoxLayout;
    m_sections->setSpacing(24);
    column->addLayout(m_sections);
    auto *divider = new QFrame;
    divider->setFrameShape(QFrame::HLine);
    divider->setObjectName(QStringLiteral("divider"));
    column->addSpacing(8);
    column->addWidget(divider);
    column->addSpacing(8);
    ScreenContext context;
    context.fleet = fleet;
    context.appStore = m_model;
    column->addWidget(ScreenRegistry::current().create(Screen::OtherIOSAppsLibrarySection, context));
    column->addStretch(1);
    scroll->setWidget(content);
    outer->addWidget(scroll, 1);

    connect(m_search, &QLineEdit::textChanged, m_model, &ProjectAppStoreModel::setSearch);
    connect(m_model, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        for (int row = first; row <= last; ++row)
            m_sections->insertWidget(row, new HostedMacAppStoreSection(m_model->store(row)));
    });
    connect(m_model, &QAbstractItemModel::rowsAboutToBeRemoved, this,
            [this](const QModelIndex &, int first, int last) {
                for (int row = last; row >= first; --row) {
                    auto *item = m_sections->takeAt(row);
                    delete item->widget();
                    delete item;
                }
            });
    connect(m_model, &QAbstractItemModel::rowsMoved, this, [this] {
        while (auto *item = m_sections->takeAt(0)) {
            delete item->widget();
            delete item;
        }
        for (int row = 0; row < m_model->rowCount(); ++row)
            m_sections->addWidget(new HostedMacAppStoreSection(m_model->store(row)));
    });
    for (int row = 0; row < m_model->rowCount(); ++row)
        m_sections->addWidget(new HostedMacAppStoreSection(m_model->store(row)));
}

QList<HostedMacAppStoreSection *> ProjectAppStoreView::sections() const
{
    QList<HostedMacAppStoreSection *> result;
    for (int row = 0; row < m_sections->count(); ++row)
        result.append(qobject_cast<HostedMacAppStoreSection *>(m_sections->itemAt(row)->widget()));
    return result;
}

void ProjectAppStoreView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    if (!event->spontaneous())
        m_model->setShown(true);
}

void ProjectAppStoreView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    if (!event->spontaneous())
        m_model->setShown(false);
}
