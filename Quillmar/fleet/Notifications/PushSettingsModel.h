#pragma once

#include "Core/Async.h"
#include "Core/RowListModel.h"

#include <QJsonObject>
#include <QObject>
#include <QPointer>
#include <QString>

class BridgeFleet;
class PushNotifications;
class BridgeClient;

// One line of the delivery status: a count by name, or one recent failure.
struct PushStatusLine
{
    QString key;
    QString text;
    bool operator==(const PushStatusLine &) const = default;
};

// The lines of one part of the delivery status, changed row by row as the status is read again.
class PushStatusLinesModel : public RowListModel<PushStatusLine>
{
    Q_OBJECT

public:
    // The line's text is Qt::DisplayRole.
    static constexpr int KeyRole = Qt::UserRole + 1;

    using RowListModel::RowListModel;

    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    // Lines with a key keep their rows by key; lines without one are taken position by position.
    void setLines(const QList<PushStatusLine> &lines, bool keyed);
};

// The background push screen: which computer's bridge holds the Apple signing key and sends pushes, the
// key's import, a delivery test and the delivery status of that bridge. Everything it sends goes to the
// selected computer's bridge; the choice of computer and the question-text switch are remembered for the
// push registration.
class PushSettingsModel : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString primary READ primary WRITE choosePrimary NOTIFY primaryChanged)
    Q_PROPERTY(bool previews READ previews WRITE setPreviews NOTIFY previewsChanged)
    Q_PROPERTY(QString environment READ environment WRITE setEnvironment NOTIFY environmentChanged)
    Q_PROPERTY(QString team READ team WRITE setTeam NOTIFY teamChanged)
    Q_PROPERTY(QString keyID READ keyID WRITE setKeyID NOTIFY keyIDChanged)
    Q_PROPERTY(QString filename READ filename NOTIFY keyFileChanged)
    Q_PROPERTY(bool confirming READ confirming NOTIFY confirmingChanged)
    Q_PROPERTY(bool working READ working NOTIFY workingChanged)
    Q_PROPERTY(QJsonObject status READ status NOTIFY statusChanged)
    Q_PROPERTY(QString message READ message NOTIFY messageChanged)

public:
    static constexpr qsizetype maximumKeyBytes = 4096;
    static constexpr qsizetype appleIdentifierLength = 10;
    static constexpr double importTimeout = 30;

    // The coordinator is the shared one unless given (tests).
    explicit PushSettingsModel(BridgeFleet *fleet, PushNotifications *push = nullptr, QObject *parent = nullptr);

    BridgeFleet *fleet() const { return m_fleet.data(); }
    PushNotifications &push() const { return *m_push; }

    const QString &primary() const { return m_primary; }
    // The user's choice of computer, remembered in "push-primary-profile".
    void choosePrimary(const QString &profileID);
    bool previews() const { return m_previews; }
    // Remembered in "push-question-preview".
    void setPreviews(bool previews);
    const QString &environment() const { return m_environment; }
    void setEnvironment(const QString &environment);
    const QString &team() const { return m_team; }
    void setTeam(const QString &team);
    const QString &keyID() const { return m_keyID; }
    void setKeyID(const QString &keyID);
    const QString &privateKey() const { return m_privateKey; }
    const QString &filename() const { return m_filename; }
    bool confirming() const { return m_confirming; }
    bool working() const { return m_working; }
    const QJsonObject &status() const { return m_status; }
    const QString &message() const { return m_message; }

    // The selected computer's client; none while nothing is selected.
    BridgeClient *selectedBridge() const;
    bool selectedConnected() const;
    // Sent only over a direct connection: the relay server keeps request bodies for a day.
    bool selectedThroughRelay() const;

    // The rules of the buttons.
    bool canImport() const;
    bool canSendTest() const;
    // "Choose Apple .p8 file…" until a key file is chosen, then its name.
    QString keyFileTitle() const;
    QString importTitle() const;
    // What the screen shows of the status.
    QString configuredText() const;
    QString devicesText() const;
    PushStatusLinesModel &deliveryCounts() { return m_counts; }
    PushStatusLinesModel &recentErrors() { return m_errors; }
    static QString pushStatusSummary(const QJsonObject &entry);
    static QString guideText(const QString &bundleIdentifier);
    QString confirmationTitle() const;

    // When the screen is shown: the coordinator's primary, the coordinator told of the fleet, the status.
    QCoro::Task<void> shown();
    QCoro::Task<void> loadStatus();
    QCoro::Task<void> sendTest();
    // The chosen key file; every refusal ends the read and leaves the key chosen before.
    void readKeyFile(const QString &path);
    void chooserFailed(const QString &description);
    // Asks for the confirmation; its answer imports or not.
    void requestImport();
    void answerImport(bool confirmed);
    QCoro::Task<void> importKey();

Q_SIGNALS:
    void primaryChanged();
    void previewsChanged();
    void environmentChanged();
    void teamChanged();
    void keyIDChanged();
    void keyFileChanged();
    void confirmingChanged();
    void workingChanged();
    void statusChanged();
    void messageChanged();
    // The selected computer's connection or relay route changed: the buttons' rules.
    void selectedStateChanged();

private:
    void setPrimary(const QString &profileID);
    void setStatus(const QJsonObject &status);
    void setMessage(const QString &message);
    void setWorking(bool working);
    void setKeyFile(const QString &key, const QString &filename);
    void followSelected();

    QPointer<BridgeFleet> m_fleet;
    PushNotifications *m_push;
    QString m_primary;
    bool m_previews = false;
    QString m_environment = QStringLiteral("development");
    QString m_team;
    QString m_keyID;
    QString m_privateKey;
    QString m_filename;
    bool m_confirming = false;
    bool m_working = false;
    QJsonObject m_status;
    QString m_message;
    PushStatusLinesModel m_counts;
    PushStatusLinesModel m_errors;
    QList<QMetaObject::Connection> m_selectedConnections;
};
