#pragma once

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

class CloudBridgeTransport;

// The "Relay server" section of the settings window: the server's address, the password (kept in the
// secret store) and the authority file, edited as drafts, checked before or after saving, and saved
// together. Saving other settings than before turns relay hosting off for the new account.
class RelayServerSettingsModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString address READ address WRITE setAddress NOTIFY draftChanged)
    Q_PROPERTY(QString caFile READ caFile WRITE setCAFile NOTIFY draftChanged)
    Q_PROPERTY(bool checking READ checking NOTIFY checkingChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    static const QString explanation;

    // The transport whose store a save replaces is the shared one unless given (tests).
    explicit RelayServerSettingsModel(CloudBridgeTransport *transport = nullptr, QObject *parent = nullptr);

    const QString &address() const { return m_address; }
    void setAddress(const QString &address);
    const QString &caFile() const { return m_caFile; }
    void setCAFile(const QString &caFile);
    // A new password; empty keeps the stored one. A changed draft clears the message.
    void setPassword(const QString &password);

    bool checking() const { return m_checking; }
    const QString &message() const { return m_message; }
    // Whether the message tells of a problem (else it tells of success).
    bool messageIsProblem() const { return m_messageIsProblem; }

    // The address as typed cannot be used, and why; empty when it can.
    QString addressProblem() const;
    bool hasChanges() const;
    bool canSave() const { return hasChanges() && addressProblem().isEmpty(); }
    bool canCheck() const { return !m_checking && addressProblem().isEmpty(); }
    // Where the password lives, as the password field's placeholder says it.
    QString passwordPlaceholder() const;
    QString caFilePlaceholder() const;

    // Stores the drafts; a failure shows as the message.
    void save();
    // Signs in with the drafts (the stored password unless a new one is typed) and reads the relay's zones.
    void check();

Q_SIGNALS:
    void draftChanged();
    void checkingChanged();
    void messageChanged();

private:
    QCoro::Task<void> checkConnection();
    void setDraft(QString &field, const QString &value);
    void setMessage(const QString &message, bool problem);
    CloudBridgeTransport &transport() const;

    CloudBridgeTransport *m_transport;
    QString m_address;
    QString m_caFile;
    QString m_password;
    // Read once: the keyring lookup blocks, and the field's placeholder asks on every keystroke.
    bool m_passwordStored;
    bool m_checking = false;
    QString m_message;
    bool m_messageIsProblem = false;
};
