#include "Projects/TransferHistoryView.h"

#include "Kit/FormSection.h"
#include "Kit/Theme.h"
#include "Kit/WhileShown.h"
#include "Projects/RowWidgets.h"
#include "Projects/TransferHistoryModel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

TransferHistoryView::TransferHistoryView(BridgeClient *remote, QWidget *parent)
    : QWidget(parent), m_model(new TransferHistoryModel(remote, this))
{
    new WhileShown(this,
                   [model = QPointer<TransferHistoryModel>(m_model)](CancellationToken cancel) -> QCoro::Task<void> {
                       co_await requireAlive(model)->load(cancel);
                   });
    const auto [bar, form] = buildFormScreen(this);
    bar->addStretch(1);
    m_refresh = makeRefreshButton(this);
    connect(m_refresh, &QToolButton::clicked, this, [this] { detach(m_model->load()); });
    bar->addWidget(m_refresh);

    auto *section = form->addSection();
    section->addRow(Theme::caption(
        QStringLiteral("Transfers continue on their bridges after download begins, even when the client closes. "
                       "Interrupted snapshots are preserved for review; source projects are never removed.")));
    m_message = Theme::plainLabel(QApplication::font(), QStringLiteral("message"));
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
            lines->addWidget(Theme::plainLabel(Theme::headlineFont(), QStringLiteral("name"), row));
            auto *status = Theme::plainLabel(Theme::captionFont(), QStringLiteral("status"), row);
            Theme::setTextColor(status, Theme::amberColor());
            lines->addWidget(status);
            lines->addWidget(Theme::plainLabel(Theme::captionFont(), QStringLiteral("jobMessage"), row));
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
