#pragma once

#include "AppInfo.h"
#include "UpdateFeed.h"
#include "UpdateSignature.h"

#include <QNetworkAccessManager>
#include <QObject>
#include <QTimer>
#include <functional>
#include <optional>

class QFile;

// How an updater reaches its feed and where it keeps what it downloads.
struct UpdateOptions
{
    bool allowLoopbackHttp = false; // tests serve their feeds on 127.0.0.1
    int feedTimeoutMs = 60000;
    int downloadTimeoutMs = 3600000;
    int stallTimeoutMs = 60000;
    QString downloadFolder; // empty: the user's downloads folder
};

// The updater of one app: reads its signed feed every hour and on request, announces a newer release and,
// when the user asks, downloads it next to the user's other downloads, keeping it only when its size and
// signature match. It never runs what it downloads; installing is the user's.
class UpdateController : public QObject
{
    Q_OBJECT
    Q_PROPERTY(State state READ state NOTIFY stateChanged)
    Q_PROPERTY(QString message READ message NOTIFY stateChanged)

public:
    enum class State { Idle, Checking, UpToDate, Available, Downloading, Downloaded, Failed };
    Q_ENUM(State)

    using Options = UpdateOptions;

    static constexpr int checkIntervalSeconds = 3600;

    static const QString unsignedFeedMessage;
    static const QString wrongSignatureMessage;

    explicit UpdateController(AppInfo info, Options options = {}, QObject *parent = nullptr);
    ~UpdateController() override;

    // Takes the feed address and key; false with `error` set when either is unusable.
    bool start(QString *error = nullptr);
    bool started() const { return m_started; }

    void setAutomaticChecks(bool on);
    bool automaticChecks() const { return m_automatic; }
    int checkInterval() const { return m_interval.interval() / 1000; }

    void checkInBackground();
    // A check the user asked for: the update window follows it (windowRequested).
    void checkForUpdates();
    // Downloads the release found; only from the "available" state.
    void download();
    // The window went away: a cycle waiting on the user ends.
    void dismiss();

    State state() const { return m_state; }
    QString message() const { return m_message; }
    const AppInfo &info() const { return m_info; }
    std::optional<UpdateFeed::Release> release() const { return m_release; }
    // The verified download; empty until one is kept.
    QString downloadedFile() const { return m_downloaded; }

Q_SIGNALS:
    void stateChanged();
    // The user asked: whoever shows this updater opens or raises its window.
    void windowRequested();
    void updateFound(const QString &displayVersion, const QString &version);
    // The end of a check, or of the download that followed it; `error` is empty on success.
    void cycleFinished(const QString &error);

private:
    struct Fetched;
    using Done = std::function<void(const Fetched &)>;

    void fetch(const QUrl &url, qint64 limit, int timeoutMs, QFile *sink, UpdateSignature::Hasher *hasher, Done done);
    void check(bool userInitiated);
    void feedRead(const Fetched &feed, bool userInitiated);
    void verifyDownload(const QString &partial, const QByteArray &digest);
    void setState(State state, const QString &message);
    void fail(const QString &message);
    void finishCycle(const QString &error);

    AppInfo m_info;
    Options m_options;
    std::optional<UpdateSignature::PublicKey> m_key;
    QUrl m_feed;
    bool m_started = false;
    bool m_automatic = false;
    bool m_cycleRunning = false;
    QTimer m_interval;
    QNetworkAccessManager m_network;
    State m_state = State::Idle;
    QString m_message;
    std::optional<UpdateFeed::Release> m_release;
    QString m_downloaded;
};
