#include "Registration/RegistrationPublisherView.h"

#include "Registration/GuardedSheet.h"
#include "Kit/Theme.h"
#include "Kit/Toggle.h"
#include "Core/Async.h"
#include "Registration/InstallationLink.h"
#include "Registration/RegistrationInboxModel.h"
#include "Registration/RegistrationRelay.h"

#include <QApplication>
#include <QDesktopServices>
#include <QFileDialog>
#include <QFileInfo>
#include <QHBoxLayout>
#include <QLabel>
#include <QListView>
#include <QPlainTextEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QStyledItemDelegate>
#include <QUrl>
#include <QVBoxLayout>

namespace {
constexpr int notesLimit = 1000;

// Rows are widgets over the model's rows; each row is as tall as its widget wants, not one line of text.
class RowWidgetDelegate : public QStyledItemDelegate
{
public:
    explicit RowWidgetDelegate(QAbstractItemView *view) : QStyledItemDelegate(view), m_view(view) {}

    QSize sizeHint(const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        if (auto *row = m_view->indexWidget(index))
            return {0, row->sizeHint().height()};
        return QStyledItemDelegate::sizeHint(option, index);
    }

    // The row's widget shows the record; under it only the item's background is drawn, not its text.
    void paint(QPainter *painter, const QStyleOptionViewItem &option, const QModelIndex &index) const override
    {
        QStyleOptionViewItem plain(option);
        initStyleOption(&plain, index);
        if (m_view->indexWidget(index))
            plain.text.clear();
        const auto *style = plain.widget ? plain.widget->style() : QApplication::style();
        style->drawControl(QStyle::CE_ItemViewItem, &plain, painter, plain.widget);
    }

private:
    QAbstractItemView *m_view;
};
} // namespace

RegistrationPublisherView::RegistrationPublisherView(RegistrationRelay &relay, QWidget *parent)
    : QWidget(parent), m_relay(&relay), m_inbox(new RegistrationInboxModel(relay, this))
{
    setObjectName(QStringLiteral("RegistrationPublisherView"));
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(10);
    auto *title = Theme::label(QStringLiteral("iPhone registration requests"), Theme::title2Font(), {}, this);
    auto titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    column->addWidget(title);

    m_notPublisher = Theme::paragraph(
        QStringLiteral("Publisher controls are available only on your configured publisher computer."), QFont(), this);
    m_notPublisher->setObjectName(QStringLiteral("notPublisher"));
    column->addWidget(m_notPublisher);

    m_controls = new QWidget(this);
    auto *controls = new QVBoxLayout(m_controls);
    controls->setContentsMargins(0, 0, 0, 0);
    m_list = new QListView(m_controls);
    m_list->setObjectName(QStringLiteral("inbox"));
    m_list->setModel(m_inbox);
    m_list->setSelectionMode(QAbstractItemView::NoSelection);
    m_list->setVerticalScrollMode(QAbstractItemView::ScrollPerPixel);
    m_list->setItemDelegate(new RowWidgetDelegate(m_list));
    controls->addWidget(m_list, 1);
    auto *refresh = new QPushButton(QStringLiteral("Refresh"), m_controls);
    refresh->setObjectName(QStringLiteral("refresh"));
    connect(refresh, &QPushButton::clicked, this, [this] {
        if (m_relay) {
            m_publisher = m_relay->isPublisher();
            detach(m_relay->refresh());
        }
    });
    controls->addWidget(refresh, 0, Qt::AlignLeft);
    column->addWidget(m_controls, 1);

    m_status = Theme::plainLabel(QFont(), QStringLiteral("status"), this);
    Theme::setTextColor(m_status, Theme::secondaryTextColor());
    column->addWidget(m_status);
    column->addStretch(0);

    // Each row is a widget of its own over the model's row; rows come and go with the model's signals.
    connect(m_inbox, &QAbstractItemModel::rowsInserted, this, &RegistrationPublisherView::updateRows);
    connect(m_inbox, &QAbstractItemModel::rowsMoved, this, &RegistrationPublisherView::updateRows);
    connect(m_inbox, &QAbstractItemModel::dataChanged, this,
            [this](const QModelIndex &from, const QModelIndex &to) {
                for (int row = from.row(); row <= to.row(); ++row) {
                    const auto index = m_inbox->index(row);
                    auto *old = m_list->indexWidget(index);
                    m_list->setIndexWidget(index, makeRow(m_inbox->record(row)));
                    if (old)
                        old->deleteLater();
                }
                m_list->doItemsLayout();
            });
    connect(&relay, &RegistrationRelay::messageChanged, this, &RegistrationPublisherView::update);
    connect(&relay, &RegistrationRelay::approvingChanged, this, &RegistrationPublisherView::followApproving);
    connect(&relay, &RegistrationRelay::uploadProgressChanged, this, &RegistrationPublisherView::updateSheet);
    m_publisher = relay.isPublisher();
    updateRows();
    update();
    followApproving();
}

