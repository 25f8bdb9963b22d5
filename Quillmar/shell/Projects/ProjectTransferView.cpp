#include "Projects/ProjectTransferView.h"

#include "Core/Clock.h"
#include "Fleet/BridgeFleet.h"
#include "Fleet/MachineBadge.h"
#include "Kit/FormSection.h"
#include "Kit/Theme.h"
#include "Projects/ProjectTransfer.h"
#include "Projects/TransferSettings.h"

#include <QApplication>
#include <QComboBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

namespace {
// A widget kept at its own width at the row's leading edge.
QWidget *leadingRow(QWidget *widget)
{
    auto *row = new QWidget;
    auto *layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(widget);
    layout->addStretch(1);
    return row;
}

void setTextKeepingCursor(QLineEdit *field, const QString &text)
{
    if (field->text() != text)
        field->setText(text);
}
} // namespace

ProjectTransferView::ProjectTransferView(BridgeFleet &fleet, const HostedProject &source, QWidget *over)
    : ProjectTransferView(ProjectTransfer::create(fleet, source, Clock::system()), over)
{}

ProjectTransferView::ProjectTransferView(std::shared_ptr<ProjectTransfer> transfer, QWidget *over)
    : Sheet(over, QStringLiteral("Transfer project")), m_transfer(std::move(transfer))
{
    setObjectName(QStringLiteral("ProjectTransferView"));
    setAttribute(Qt::WA_DeleteOnClose);
    setMinimumSize(420, 480);
    build();
    connect(m_transfer.get(), &ProjectTransfer::changed, this, &ProjectTransferView::refresh);
    refresh();
}

ProjectTransferView::~ProjectTransferView() = default;

QSize ProjectTransferView::sizeHint() const
{
    return {650, 640};
}

void ProjectTransferView::build()
{
    auto &transfer = *m_transfer;
    auto *form = new Form;
    addWidget(form);

    auto *source = form->addSection(QStringLiteral("Source"));
    source->addRow(leadingRow(new MachineBadge(transfer.fleet(), transfer.source().host)));
    auto *name = Theme::plainLabel(Theme::headlineFont());
    name->setText(transfer.source().project.name);
    source->addRow(name);
    auto *path = Theme::plainLabel(Theme::captionFont());
    path->setText(transfer.source().project.path);
    path->setTextInteractionFlags(Qt::TextSelectableByMouse);
    source->addRow(path);
    auto *about = Theme::plainLabel(Theme::captionFont());
    about->setText(QStringLiteral("Copies the project and its working files/builds. The source is retained. Chat "
                                  "history stays on its original computer; the destination is added to "
                                  "ChatGPT/Codex as a project."));
    source->addRow(about);

    auto *destination = form->addSection(QStringLiteral("Destination"));
    m_destinationSection = destination;
    m_destination = new QComboBox;
    m_destination->setObjectName(QStringLiteral("destinationPicker"));
    connect(m_destination, &QComboBox::activated, this,
            [this](int index) { m_transfer->setDestination(m_destination->itemData(index).toString()); });
    destination->addRow(QStringLiteral("Computer"), m_destination);
    m_group = new QComboBox;
    m_group->setObjectName(QStringLiteral("groupPicker"));
    m_group->addItems(TransferSettings::groupNames);
    connect(m_group, &QComboBox::activated, this,
            [this](int index) { m_transfer->setGroup(m_group->itemText(index)); });
    destination->addRow(QStringLiteral("Project folder"), m_group);
    m_name = new QLineEdit;
    m_name->setObjectName(QStringLiteral("nameField"));
    m_name->setMinimumWidth(320);
    connect(m_name, &QLineEdit::textEdited, this, [this](const QString &text) { m_transfer->setName(text); });
    destination->addRow(QStringLiteral("Project name"), m_name);
    m_target = new QLineEdit;
    m_target->setObjectName(QStringLiteral("targetField"));
    m_target->setMinimumWidth(320);
    connect(m_target, &QLineEdit::textEdited, this, [this](const QString &text) { m_transfer->setTarget(text); });
    destination->addRow(QStringLiteral("Folder on the destination computer"), m_target);
    auto *rule = Theme::secondaryLabel(
        QStringLiteral("Destination must be new. If both computers already see this exact shared folder, Quillmar "
                       "registers it without duplicating the files."),
        Theme::captionFont());
    rule->setWordWrap(true);
    destination->addRow(rule);

    auto *review = form->addSection(QStringLiteral("Review transfer"));
    m_review = review;
    m_planMessage = Theme::plainLabel(QApplication::font());
    m_planMessage->setObjectName(QStringLiteral("planMessage"));
    review->addRow(m_planMessage);
    m_entries = Theme::plainLabel(QApplication::font());
    m_entries->setObjectName(QStringLiteral("entries"));
    review->addRow(m_entries);
    review->addRow(
        Theme::caption(QStringLiteral("Private runtime data, signing keys and environment secrets are excluded.")));
    m_excludedToggle = new QToolButton;
    m_excludedToggle->setObjectName(QStringLiteral("excludedDisclosure"));
    m_excludedToggle->setCheckable(true);
    m_excludedToggle->setAutoRaise(true);
    m_excludedToggle->setArrowType(Qt::RightArrow);
    m_excludedToggle->setToolButtonStyle(Qt::ToolButtonTextBesideIcon);
    review->addRow(m_excludedToggle);
    m_excluded = Theme::plainLabel(Theme::caption2Font());
    m_excluded->setObjectName(QStringLiteral("excludedList"));
    m_excluded->hide();
    connect(m_excludedToggle, &QToolButton::toggled, this, [this](bool open) {
        m_excludedToggle->setArrowType(open ? Qt::DownArrow : Qt::RightArrow);
        m_excluded->setVisible(open);
    });
    review->addRow(m_excluded);
    m_start = new QPushButton;
    m_start->setObjectName(QStringLiteral("startButton"));
    m_start->setDefault(true);
    connect(m_start, &QPushButton::clicked, this, [this] { m_transfer->start(); });
    review->addRow(m_start);

    m_progress = new QWidget;
    auto *progressRow = new QHBoxLayout(m_progress);
    progressRow->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QProgressBar;
    bar->setRange(0, 0);
    bar->setMaximumWidth(120);
    progressRow->addWidget(bar);
    m_progressLabel = Theme::plainLabel(QApplication::font());
    m_progressLabel->setObjectName(QStringLiteral("progressLabel"));
    progressRow->addWidget(m_progressLabel, 1);
    form->addWidget(m_progress);

    m_message = Theme::plainLabel(QApplication::font());
    m_message->setObjectName(QStringLiteral("message"));
    m_message->setTextInteractionFlags(Qt::TextSelectableByMouse);
    Theme::setTextColor(m_message, Theme::amberColor());
    form->addWidget(m_message);

    m_retry = new QPushButton(QStringLiteral("Retry ChatGPT registration"));
    m_retry->setObjectName(QStringLiteral("retryButton"));
    connect(m_retry, &QPushButton::clicked, this, [this] { m_transfer->retryRegistration(); });
    form->addWidget(m_retry);

    auto *buttons = new QHBoxLayout;
    m_close = new QPushButton(QStringLiteral("Close"));
    m_close->setObjectName(QStringLiteral("closeButton"));
    connect(m_close, &QPushButton::clicked, this, &QDialog::reject);
    m_preview = new QPushButton(QStringLiteral("Preview"));
    m_preview->setObjectName(QStringLiteral("previewButton"));
    connect(m_preview, &QPushButton::clicked, this, [this] { m_transfer->preview(); });
    buttons->addWidget(m_close);
    buttons->addStretch(1);
    buttons->addWidget(m_preview);
    contentLayout()->addLayout(buttons);
}

