#include "Queue/QueueRequestEditor.h"

#include "BridgeClient/BridgeClient.h"
#include "Fleet/BridgeFleet.h"
#include "Fleet/MachineBadge.h"
#include "Kit/Icons.h"
#include "Kit/MessageLine.h"
#include "Kit/Theme.h"
#include "Queue/QueueEditorModel.h"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStackedWidget>
#include <QVBoxLayout>

namespace {
// A text area on the panel colour with rounded corners.
QPlainTextEdit *textArea(const QString &objectName, QWidget *parent)
{
    auto *area = new QPlainTextEdit(parent);
    area->setObjectName(objectName);
    area->setFrameShape(QFrame::NoFrame);
    area->document()->setDocumentMargin(8);
    area->setStyleSheet(
        QStringLiteral("QPlainTextEdit { background: %1; border-radius: 10px; }").arg(Theme::cardColor().name()));
    return area;
}
} // namespace

QueueRequestEditor::QueueRequestEditor(BridgeFleet *fleet, const QString &host, const QString &requestID, QWidget *over)
    : Sheet(over, QStringLiteral("Edit queued request")), m_target{host, requestID},
      m_model(new QueueEditorModel(*fleet->client(host), requestID, this))
{
    setObjectName(QStringLiteral("queueRequestEditor"));
    setMinimumSize(320, 420);
    contentLayout()->setSpacing(14);
    contentLayout()->setContentsMargins(20, 20, 20, 20);

    auto *heading = Theme::label(QStringLiteral("Edit queued request"), Theme::title2Font(), {}, this);
    addWidget(heading);
    contentLayout()->addWidget(new MachineBadge(fleet, host, this), 0, Qt::AlignLeft);

    m_pages = new QStackedWidget(this);
    auto *editing = new QWidget(m_pages);
    auto *column = new QVBoxLayout(editing);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(14);
    m_title = Theme::paragraph(QString(), Theme::headlineFont(), editing);
    m_title->setObjectName(QStringLiteral("requestTitle"));
    column->addWidget(m_title);
    auto *explanation = Theme::paragraph(QStringLiteral("Editing pauses this request and later requests for the same "
                                                        "project. Saving keeps its queue position and retry history."),
                                         Theme::calloutFont(), editing);
    Theme::setTextColor(explanation, Theme::secondaryTextColor());
    column->addWidget(explanation);
    m_lockedNote = Theme::paragraph(QStringLiteral("This saved edit is waiting to sync. Its text is locked until the "
                                                   "bridge confirms the replacement."),
                                    Theme::calloutFont(), editing);
    m_lockedNote->setObjectName(QStringLiteral("lockedNote"));
    Theme::setTextColor(m_lockedNote, Theme::amberColor());
    column->addWidget(m_lockedNote);
    m_locked = textArea(QStringLiteral("lockedText"), editing);
    m_locked->setReadOnly(true);
    m_locked->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    m_locked->setMinimumHeight(200);
    column->addWidget(m_locked, 1);
    m_field = textArea(QStringLiteral("requestText"), editing);
    m_field->setAccessibleName(QStringLiteral("Queued request text"));
    m_field->setMinimumHeight(240);
    column->addWidget(m_field, 1);
    column->addWidget(
        Theme::caption(QStringLiteral("A command already submitted to Codex cannot be edited. Drafts stay "
                                      "on this device; saving checks that another app has not changed "
                                      "the request."),
                       editing));
    m_error = new MessageLine(editing);
    m_error->setObjectName(QStringLiteral("saveError"));
    m_error->setFont(Theme::calloutFont());
    column->addWidget(m_error);
    m_progress = new QWidget(editing);
    auto *progress = new QHBoxLayout(m_progress);
    progress->setContentsMargins(0, 0, 0, 0);
    auto *bar = new QProgressBar(m_progress);
    bar->setRange(0, 0);
    bar->setMaximumWidth(120);
    progress->addWidget(bar);
    progress->addWidget(
        Theme::secondaryLabel(QStringLiteral("Saving changes\u2026"), QApplication::font(), m_progress));
    progress->addStretch(1);
    column->addWidget(m_progress);
    m_pages->addWidget(editing);

    auto *gone = new QWidget(m_pages);
    gone->setObjectName(QStringLiteral("requestUpdated"));
    auto *goneColumn = new QVBoxLayout(gone);
    goneColumn->addStretch(1);
    auto *symbol = new QLabel(gone);
    symbol->setPixmap(
        Icons::bundled(QStringLiteral("checkmark.circle.fill"), Theme::secondaryTextColor()).pixmap(40, 40));
    symbol->setAlignment(Qt::AlignCenter);
    goneColumn->addWidget(symbol);
    auto *goneTitle = Theme::label(QStringLiteral("Request updated"), Theme::headlineFont(), {}, gone);
    goneTitle->setAlignment(Qt::AlignCenter);
    goneColumn->addWidget(goneTitle);
    auto *goneText = Theme::paragraph(QStringLiteral("The request was updated or is no longer in the queue."),
                                      QApplication::font(), gone);
    goneText->setAlignment(Qt::AlignCenter);
    Theme::setTextColor(goneText, Theme::secondaryTextColor());
    goneColumn->addWidget(goneText);
    goneColumn->addStretch(1);
    m_pages->addWidget(gone);
    addWidget(m_pages);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    m_cancel = new QPushButton(this);
    m_cancel->setObjectName(QStringLiteral("cancelButton"));
    buttons->addWidget(m_cancel);
    // "&&" shows one ampersand: a single one would mark a shortcut letter.
    m_save = new QPushButton(QStringLiteral("Save && resume queue"), this);
    m_save->setAccessibleName(QStringLiteral("Save & resume queue"));
    m_save->setObjectName(QStringLiteral("saveButton"));
    m_save->setDefault(true);
    buttons->addWidget(m_save);
    contentLayout()->addLayout(buttons);

    connect(m_field, &QPlainTextEdit::textChanged, this, [this] { m_model->updateDraft(m_field->toPlainText()); });
    connect(m_cancel, &QPushButton::clicked, this, [this] {
        if (m_model->saving())
            return;
        m_model->cancel();
        done(QDialog::Rejected);
    });
    connect(m_save, &QPushButton::clicked, m_model, &QueueEditorModel::save);
    connect(m_model, &QueueEditorModel::saved, this, [this] { done(QDialog::Accepted); });
    connect(m_model, &QueueEditorModel::requestChanged, this, &QueueRequestEditor::showRequest);
    connect(m_model, &QueueEditorModel::savingChanged, this, &QueueRequestEditor::showSaving);
    connect(m_model, &QueueEditorModel::canSaveChanged, this, [this] { m_save->setEnabled(m_model->canSave()); });
    connect(m_model, &QueueEditorModel::errorChanged, this, [this] {
        m_error->setWarning(m_model->error());
        Theme::setTextColor(m_error, Theme::amberColor());
    });
    showRequest();
    showSaving();
    m_save->setEnabled(m_model->canSave());
    m_field->setFocus();
}

QSize QueueRequestEditor::sizeHint() const
{
    return {680, 580};
}

void QueueRequestEditor::reject()
{
    // Closing without a button leaves the request paused with its draft.
    if (!m_model->saving())
        Sheet::reject();
}

void QueueRequestEditor::showRequest()
{
    const auto request = m_model->request();
    m_cancel->setText(m_model->cancelTitle());
    m_pages->setCurrentIndex(request ? 0 : 1);
    if (!request)
        return;
    m_title->setText(request->title);
    const bool locked = m_model->showsSavedEdit();
    m_lockedNote->setVisible(locked);
    m_locked->setVisible(locked);
    m_field->setVisible(!locked);
    const auto text = m_model->shownText();
    auto *shown = locked ? m_locked : m_field;
    // The field already holds what was typed; setting it again would move the cursor.
    if (shown->toPlainText() != text) {
        const QSignalBlocker quiet(m_field);
        shown->setPlainText(text);
    }
}

void QueueRequestEditor::showSaving()
{
    const bool saving = m_model->saving();
    m_progress->setVisible(saving);
    m_cancel->setEnabled(!saving);
}