void RegistrationPublisherView::showEvent(QShowEvent *event)
{
    // The credential is read when the window opens and at each refresh, never while painting.
    if (m_relay)
        m_publisher = m_relay->isPublisher();
    update();
    QWidget::showEvent(event);
}

QWidget *RegistrationPublisherView::approvalSheet() const
{
    return m_sheet;
}

QWidget *RegistrationPublisherView::rowWidget(int row) const
{
    return m_list->indexWidget(m_inbox->index(row));
}

void RegistrationPublisherView::update()
{
    m_notPublisher->setVisible(!m_publisher);
    m_controls->setVisible(m_publisher);
    const QString status = !m_error.isEmpty() ? m_error : (m_relay ? m_relay->message() : QString());
    m_status->setText(status);
    m_status->setVisible(!status.isEmpty());
}

void RegistrationPublisherView::updateRows()
{
    for (int row = 0; row < m_inbox->rowCount(); ++row) {
        const auto index = m_inbox->index(row);
        if (!m_list->indexWidget(index))
            m_list->setIndexWidget(index, makeRow(m_inbox->record(row)));
    }
    m_list->doItemsLayout();
}

QWidget *RegistrationPublisherView::makeRow(const RegistrationRecord &record)
{
    auto *row = new QWidget;
    row->setObjectName(QStringLiteral("row-") + record.id);
    auto *column = new QVBoxLayout(row);
    column->setContentsMargins(6, 6, 6, 6);
    column->setSpacing(3);
    column->addWidget(Theme::label(record.deviceName + QStringLiteral(" \u2014 ") + record.status,
                                   Theme::headlineFont(), {}, row));
    column->addWidget(Theme::label(record.replyEmail + QStringLiteral(" \u00B7 build ") + record.shownBuild(), QFont(),
                                   {}, row));
    auto *udid = Theme::label(record.udid, Theme::captionFont(), {}, row);
    udid->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    column->addWidget(udid);
    if (record.downloadURL && isSafeInstallationLink(*record.downloadURL)) {
        const QString link = *record.downloadURL;
        auto *open = new QLabel(QStringLiteral("<a href=\"#\">Open installation page</a>"), row);
        open->setObjectName(QStringLiteral("openPage"));
        open->setTextFormat(Qt::RichText);
        open->setTextInteractionFlags(Qt::LinksAccessibleByMouse | Qt::LinksAccessibleByKeyboard);
        connect(open, &QLabel::linkActivated, row, [link] {
            if (isSafeInstallationLink(link))
                QDesktopServices::openUrl(QUrl(link));
        });
        column->addWidget(open);
    }
    auto *buttons = new QHBoxLayout;
    const bool approved = record.status == QLatin1String("approved");
    auto *upload = new QPushButton(approved ? QStringLiteral("Upload update\u2026")
                                            : QStringLiteral("Upload IPA and approve\u2026"),
                                   row);
    upload->setObjectName(QStringLiteral("upload"));
    upload->setEnabled((approved || record.status == QLatin1String("pending")) && !m_saving);
    connect(upload, &QPushButton::clicked, this, [this, record] { openSheetFor(record, true); });
        auto *decline = new QPushButton(QStringLiteral("Decline"), row);
    decline->setObjectName(QStringLiteral("decline"));
    connect(decline, &QPushButton::clicked, this, [this, record] {
        QPointer<RegistrationPublisherView> self(this);
        QPointer<RegistrationRelay> relay = m_relay;
        detach([](QPointer<RegistrationPublisherView> self, QPointer<RegistrationRelay> relay,
                  RegistrationRecord record) -> QCoro::Task<void> {
            try {
                co_await requireAlive(relay)->decline(record);
            } catch (const CancellationError &) {
            } catch (const std::exception &error) {
                if (self)
                    self->setError(describeError(error));
            }
        }(self, relay, record));
    });
    buttons->addWidget(upload);
    buttons->addWidget(decline);
    buttons->addStretch(1);
    column->addLayout(buttons);
    row->setAutoFillBackground(false);
    return row;
}

