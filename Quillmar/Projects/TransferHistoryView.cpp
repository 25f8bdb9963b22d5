#include "Projects/TransferHistoryView.h"

#include "App/FormSection.h"
#include "App/Icons.h"
#include "App/Theme.h"
#include "Projects/RowWidgets.h"
#include "Projects/TransferHistoryModel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
QLabel *plainLabel(const QFont &font, const char *name, QWidget *parent)
{
    auto *label = new QLabel(parent);
    label->setObjectName(QLatin1String(name));
    label->setTextFormat(Qt::PlainText);
    label->setWordWrap(true);
    label->setFont(font);
    return label;
}
} // namespace

TransferHistoryView::TransferHistoryView(Remote *remote, QWidget *parent)
    : QWidget(parent), m_model(new TransferHistoryModel(remote, this))
{
    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(12, 0, 12, 0);
    auto *bar = new QHBoxLayout;
    bar->addStretch(1);
    m_refresh = new QToolButton(this);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_refresh->setText(QStringLiteral("Refresh"));
    m_refresh->setIcon(Icons::symbol(QStringLiteral("arrow.clockwise")));
    m_refresh->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    connect(m_refresh, &QToolButton::clicked, this, [this] { detach(m_model->load()); });
    bar->addWidget(m_refresh);
    layout->addLayout(bar);

    auto *scroll = new QScrollArea(this);
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    auto *form = new Form;
    scroll->setWidget(form);
    layout->addWidget(scroll);

    auto *section = form->addSection();
    section->addRow(Theme::caption(
        QStringLiteral("Transfers continue on their bridges after download begins, even when the client closes. "
                       "Interrupted snapshots are preserved for review; source projects are never removed.")));
    m_message = plainLabel(QApplication::font(), "message", nullptr);
    Theme::setTextColor(m_message, Theme::amberColor());
    section->addRow(m_message);
    auto *rows = new QWidget;
    auto *column = new QVBoxLayout(rows);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    section->addRow(rows);

    m_rows = new RowWidgets(
        m_model, column, TransferHistoryModel::RowIDRole,
        [this](const QModelIndex &) {
            auto *row = new QWidget;
            row->setObjectName(QStringLiteral("jobRow"));
            auto *lines = new QVBoxLayout(row);
            lines->setContentsMargins(0, 0, 0, 0);
            lines->setSpacing(7);
            lines->addWidget(plainLabel(Theme::headlineFont(), "name", row));
            auto *status = plainLabel(Theme::captionFont(), "status", row);
            Theme::setTextColor(status, Theme::amberColor());
            lines->addWidget(status);
            lines->addWidget(plainLabel(Theme::captionFont(), "jobMessage", row));
            auto *retry = new QPushButton(QStringLiteral("Retry registration"), row);
            retry->setObjectName(QStringLiteral("retryButton"));
            connect(retry, &QPushButton::clicked, this, [this, row] {
                const int index = m_rows->widgets().indexOf(row);
                if (index >= 0)
                    detach(m_model->retryRegistration(m_model->jobs().at(index).id));
            });
            lines->addWidget(retry, 0, Qt::AlignLeft);
            return row;
        },
        [](QWidget *row, const QModelIndex &index) {
            row->findChild<QLabel *>(QStringLiteral("name"))
                ->setText(index.data(TransferHistoryModel::NameRole).toString());
            row->findChild<QLabel *>(QStringLiteral("status"))
                ->setText(index.data(TransferHistoryModel::StatusLineRole).toString());
            row->findChild<QLabel *>(QStringLiteral("jobMessage"))
                ->setText(index.data(TransferHistoryModel::MessageRole).toString());
            row->findChild<QPushButton *>(QStringLiteral("retryButton"))
                ->setVisible(index.data(TransferHistoryModel::RetryRole).toBool());
        },
        this);

    auto showMessage = [this] {
        m_message->setText(m_model->message());
        m_message->setVisible(!m_model->message().isEmpty());
    };
    connect(m_model, &TransferHistoryModel::messageChanged, this, showMessage);
    showMessage();
}

TransferHistoryView::~TransferHistoryView()
{
    m_appearanceLoad.cancel();
}

void TransferHistoryView::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_appearanceLoad.cancel();
    m_appearanceLoad = TaskHandle::start(
        [model = QPointer<TransferHistoryModel>(m_model)](CancellationToken cancel) -> QCoro::Task<void> {
            co_await requireAlive(model)->load(cancel);
        });
}

void TransferHistoryView::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_appearanceLoad.cancel();
}
