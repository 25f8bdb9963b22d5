#pragma once

#include <QPointer>
#include <QWidget>
#include <optional>

class QCheckBox;
class QLabel;
class QListView;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;
class RegistrationInboxModel;
class RegistrationRelay;
class GuardedSheet;
class Toggle;
struct RegistrationRecord;

// The publisher's window: the requests the registration service holds, their approval with a signed IPA
// (or an update of an approved one) and their decline.
class RegistrationPublisherView : public QWidget
{
    Q_OBJECT

public:
    explicit RegistrationPublisherView(RegistrationRelay &relay, QWidget *parent = nullptr);

    // The approval sheet while it is shown.
    QWidget *approvalSheet() const;
    QListView *list() const { return m_list; }
    // The row widget of one record (tests drive its buttons).
    QWidget *rowWidget(int row) const;
    const QString &error() const { return m_error; }
    bool saving() const { return m_saving; }
    // For tests and the file dialog alike: the IPA chosen in the sheet.
    void chooseIPA(const QString &path);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void update();
    void updateRows();
    QWidget *makeRow(const RegistrationRecord &record);
    void openSheetFor(const RegistrationRecord &record, bool reset);
    void followApproving();
    void updateSheet();
    void startApproval();
    void setError(const QString &error);

    QPointer<RegistrationRelay> m_relay;
    RegistrationInboxModel *m_inbox;
    QLabel *m_notPublisher;
    QWidget *m_controls;
    QListView *m_list;
    QLabel *m_status;

    // The approval sheet and its inputs.
    QPointer<GuardedSheet> m_sheet;
    QLabel *m_sheetTitle = nullptr;
    QPushButton *m_choose = nullptr;
    QLabel *m_fileName = nullptr;
    QPlainTextEdit *m_notesEdit = nullptr;
    QWidget *m_progressRow = nullptr;
    QLabel *m_progressText = nullptr;
    Toggle *m_confirm = nullptr;
    QLabel *m_sheetError = nullptr;
    QPushButton *m_cancel = nullptr;
    QPushButton *m_publish = nullptr;

    QString m_ipa;
    bool m_confirmed = false;
    QString m_error;
    bool m_saving = false;
    QString m_notes;
    bool m_publisher = false;
};