void RegistrationPublisherView::setError(const QString &error)
{
    m_error = error;
    update();
    updateSheet();
}

void RegistrationPublisherView::openSheetFor(const RegistrationRecord &record, bool reset)
{
    if (!m_relay)
        return;
    if (reset) {
        m_ipa.clear();
        m_confirmed = false;
        m_error.clear();
        m_notes.clear();
        update();
    }
    m_relay->setApproving(record);
}

void RegistrationPublisherView::followApproving()
{
    if (!m_relay)
        return;
    const auto &record = m_relay->approving();
    if (!record) {
        if (m_sheet)
            m_sheet->closeNow();
        return;
    }
    if (!m_sheet) {
        auto *sheet = new GuardedSheet(this);
        sheet->setAttribute(Qt::WA_DeleteOnClose);
        sheet->setObjectName(QStringLiteral("approvalSheet"));
        sheet->setFixedWidth(540);
        auto *column = sheet->contentLayout();
        column->setContentsMargins(24, 24, 24, 24);
        column->setSpacing(10);
        m_sheetTitle = Theme::label(QString(), Theme::title2Font(), {}, sheet);
        auto font = m_sheetTitle->font();
        font.setBold(true);
        m_sheetTitle->setFont(font);
        column->addWidget(m_sheetTitle);
        column->addWidget(Theme::paragraph(
            QStringLiteral("Register this device in Apple Developer, then select the matching signed IPA. Quillmar "
                           "verifies device coverage, uploads it and sends the installation page automatically."),
            QFont(), sheet));
        m_choose = new QPushButton(QStringLiteral("Choose signed iPhone app (.ipa)\u2026"), sheet);
        m_choose->setObjectName(QStringLiteral("choose"));
        connect(m_choose, &QPushButton::clicked, this, [this] {
            auto *dialog = new QFileDialog(m_sheet, QStringLiteral("Choose signed iPhone app"));
            dialog->setAttribute(Qt::WA_DeleteOnClose);
            dialog->setFileMode(QFileDialog::ExistingFile);
            dialog->setNameFilter(QStringLiteral("iPhone apps (*.ipa)"));
            connect(dialog, &QFileDialog::fileSelected, this, [this](const QString &file) {
                if (!file.isEmpty())
                    chooseIPA(file);
            });
            dialog->open();
        });
        column->addWidget(m_choose, 0, Qt::AlignLeft);
        m_fileName = Theme::label(QString(), Theme::captionFont(), {}, sheet);
        m_fileName->setObjectName(QStringLiteral("fileName"));
        m_fileName->setTextInteractionFlags(Qt::TextSelectableByMouse);
        column->addWidget(m_fileName);
        m_notesEdit = new QPlainTextEdit(sheet);
        m_notesEdit->setObjectName(QStringLiteral("notes"));
        m_notesEdit->setPlaceholderText(QStringLiteral("Release notes (optional, up to 1,000 characters)"));
        m_notesEdit->setFixedHeight(m_notesEdit->fontMetrics().lineSpacing() * 5);
        connect(m_notesEdit, &QPlainTextEdit::textChanged, this, [this] {
            auto text = m_notesEdit->toPlainText();
            if (text.size() > notesLimit) {
                text = text.left(notesLimit);
                const QSignalBlocker block(m_notesEdit);
                m_notesEdit->setPlainText(text);
                m_notesEdit->moveCursor(QTextCursor::End);
            }
            m_notes = text;
        });
        column->addWidget(m_notesEdit);
        column->addWidget(Theme::caption(QStringLiteral("Use an Ad Hoc distribution IPA for direct iPhone installation. "
                                                        "Development-signed builds retain the computer installation "
                                                        "method."),
                                         sheet));
        m_progressRow = new QWidget(sheet);
        auto *progress = new QHBoxLayout(m_progressRow);
        progress->setContentsMargins(0, 0, 0, 0);
        auto *bar = new QProgressBar(m_progressRow);
        bar->setRange(0, 0);
        bar->setFixedWidth(80);
        progress->addWidget(bar);
        m_progressText = Theme::label(QString(), Theme::captionFont(), {}, m_progressRow);
        m_progressText->setObjectName(QStringLiteral("uploadProgress"));
        progress->addWidget(m_progressText, 1);
        column->addWidget(m_progressRow);
        column->addWidget(Theme::caption(
            QStringLiteral("The IPA is stored privately on ") + m_relay->settings().endpoint.host()
                + QStringLiteral(". Anyone holding its installation link can download the signed build; share it only "
                                 "with the intended recipient."),
            sheet));
        m_confirm = new Toggle(QStringLiteral("The signed build covers this iPhone and is ready to download"), sheet);
        m_confirm->setObjectName(QStringLiteral("confirm"));
        connect(m_confirm, &Toggle::toggled, this, [this](bool on) {
            m_confirmed = on;
            updateSheet();
        });
        column->addWidget(m_confirm, 0, Qt::AlignLeft);
        m_sheetError = Theme::plainLabel(QFont(), QStringLiteral("sheetError"), sheet);
        Theme::setTextColor(m_sheetError, Theme::amberColor());
        column->addWidget(m_sheetError);
        auto *buttons = new QHBoxLayout;
        m_cancel = new QPushButton(QStringLiteral("Cancel"), sheet);
        m_cancel->setObjectName(QStringLiteral("cancel"));
        connect(m_cancel, &QPushButton::clicked, this, [this] {
            if (m_relay && !m_saving)
                m_relay->setApproving(std::nullopt);
        });
        m_publish = new QPushButton(sheet);
        m_publish->setObjectName(QStringLiteral("publish"));
        m_publish->setDefault(true);
        connect(m_publish, &QPushButton::clicked, this, &RegistrationPublisherView::startApproval);
        buttons->addWidget(m_cancel);
        buttons->addStretch(1);
        buttons->addWidget(m_publish);
        column->addLayout(buttons);
        // Closing the sheet by the keyboard while nothing runs is a cancel; while saving it stays.
        sheet->setCloseGuard([this] {
            if (m_saving)
                return false;
            if (m_relay)
                m_relay->setApproving(std::nullopt);
            return true;
        });
        m_sheet = sheet;
        sheet->present();
    }
    {
        const QSignalBlocker block(m_notesEdit);
        m_notesEdit->setPlainText(m_notes);
    }
    const QSignalBlocker block(m_confirm);
    m_confirm->setChecked(m_confirmed);
    updateSheet();
}

