#include "Approvals/RequestDiagnosticsView.h"

#include "Approvals/RequestLogModel.h"
#include "Kit/FormSection.h"
#include "Kit/Theme.h"
#include "Kit/WhileShown.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QLabel *childLabel(QWidget *row, const char *name)
{
    return row->findChild<QLabel *>(QLatin1String(name));
}
} // namespace

RequestDiagnosticsView::RequestDiagnosticsView(BridgeClient *remote, QWidget *parent)
    : QWidget(parent), m_model(new RequestLogModel(remote, this))
{
    new WhileShown(this, [model = QPointer<RequestLogModel>(m_model)](CancellationToken cancel) -> QCoro::Task<void> {
        co_await requireAlive(model)->load(cancel);
    });
    const auto [bar, form] = buildFormScreen(this);
    bar->addStretch(1);
    m_refresh = makeRefreshButton(this);
    connect(m_refresh, &QToolButton::clicked, this, [this] { detach(m_model->load()); });
    bar->addWidget(m_refresh);

    auto *versions = form->addSection(QStringLiteral("Versions"));
    m_clientBuild = Theme::plainLabel(QApplication::font(), QStringLiteral("clientBuild"));
    m_bridgeBuild = Theme::plainLabel(QApplication::font(), QStringLiteral("bridgeBuild"));
    versions->addRow(m_clientBuild);
    versions->addRow(m_bridgeBuild);

    auto *compatibility = form->addSection(QStringLiteral("Request compatibility"));
    m_progress = Theme::secondaryLabel(QStringLiteral("Loading request log\u2026"), QApplication::font());
    m_progress->setObjectName(QStringLiteral("progress"));
    compatibility->addRow(m_progress);
    m_message = Theme::plainLabel(QApplication::font(), QStringLiteral("message"));
    Theme::setTextColor(m_message, Theme::amberColor());
    compatibility->addRow(m_message);
    auto *rows = new QWidget;
    m_rows = new QVBoxLayout(rows);
    m_rows->setContentsMargins(0, 0, 0, 0);
    m_rows->setSpacing(14);
    compatibility->addRow(rows);
    m_emptyNote = Theme::secondaryLabel(QStringLiteral("No requests have been logged yet."), QApplication::font());
    m_emptyNote->setObjectName(QStringLiteral("emptyNote"));
    compatibility->addRow(m_emptyNote);

    auto *note = form->addSection();
    auto *privacy = Theme::caption(
        QStringLiteral("This private log records request types, field shapes, counts and timestamps. Prompts, "
                       "commands, answers and credentials are not logged. Up to 1,000 recent requests are retained."));
    privacy->setWordWrap(true);
    note->addRow(privacy);

    connect(m_model, &RequestLogModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        for (int row = first; row <= last; ++row) {
            auto *widget = makeRow();
            m_rowWidgets.insert(row, widget);
            m_rows->insertWidget(row, widget);
            showRow(row);
        }
        refreshState();
    });
    connect(m_model, &RequestLogModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
        for (int row = last; row >= first; --row)
            delete m_rowWidgets.takeAt(row);
        refreshState();
    });
    connect(m_model, &RequestLogModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                    showRow(row);
            });
    connect(m_model, &RequestLogModel::messageChanged, this, &RequestDiagnosticsView::refreshState);
    connect(m_model, &RequestLogModel::loadingChanged, this, &RequestDiagnosticsView::refreshState);
    connect(m_model, &RequestLogModel::bridgeBuildChanged, this, &RequestDiagnosticsView::refreshState);
    refreshState();
}

QWidget *RequestDiagnosticsView::makeRow()
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("logRow"));
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(6);
    auto *method = Theme::plainLabel(Theme::headlineFont(), QStringLiteral("method"), row);
    method->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto *status = Theme::plainLabel(QApplication::font(), QStringLiteral("status"), row);
    auto *observed = Theme::plainLabel(Theme::captionFont(), QStringLiteral("observed"), row);
    auto *reason = Theme::plainLabel(Theme::captionFont(), QStringLiteral("reason"), row);
    Theme::setTextColor(reason, Theme::secondaryTextColor());

    auto *disclosure = new QToolButton(row);
    disclosure->setObjectName(QStringLiteral("shapeDisclosure"));
    disclosure->setText(QStringLiteral("Parameter shape (values omitted)"));
    disclosure->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    disclosure->setArrowType(Qt::RightArrow);
    disclosure->setCheckable(true);
    disclosure->setAutoRaise(true);
    auto *shape = Theme::plainLabel(Theme::monospacedCaptionFont(), QStringLiteral("shape"), row);
    shape->setWordWrap(false);
    shape->setTextInteractionFlags(Qt::TextSelectableByMouse);
    shape->hide();
    connect(disclosure, &QToolButton::toggled, shape, [disclosure, shape](bool open) {
        disclosure->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        shape->setVisible(open);
    });

    // Wrapped lines take the row's whole width: aligned, they would wrap at their narrowest and overlap.
    for (auto *label : {method, status, observed, reason})
        column->addWidget(label);
    column->addWidget(disclosure, 0, Qt::AlignLeft);
    column->addWidget(shape);
    return row;
}

void RequestDiagnosticsView::showRow(int row)
{
    const auto &entry = m_model->rows().at(row);
    auto *widget = m_rowWidgets.at(row);
    childLabel(widget, "method")->setText(entry.method);
    auto *status = childLabel(widget, "status");
    status->setText(entry.statusText());
    Theme::setTextColor(status, entry.needsSupport ? Theme::amberColor() : Theme::successColor());
    childLabel(widget, "observed")->setText(entry.observedText());
    childLabel(widget, "reason")->setText(entry.reason);
    childLabel(widget, "shape")->setText(entry.shape);
}

void RequestDiagnosticsView::refreshState()
{
    m_clientBuild->setText(m_model->clientBuildLine());
    m_bridgeBuild->setText(m_model->bridgeBuildLine());
    m_refresh->setEnabled(!m_model->loading());
    m_progress->setVisible(m_model->loading());
    m_message->setText(m_model->message());
    m_message->setVisible(!m_model->message().isEmpty());
    m_emptyNote->setVisible(m_model->showsEmptyNote());
}
