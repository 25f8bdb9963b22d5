#include "CloudRelay/CloudConnectionSection.h"

#include "CloudRelay/CloudConnectionModel.h"
#include "Kit/Icons.h"
#include "Kit/MessageLine.h"
#include "Kit/Theme.h"
#include "Kit/Toggle.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace {
// A host: its mark, its name and when it was last seen; a press connects through it.
class HostRow : public QPushButton
{
public:
    explicit HostRow(QWidget *parent) : QPushButton(parent)
    {
        setObjectName(QStringLiteral("hostRow"));
        setFlat(true);
        setCursor(Qt::PointingHandCursor);
        auto *layout = new QHBoxLayout(this);
        layout->setContentsMargins(8, 6, 8, 6);
        layout->setSpacing(8);
        m_mark = new QLabel(this);
        layout->addWidget(m_mark, 0, Qt::AlignTop);
        auto *column = new QVBoxLayout;
        column->setSpacing(4);
        m_name = Theme::label(QString(), QApplication::font(), {}, this);
        column->addWidget(m_name);
        m_lastSeen = Theme::secondaryLabel(QString(), Theme::caption2Font(), this);
        column->addWidget(m_lastSeen);
        layout->addLayout(column, 1);
        for (auto *label : findChildren<QLabel *>())
            label->setAttribute(Qt::WA_TransparentForMouseEvents);
    }

    void showHost(const QModelIndex &host)
    {
        const auto name = host.data().toString();
        m_name->setText(name);
        m_lastSeen->setText(host.data(CloudConnectionModel::LastSeenRole).toString());
        setAccessibleName(name);
        setEnabled(host.flags().testFlag(Qt::ItemIsEnabled));
        const bool current = host.data(CloudConnectionModel::CurrentRole).toBool();
        const auto size = QFontMetrics(font()).height();
        m_mark->setPixmap(
            current ? Icons::symbol(QStringLiteral("checkmark.circle.fill"), Theme::successColor()).pixmap(size)
                    : Icons::symbol(QStringLiteral("network")).pixmap(size));
        m_mark->setAccessibleName(current ? QStringLiteral("Connected through this host") : QString());
        setMinimumHeight(layout()->sizeHint().height());
    }

    QSize sizeHint() const override { return layout()->sizeHint(); }

private:
    QLabel *m_mark;
    QLabel *m_name;
    QLabel *m_lastSeen;
};
} // namespace

