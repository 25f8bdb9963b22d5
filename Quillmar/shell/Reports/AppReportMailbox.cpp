#include "Reports/AppReportMailbox.h"

#include "Core/Clock.h"
#include "Core/Json.h"
#include "Kit/FormSection.h"
#include "Kit/Theme.h"
#include "Kit/Toggle.h"
#include "Reports/AppReportMailboxModel.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// Fills a picker with its empty choice and (label, value) entries, keeping `current` chosen; a value
// that is not offered leaves no entry chosen.
void fill(QComboBox *picker, const QString &empty, const QList<QPair<QString, QString>> &entries,
          const QString &current)
{
    if (picker->count() != entries.size() + 1 || picker->itemText(0) != empty) {
        picker->clear();
        picker->addItem(empty, QString());
        for (const auto &[label, value] : entries)
            picker->addItem(label, value);
    } else {
        for (int index = 0; index < entries.size(); ++index) {
            picker->setItemText(index + 1, entries.at(index).first);
            picker->setItemData(index + 1, entries.at(index).second);
        }
    }
    picker->setCurrentIndex(picker->findData(current));
}
} // namespace

AppReportMailbox::AppReportMailbox(BridgeClient *remote, QWidget *parent)
    : QWidget(parent), m_model(new AppReportMailboxModel(remote, this))
{
    const auto [bar, form] = buildFormScreen(this);
    bar->addWidget(Theme::label(QStringLiteral("Reports mailbox"), Theme::headlineFont()));
    bar->addStretch(1);
    m_refresh = makeRefreshButton(this);
    m_refresh->setShortcut(QKeySequence::Refresh);
    connect(m_refresh, &QToolButton::clicked, this, [this] { detach(m_model->load()); });
    bar->addWidget(m_refresh);

    auto *routing = form->addSection(QStringLiteral("Project routing"));
    m_app = new QComboBox;
    m_app->setObjectName(QStringLiteral("appPicker"));
    m_project = new QComboBox;
    m_project->setObjectName(QStringLiteral("projectPicker"));
    m_thread = new QComboBox;
    m_thread->setObjectName(QStringLiteral("threadPicker"));
    m_automatic = new Toggle(QStringLiteral("Automatically queue reports for review in this chat"));
    m_automatic->setObjectName(QStringLiteral("automaticSwitch"));
    m_save = new QPushButton(QStringLiteral("Save routing"));
    m_save->setObjectName(QStringLiteral("saveButton"));
    routing->addRow(QStringLiteral("App"), m_app);
    routing->addRow(QStringLiteral("Project"), m_project);
    routing->addRow(QStringLiteral("Review chat"), m_thread);
    routing->addRow(m_automatic);
    routing->addRow(m_save);

    auto *received = form->addSection();
    auto *list = new QWidget;
    auto *listLayout = new QVBoxLayout(list);
    listLayout->setContentsMargins(0, 0, 0, 0);
    m_emptyNote =
        Theme::secondaryLabel(QStringLiteral("No reports received on this bridge yet."), QApplication::font());
    m_emptyNote->setObjectName(QStringLiteral("emptyNote"));
    listLayout->addWidget(m_emptyNote);
    m_rows = new QVBoxLayout;
    m_rows->setSpacing(12);
    listLayout->addLayout(m_rows);
    received->addRow(list);

    auto *notes = form->addSection();
    for (const auto &text :
         {QStringLiteral("Each app keeps its own logs and pending reports. Unexpected failures are sent when they "
                         "occur; crash reports are collected on the next launch. Cancellations, input mistakes and "
                         "missing setup are excluded from automatic failure reporting. Reports are saved under the "
                         "project's Reports/Quillmar folder. Review uses the normal writer queue."),
          QStringLiteral("Notifications reach running, connected Quillmar clients with notifications enabled. "
                         "Suspended iOS apps require an APNs service for new background alerts.")}) {
        auto *note = Theme::caption(text);
        note->setWordWrap(true);
        notes->addRow(note);
    }

    m_message = Theme::plainLabel(QApplication::font(), QStringLiteral("message"));
    Theme::setTextColor(m_message, Theme::amberColor());
    form->addWidget(m_message);
    m_progress = new QProgressBar;
    m_progress->setObjectName(QStringLiteral("progress"));
    m_progress->setRange(0, 0);
    m_progress->setTextVisible(false);
    form->addWidget(m_progress);

    m_receivedSection = received;

    connect(m_app, &QComboBox::activated, this, [this] { m_model->setApp(m_app->currentData().toString()); });
    connect(m_project, &QComboBox::activated, this,
            [this] { m_model->setProject(m_project->currentData().toString()); });
    connect(m_thread, &QComboBox::activated, this, [this] { m_model->setThread(m_thread->currentData().toString()); });
    connect(m_automatic, &QAbstractButton::toggled, this, [this](bool on) {
        if (!m_updating)
            m_model->setAutomatic(on);
    });
    connect(m_save, &QPushButton::clicked, this, [this] { detach(m_model->saveRouting()); });
    connect(m_model, &AppReportMailboxModel::changed, this, &AppReportMailbox::refreshForm);

    auto *reports = m_model->reports();
    connect(reports, &QAbstractItemModel::rowsInserted, this, [this](const QModelIndex &, int first, int last) {
        for (int row = first; row <= last; ++row) {
            auto *widget = new ReportMailboxRow;
            connect(widget, &ReportMailboxRow::expandedChanged, this, [this, widget](bool expanded) {
                const auto row = m_rowWidgets.indexOf(widget);
                if (row >= 0)
                    m_model->setExpanded(ReportMailboxModel::identity(m_model->reports()->rows().at(row).report),
                                         expanded);
            });
            m_rowWidgets.insert(row, widget);
            m_rows->insertWidget(row, widget);
            showRow(row);
        }
        refreshForm();
    });
    connect(reports, &QAbstractItemModel::rowsRemoved, this, [this](const QModelIndex &, int first, int last) {
        for (int row = last; row >= first; --row)
            delete m_rowWidgets.takeAt(row);
        refreshForm();
    });
    connect(reports, &QAbstractItemModel::rowsMoved, this,
            [this](const QModelIndex &, int from, int, const QModelIndex &, int to) {
                auto *widget = m_rowWidgets.takeAt(from);
                const auto target = to > from ? to - 1 : to;
                m_rowWidgets.insert(target, widget);
                m_rows->removeWidget(widget);
                m_rows->insertWidget(target, widget);
            });
    connect(reports, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &topLeft, const QModelIndex &bottomRight) {
                for (int row = topLeft.row(); row <= bottomRight.row(); ++row)
                    showRow(row);
            });
    refreshForm();
}