void ProjectTransferView::refreshChoices()
{
    const auto choices = m_transfer->destinationChoices();
    bool same = m_destination->count() == choices.size();
    for (int row = 0; same && row < choices.size(); ++row)
        same = m_destination->itemData(row).toString() == choices.at(row).id &&
               m_destination->itemText(row) == choices.at(row).label;
    if (!same) {
        m_destination->clear();
        for (const auto &choice : choices)
            m_destination->addItem(choice.label, choice.id);
    }
    const int current = m_destination->findData(m_transfer->destination());
    m_destination->setCurrentIndex(std::max(current, 0));
}

void ProjectTransferView::refresh()
{
    const auto &transfer = *m_transfer;
    refreshChoices();
    m_group->setCurrentIndex(std::max(m_group->findText(transfer.group()), 0));
    setTextKeepingCursor(m_name, transfer.name());
    setTextKeepingCursor(m_target, transfer.target());
    m_destinationSection->setEnabled(!transfer.working());

    m_review->setVisible(transfer.reviewed());
    m_planMessage->setText(transfer.destinationPlan().value(QStringLiteral("message")).toString());
    const auto entries = transfer.entriesLine();
    m_entries->setText(entries);
    m_entries->setVisible(!entries.isEmpty());
    const auto excluded = transfer.excludedItems();
    m_excludedToggle->setText(QStringLiteral("Excluded items (%1)").arg(transfer.excludedCount()));
    m_excludedToggle->setVisible(!excluded.isEmpty());
    m_excluded->setText(excluded.join(QLatin1Char('\n')));
    m_start->setText(transfer.startTitle());
    m_start->setEnabled(!transfer.working());

    m_progress->setVisible(transfer.working());
    m_progressLabel->setText(transfer.progressLabel());
    m_message->setText(transfer.message());
    m_message->setVisible(!transfer.message().isEmpty());
    m_retry->setVisible(transfer.offersRegistrationRetry());
    m_retry->setEnabled(!transfer.working());
    m_close->setText(transfer.closeTitle());
    m_preview->setEnabled(transfer.canPreview());
}