void RegistrationPublisherView::chooseIPA(const QString &path)
{
    m_ipa = path;
    updateSheet();
}

void RegistrationPublisherView::updateSheet()
{
    if (!m_sheet || !m_relay)
        return;
    const auto &record = m_relay->approving();
    const bool approved = record && record->status == QLatin1String("approved");
    const QString name = record ? record->deviceName : QString();
    m_sheetTitle->setText((approved ? QStringLiteral("Update ") : QStringLiteral("Approve ")) + name);
    m_publish->setText(approved ? QStringLiteral("Publish update to this iPhone")
                                : QStringLiteral("Upload, approve and send link"));
    m_choose->setEnabled(!m_saving);
    m_fileName->setText(QFileInfo(m_ipa).fileName());
    m_fileName->setVisible(!m_ipa.isEmpty());
    m_notesEdit->setEnabled(!m_saving);
    m_progressRow->setVisible(m_saving);
    m_progressText->setText(m_relay->uploadProgress());
    m_sheetError->setText(m_error);
    m_sheetError->setVisible(!m_error.isEmpty());
    m_cancel->setEnabled(!m_saving);
    m_publish->setEnabled(m_confirmed && !m_ipa.isEmpty() && !m_saving);
}

void RegistrationPublisherView::startApproval()
{
    if (!m_relay || !m_relay->approving() || m_saving || !m_confirmed || m_ipa.isEmpty())
        return;
    m_saving = true;
    updateSheet();
    const auto record = *m_relay->approving();
    QPointer<RegistrationPublisherView> self(this);
    QPointer<RegistrationRelay> relay = m_relay;
    detach([](QPointer<RegistrationPublisherView> self, QPointer<RegistrationRelay> relay, RegistrationRecord record,
              QString ipa, QString notes) -> QCoro::Task<void> {
        try {
            co_await requireAlive(relay)->approve(record, ipa, notes);
        } catch (const CancellationError &) {
        } catch (const std::exception &error) {
            if (self)
                self->m_error = describeError(error);
        }
        if (self) {
            self->m_saving = false;
            self->update();
            self->updateSheet();
        }
    }(self, relay, record, m_ipa, m_notes));
}