void AppReportMailbox::showEvent(QShowEvent *event)
{
    QWidget::showEvent(event);
    m_model->startReloading(Clock::system());
}

void AppReportMailbox::hideEvent(QHideEvent *event)
{
    QWidget::hideEvent(event);
    m_model->stopReloading();
}

void AppReportMailbox::showRow(int row)
{
    auto *reports = m_model->reports();
    const auto index = reports->index(row);
    m_rowWidgets.at(row)->present(
        index.data(ReportMailboxModel::TitleRole).toString(), index.data(ReportMailboxModel::SummaryRole).toString(),
        index.data(ReportMailboxModel::ProjectRole).toString(), index.data(ReportMailboxModel::StatusRole).toString(),
        index.data(ReportMailboxModel::CreatedRole).toString(), index.data(ReportMailboxModel::ExpandedRole).toBool(),
        index.data(ReportMailboxModel::DetailRole).toString());
}

void AppReportMailbox::refreshForm()
{
    m_updating = true;
    QList<QPair<QString, QString>> apps;
    for (const auto &route : m_model->routes()) {
        const auto app = jsonString(route, u"app").value_or(QString());
        apps.append({app, app});
    }
    fill(m_app, QStringLiteral("Choose an app"), apps, m_model->app());
    fill(m_project, QStringLiteral("Choose a project"), m_model->projectChoices(), m_model->project());
    QList<QPair<QString, QString>> chats;
    for (const auto &chat : m_model->chats()) {
        const auto id = jsonString(chat, u"id").value_or(QString());
        const auto name = jsonString(chat, u"name").value_or(QString());
        chats.append({name.isEmpty() ? id : name, id});
    }
    fill(m_thread, QStringLiteral("Save in project mailbox only"), chats, m_model->thread());
    m_automatic->setChecked(m_model->automatic());
    m_automatic->setEnabled(m_model->canAutomate());
    m_save->setEnabled(m_model->canSave());
    m_refresh->setEnabled(!m_model->loading());
    m_receivedSection->setTitle(m_model->reportsHeader());
    m_emptyNote->setVisible(m_model->reports()->rowCount() == 0);
    m_message->setText(m_model->message());
    m_message->setVisible(!m_model->message().isEmpty());
    m_progress->setVisible(m_model->loading());
    m_updating = false;
}

ReportMailboxRow::ReportMailboxRow(QWidget *parent) : QWidget(parent)
{
    auto *layout = new QHBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    m_disclosure = new QToolButton(this);
    m_disclosure->setObjectName(QStringLiteral("disclosure"));
    m_disclosure->setCheckable(true);
    m_disclosure->setAutoRaise(true);
    m_disclosure->setArrowType(Qt::RightArrow);
    layout->addWidget(m_disclosure, 0, Qt::AlignTop);
    auto *lines = new QVBoxLayout;
    lines->setSpacing(5);
    m_title = Theme::plainLabel(Theme::headlineFont(), QStringLiteral("title"));
    m_summary = Theme::plainLabel(Theme::captionFont(), QStringLiteral("summary"));
    m_project = Theme::plainLabel(Theme::captionFont(), QStringLiteral("project"));
    Theme::setTextColor(m_project, Theme::secondaryTextColor());
    m_status = Theme::plainLabel(QApplication::font(), QStringLiteral("status"));
    Theme::setTextColor(m_status, Theme::amberColor());
    m_created = Theme::plainLabel(Theme::captionFont(), QStringLiteral("created"));
    Theme::setTextColor(m_created, Theme::secondaryTextColor());
    m_detail = Theme::plainLabel(Theme::monospacedCaptionFont(), QStringLiteral("detail"));
    m_detail->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    for (auto *label : {m_title, m_summary, m_project, m_status, m_created, m_detail})
        lines->addWidget(label);
    layout->addLayout(lines, 1);
    connect(m_disclosure, &QToolButton::toggled, this, [this](bool expanded) {
        m_disclosure->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
        Q_EMIT expandedChanged(expanded);
    });
}

void ReportMailboxRow::present(const QString &title, const QString &summary, const QString &project,
                               const QString &status, const QString &created, bool expanded, const QString &detail)
{
    m_title->setText(title);
    m_summary->setText(summary);
    m_project->setText(project);
    m_status->setText(status);
    m_status->setVisible(!status.isEmpty());
    m_created->setText(created);
    {
        const QSignalBlocker blocker(m_disclosure);
        m_disclosure->setChecked(expanded);
        m_disclosure->setArrowType(expanded ? Qt::DownArrow : Qt::RightArrow);
    }
    m_detail->setText(detail.isEmpty() ? QStringLiteral("Loading report\u2026") : detail);
    m_detail->setVisible(expanded);
}