CloudConnectionSection::CloudConnectionSection(Remote *remote, CloudBridgeTransport *transport, QWidget *parent)
    : FormSection(QStringLiteral("Relay connection"), parent),
      m_model(new CloudConnectionModel(remote, transport, this))
{
    setObjectName(QStringLiteral("CloudConnectionSection"));
    auto *content = new QWidget;
    auto *layout = new QVBoxLayout(content);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(10);
    layout->addWidget(Theme::paragraph(
        QStringLiteral("Connect without Tailscale for chats, projects, queues and approvals. Enable relay hosting in "
                       "Quillmar on the host computer, then sign in to the same relay server here."),
        Theme::calloutFont(), content));

    m_consent = new Toggle(QStringLiteral("Use my relay server for commands and replies"), content);
    m_consent->setObjectName(QStringLiteral("consentSwitch"));
    layout->addWidget(m_consent);
    layout->addWidget(Theme::caption(
        QStringLiteral("Commands, chat content, project paths and selected attachments pass through your relay server "
                       "to the host computer. Enabling the host grants your computers signed in to this relay server "
                       "control of that computer’s bridge. Live browser control and large downloads use a direct "
                       "Tailscale connection. Keep the host computer awake and Quillmar running in its tray."),
        content));

    m_search = new QPushButton(content);
    m_search->setObjectName(QStringLiteral("searchButton"));
    layout->addWidget(m_search, 0, Qt::AlignLeft);

    m_hostList = new QWidget(content);
    m_hostRows = new QVBoxLayout(m_hostList);
    m_hostRows->setContentsMargins(0, 0, 0, 0);
    m_hostRows->setSpacing(2);
    layout->addWidget(m_hostList);

    m_relayControls = new QWidget(content);
    auto *relay = new QVBoxLayout(m_relayControls);
    relay->setContentsMargins(0, 0, 0, 0);
    relay->setSpacing(8);
    m_status = Theme::label(QString(), QApplication::font(), {}, m_relayControls);
    m_status->setObjectName(QStringLiteral("relayStatus"));
    relay->addWidget(m_status);
    auto *buttons = new QHBoxLayout;
    m_disconnect = new QPushButton(QStringLiteral("Disconnect relay"), m_relayControls);
    m_disconnect->setObjectName(QStringLiteral("disconnectRelay"));
    m_direct = new QPushButton(QStringLiteral("Switch to direct Tailscale connection"), m_relayControls);
    m_direct->setObjectName(QStringLiteral("switchToDirect"));
    buttons->addWidget(m_disconnect);
    buttons->addWidget(m_direct);
    buttons->addStretch(1);
    relay->addLayout(buttons);
    layout->addWidget(m_relayControls);

    m_message = new MessageLine(content);
    m_message->setObjectName(QStringLiteral("searchMessage"));
    m_message->setFont(Theme::captionFont());
    layout->addWidget(m_message);
    addRow(content);

    connect(m_consent, &Toggle::clicked, m_model, &CloudConnectionModel::setConsent);
    connect(m_search, &QPushButton::clicked, m_model, &CloudConnectionModel::findHosts);
    connect(m_disconnect, &QPushButton::clicked, m_model, &CloudConnectionModel::disconnectRelay);
    connect(m_direct, &QPushButton::clicked, m_model, &CloudConnectionModel::switchToDirect);
    connect(m_model, &QAbstractItemModel::rowsInserted, this,
            [this](const QModelIndex &, int first, int last) { insertHostRows(first, last); });
    connect(m_model, &QAbstractItemModel::rowsRemoved, this,
            [this](const QModelIndex &, int first, int last) { removeHostRows(first, last); });
    connect(m_model, &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex &, int first, int last, const QModelIndex &, int destination) {
                moveHostRows(first, last, destination);
            });
    connect(m_model, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                    showHostRow(row);
            });
    for (const auto signal : {&CloudConnectionModel::consentChanged, &CloudConnectionModel::workingChanged,
                              &CloudConnectionModel::messageChanged, &CloudConnectionModel::relayStateChanged})
        connect(m_model, signal, this, &CloudConnectionSection::refresh);
    insertHostRows(0, m_model->rowCount() - 1);
    refresh();
}

QList<QPushButton *> CloudConnectionSection::hostRows() const
{
    QList<QPushButton *> rows;
    for (int row = 0; row < m_hostRows->count(); ++row)
        rows.append(hostRow(row));
    return rows;
}

QPushButton *CloudConnectionSection::hostRow(int row) const
{
    return static_cast<QPushButton *>(m_hostRows->itemAt(row)->widget());
}

void CloudConnectionSection::showHostRow(int row)
{
    static_cast<HostRow *>(hostRow(row))->showHost(m_model->index(row));
}

void CloudConnectionSection::insertHostRows(int first, int last)
{
    for (int row = first; row <= last; ++row) {
        auto *widget = new HostRow(m_hostList);
        // The row's place, not its host, is read at the press: rows before it may come and go.
        connect(widget, &QPushButton::clicked, m_model,
                [this, widget] { m_model->connectThrough(m_model->hosts().at(m_hostRows->indexOf(widget))); });
        m_hostRows->insertWidget(row, widget);
        showHostRow(row);
    }
    m_hostList->setVisible(m_model->rowCount() > 0);
}

void CloudConnectionSection::removeHostRows(int first, int last)
{
    for (int row = last; row >= first; --row) {
        auto *item = m_hostRows->takeAt(row);
        delete item->widget();
        delete item;
    }
    m_hostList->setVisible(m_model->rowCount() > 0);
}

void CloudConnectionSection::moveHostRows(int first, int last, int destination)
{
    QList<QWidget *> moved;
    for (int row = last; row >= first; --row) {
        auto *item = m_hostRows->takeAt(row);
        moved.prepend(item->widget());
        delete item;
    }
    // The destination counts the rows before the move.
    if (destination > last)
        destination -= int(moved.size());
    for (auto *widget : moved)
        m_hostRows->insertWidget(destination++, widget);
}

void CloudConnectionSection::refresh()
{
    if (m_consent->isChecked() != m_model->consent())
        m_consent->setChecked(m_model->consent());
    m_search->setText(m_model->searchTitle());
    m_search->setEnabled(m_model->canSearch());
    m_relayControls->setVisible(m_model->usesRelay());
    m_status->setText(m_model->relayStatus());
    Theme::setTextColor(m_status, m_model->relayStatusIsGood() ? Theme::successColor() : Theme::warningColor());
    m_message->setWarning(m_model->message());
}
