#pragma once

#include "Core/Async.h"
#include "Registration/RegistrationNotices.h"
#include "Registration/RegistrationRecord.h"
#include "Registration/RegistrationService.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QSet>
#include <functional>
#include <optional>

class Clock;
class QIODevice;
class UserDefaults;
struct PairedMobileDevice;

// The one object of device registration, for the requester and the publisher alike: this computer's own
// request and its polling, the publisher's inbox, declines and signed build approvals. One operation at
// a time (`working`); all state lives on the main thread.
class RegistrationRelay : public QObject
{
    Q_OBJECT
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)
    Q_PROPERTY(QString uploadProgress READ uploadProgress NOTIFY uploadProgressChanged)

public:
    static const QString recordKey;
    static const QString seenKey;
    static const QString publisherAccount;
    static const QString recipientAccountPrefix;
    static const QString busyMessage;
    static const QString approvedMessage;
    static constexpr qint64 partSize = 1024 * 1024;
    static constexpr qint64 largestUpload = 268435456;

    struct Hooks
    {
        // The secret store (the keyring or the private files); by default the client's Keychain items.
        std::function<QString(const QString &account)> readSecret;
        std::function<void(const QString &value, const QString &account)> saveSecret;
        std::function<void(const RegistrationNotice &notice)> postNotification;
        std::function<void()> bringToFront;
        // The alert's answer: the index of the chosen button. Without one, the last button ("Later").
        std::function<QCoro::Task<int>(RegistrationNotice notice)> showAlert;
        std::function<std::optional<QByteArray>(int count)> randomBytes;
        // The build this program asks for; by default its own build number.
        std::function<QString()> requestedBuild;
    };

    struct Setup
    {
        RegistrationSettings settings;
        UserDefaults *defaults = nullptr;
        Clock *clock = nullptr;
        Hooks hooks;
    };

    explicit RegistrationRelay(Setup setup, QObject *parent = nullptr);

    // The process-wide relay, made on first use from the standard settings.
    static RegistrationRelay &shared();
    static void setShared(RegistrationRelay *relay);

    const std::optional<RegistrationRecord> &recipient() const { return m_recipient; }
    const QList<RegistrationRecord> &inbox() const { return m_inbox; }
    const std::optional<RegistrationRecord> &approving() const { return m_approving; }
    const QString &message() const { return m_message; }
    bool working() const { return m_working; }
    const QString &uploadProgress() const { return m_uploadProgress; }
    const QSet<QString> &seen() const { return m_seen; }
    const RegistrationSettings &settings() const { return m_settings; }
    RegistrationService &service() { return *m_service; }
    bool configured() const { return m_settings.configured(); }
    Hooks &hooks() { return m_hooks; }

    void setShowRecipient(std::function<void()> action) { m_showRecipient = std::move(action); }
    void setShowPublisher(std::function<void()> action) { m_showPublisher = std::move(action); }
    void setApproving(std::optional<RegistrationRecord> record);
    // A registration notice was opened: the publisher's window for the publisher's notice, else the status.
    void openFromNotice(bool publisher);

    // Whether this computer holds the publisher credential (read from the store each time).
    bool isPublisher() const;

    QCoro::Task<void> submitRequest(PairedMobileDevice device, QString email);
    QCoro::Task<void> refresh();
    void startPolling();
    bool isPolling() const { return m_polling.isValid(); }
    void saveRecipient(const RegistrationRecord &record);
    QCoro::Task<void> decline(RegistrationRecord record);
    // Takes an "inbox" reply: the list, and the announcement of the first pending request not yet seen.
    QCoro::Task<void> applyInbox(RegistrationResponse response);
    QCoro::Task<void> approve(RegistrationRecord record, QString ipa, QString notes);

    // The credential set-up mode: reads the credential from `input`, stores it and returns the exit status;
    // `place` names where it is kept ("this computer's keyring"). The credential is never printed.
    static int configurePublisherCredential(QIODevice &input, QIODevice &output, QIODevice &errors,
                                            const std::function<void(const QString &, const QString &)> &save,
                                            const QString &place);

Q_SIGNALS:
    void recipientChanged();
    void inboxChanged();
    void approvingChanged();
    void messageChanged();
    void workingChanged();
    void uploadProgressChanged();

private:
    struct Verified
    {
        qint64 size = 0;
        QByteArray digest;
        QString build;
        QString version;
        bool otaEligible = false;
        qint64 profileExpires = 0;
    };

    QCoro::Task<void> refreshSteps();
    QCoro::Task<void> inboxStep();
    QCoro::Task<void> applyRecipientUpdate(RegistrationResponse response, qint64 previousRevision);
    QCoro::Task<Verified> verifyIPA(QString ipa, RegistrationRecord record);
    QCoro::Task<void> uploadApproval(RegistrationRecord record, QString ipa, QString notes, Verified verified);
    QCoro::Task<int> announce(RegistrationNotice notice);
    QCoro::Task<RegistrationResponse> send(QString action, std::optional<QString> id, QString token,
                                           std::optional<QJsonObject> body);
    QString readSecret(const QString &account) const;
    UserDefaults &defaults() const;
    void setWorking(bool working);
    void setMessage(const QString &message);
    void setUploadProgress(const QString &progress);
    void setInbox(QList<RegistrationRecord> inbox);
    void replaceInInbox(const RegistrationRecord &record);

    RegistrationSettings m_settings;
    // None: the standard settings, looked up at each use (tests reopen them).
    UserDefaults *m_defaults;
    Clock &m_clock;
    Hooks m_hooks;
    RegistrationService *m_service;
    std::optional<RegistrationRecord> m_recipient;
    QList<RegistrationRecord> m_inbox;
    std::optional<RegistrationRecord> m_approving;
    QString m_message;
    bool m_working = false;
    QString m_uploadProgress;
    std::function<void()> m_showRecipient;
    std::function<void()> m_showPublisher;
    TaskHandle m_polling;
    QSet<QString> m_seen;
};
