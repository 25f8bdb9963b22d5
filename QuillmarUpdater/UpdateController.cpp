#include "UpdateController.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QStandardPaths>
#include <memory>

const QString UpdateController::unsignedFeedMessage =
    QStringLiteral("The update feed is not signed, so no update is offered.");
const QString UpdateController::wrongSignatureMessage =
    QStringLiteral("The update feed's signature does not match this build's update key, so no update is offered.");

namespace {
const QString signatureSuffix = QStringLiteral(".minisig");

QUrl signatureOf(const QUrl &url)
{
    auto signature = url;
    signature.setPath(url.path() + signatureSuffix);
    return signature;
}

QString releaseLine(const UpdateFeed::Release &release)
{
    return QStringLiteral("Version %1 \u00B7 Build %2").arg(release.displayVersion, release.build);
}

// The download's own name from its address, kept to plain characters; never a hidden or partial name.
QString fileNameFor(const QUrl &url)
{
    auto name = QFileInfo(url.path()).fileName();
    name.replace(QRegularExpression(QStringLiteral("[^A-Za-z0-9._+-]")), QStringLiteral("_"));
    while (name.startsWith(QLatin1Char('.')))
        name.remove(0, 1);
    if (name.isEmpty() || name.endsWith(QLatin1String(".part")))
        name = QStringLiteral("update");
    return name.left(128);
}

// A name beside `folder`'s files that none of them has yet.
QString freeName(const QDir &folder, const QString &name)
{
    const QFileInfo info(name);
    auto stem = info.completeBaseName();
    auto suffix = info.suffix().isEmpty() ? QString() : QLatin1Char('.') + info.suffix();
    // "name (2).tar.gz", not "name.tar (2).gz"
    if (stem.endsWith(QLatin1String(".tar"))) {
        stem.chop(4);
        suffix.prepend(QLatin1String(".tar"));
    }
    auto candidate = name;
    for (int number = 2; QFileInfo::exists(folder.filePath(candidate)); ++number)
        candidate = QStringLiteral("%1 (%2)%3").arg(stem).arg(number).arg(suffix);
    return folder.filePath(candidate);
}
} // namespace

struct UpdateController::Fetched
{
    bool ok = false;
    int status = 0;
    QByteArray body;
    qint64 size = 0;
    QString error;
};

UpdateController::UpdateController(AppInfo info, Options options, QObject *parent)
    : QObject(parent), m_info(std::move(info)), m_options(std::move(options))
{
    m_network.setRedirectPolicy(QNetworkRequest::NoLessSafeRedirectPolicy);
    m_interval.setInterval(checkIntervalSeconds * 1000);
    connect(&m_interval, &QTimer::timeout, this, &UpdateController::checkInBackground);
}

UpdateController::~UpdateController() = default;

bool UpdateController::start(QString *error)
{
    const auto refuse = [error](const QString &why) {
        if (error)
            *error = why;
        return false;
    };
    const QUrl feed(m_info.feedURL, QUrl::StrictMode);
    if (!UpdateFeed::acceptableAddress(feed, m_options.allowLoopbackHttp))
        return refuse(QStringLiteral("The update feed's address is not an HTTPS address."));
    const auto key = UpdateSignature::parsePublicKey(m_info.publicKey);
    if (!key)
        return refuse(QStringLiteral("The update key is not a minisign public key."));
    m_feed = feed;
    m_key = key;
    m_started = true;
    if (m_automatic)
        m_interval.start();
    return true;
}

void UpdateController::setAutomaticChecks(bool on)
{
    m_automatic = on;
    if (on && m_started)
        m_interval.start();
    else
        m_interval.stop();
}

void UpdateController::checkInBackground()
{
    check(false);
}

void UpdateController::checkForUpdates()
{
    Q_EMIT windowRequested();
    check(true);
}

void UpdateController::check(bool userInitiated)
{
    // One cycle at a time: a check during a download or a check joins what runs.
    if (!m_started || m_cycleRunning)
        return;
    m_cycleRunning = true;
    m_release.reset();
    setState(State::Checking, QStringLiteral("Checking for an update\u2026"));
    fetch(m_feed, UpdateFeed::feedLimit, m_options.feedTimeoutMs, nullptr, nullptr,
          [this, userInitiated](const Fetched &feed) { feedRead(feed, userInitiated); });
}

void UpdateController::feedRead(const Fetched &feed, bool userInitiated)
{
    if (!feed.ok)
        return fail(QStringLiteral("The update feed could not be read: %1").arg(feed.error));
    // The signature is checked before a byte of the feed is parsed.
    const auto digest = UpdateSignature::hash(feed.body);
    fetch(signatureOf(m_feed), UpdateSignature::signatureFileLimit, m_options.feedTimeoutMs, nullptr, nullptr,
          [this, digest, body = feed.body, userInitiated](const Fetched &signature) {
              if (signature.status == 404 || signature.status == 410 || (signature.ok && signature.body.isEmpty()))
                  return fail(unsignedFeedMessage);
              if (!signature.ok)
                  return fail(QStringLiteral("The update feed's signature could not be read: %1").arg(signature.error));
              if (!UpdateSignature::verify(*m_key, digest, signature.body))
                  return fail(wrongSignatureMessage);
              const auto releases = UpdateFeed::parse(body, m_options.allowLoopbackHttp);
              if (!releases)
                  return fail(QStringLiteral("The update feed could not be read: it is not a list of releases."));
              m_release = UpdateFeed::newest(*releases, m_info.build);
              if (!m_release) {
                  setState(State::UpToDate, QStringLiteral("%1 is up to date.")
                                                .arg(m_info.displayName.isEmpty() ? QStringLiteral("This app")
                                                                                  : m_info.displayName));
                  return finishCycle({});
              }
              setState(State::Available, QStringLiteral("%1 is available.").arg(releaseLine(*m_release)));
              Q_EMIT updateFound(m_release->displayVersion, m_release->build);
              // Nothing is downloaded unasked: a background find ends here, a user's waits on the window.
              if (!userInitiated)
                  finishCycle({});
          });
}

void UpdateController::download()
{
    if (m_state != State::Available || !m_release)
        return;
    m_cycleRunning = true;
    auto folderPath = m_options.downloadFolder;
    if (folderPath.isEmpty())
        folderPath = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
    if (folderPath.isEmpty())
        folderPath = QDir::homePath();
    const QDir folder(folderPath);
    if (!folder.mkpath(QStringLiteral(".")))
        return fail(QStringLiteral("The folder %1 could not be made for the download.").arg(folderPath));
    const auto partial = freeName(folder, fileNameFor(m_release->url) + QStringLiteral(".part"));
    auto file = std::make_shared<QFile>(partial);
    if (!file->open(QIODevice::WriteOnly | QIODevice::NewOnly, QFileDevice::ReadOwner | QFileDevice::WriteOwner))
        return fail(QStringLiteral("The download could not be saved: %1").arg(file->errorString()));
    auto hasher = std::make_shared<UpdateSignature::Hasher>();
    setState(State::Downloading, QStringLiteral("Downloading %1\u2026").arg(releaseLine(*m_release)));
    const auto expected = m_release->size;
    fetch(m_release->url, expected, m_options.downloadTimeoutMs, file.get(), hasher.get(),
          [this, file, hasher, partial, expected](const Fetched &fetched) {
              file->close();
              if (!fetched.ok) {
                  QFile::remove(partial);
                  return fail(QStringLiteral("The download failed: %1").arg(fetched.error));
              }
              if (fetched.size != expected) {
                  QFile::remove(partial);
                  return fail(QStringLiteral(
                      "The download's size does not match the update feed, so it was not kept."));
              }
              verifyDownload(partial, hasher->finish());
          });
}

void UpdateController::verifyDownload(const QString &partial, const QByteArray &digest)
{
    fetch(signatureOf(m_release->url), UpdateSignature::signatureFileLimit, m_options.feedTimeoutMs, nullptr,
          nullptr, [this, partial, digest](const Fetched &signature) {
              if (!signature.ok || !UpdateSignature::verify(*m_key, digest, signature.body)) {
                  QFile::remove(partial);
                  return fail(QStringLiteral("The download's signature does not match this build's update key, "
                                             "so it was not kept."));
              }
              const QFileInfo info(partial);
              const auto kept = freeName(info.dir(), info.fileName().chopped(5));
              if (!QFile::rename(partial, kept)) {
                  QFile::remove(partial);
                  return fail(QStringLiteral("The download could not be saved."));
              }
              m_downloaded = kept;
              setState(State::Downloaded,
                       QStringLiteral("%1 is downloaded and its signature checked. Install it from its folder.")
                           .arg(releaseLine(*m_release)));
              finishCycle({});
          });
}

void UpdateController::dismiss()
{
    if (m_cycleRunning && m_state == State::Available)
        finishCycle({});
}

void UpdateController::setState(State state, const QString &message)
{
    m_state = state;
    m_message = message;
    Q_EMIT stateChanged();
}

void UpdateController::fail(const QString &message)
{
    setState(State::Failed, message);
    finishCycle(message);
}

void UpdateController::finishCycle(const QString &error)
{
    if (!m_cycleRunning)
        return;
    m_cycleRunning = false;
    Q_EMIT cycleFinished(error);
}

void UpdateController::fetch(const QUrl &url, qint64 limit, int timeoutMs, QFile *sink,
                             UpdateSignature::Hasher *hasher, Done done)
{
    QNetworkRequest request(url);
    request.setTransferTimeout(m_options.stallTimeoutMs);
    request.setMaximumRedirectsAllowed(5);
    auto *reply = m_network.get(request);
    struct Progress
    {
        Fetched result;
        bool tooLarge = false;
        bool timedOut = false;
        bool writeFailed = false;
    };
    auto progress = std::make_shared<Progress>();
    auto *deadline = new QTimer(reply);
    deadline->setSingleShot(true);
    connect(deadline, &QTimer::timeout, reply, [reply, progress] {
        progress->timedOut = true;
        reply->abort();
    });
    deadline->start(timeoutMs);
    // A declared length above the bound ends the transfer before its body.
    connect(reply, &QNetworkReply::metaDataChanged, reply, [reply, progress, limit] {
        const auto declared = reply->header(QNetworkRequest::ContentLengthHeader);
        if (declared.isValid() && declared.toLongLong() > limit) {
            progress->tooLarge = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::readyRead, reply, [reply, progress, limit, sink, hasher] {
        const auto chunk = reply->readAll();
        progress->result.size += chunk.size();
        if (progress->result.size > limit) {
            progress->tooLarge = true;
            reply->abort();
            return;
        }
        if (!sink) {
            progress->result.body.append(chunk);
            return;
        }
        hasher->add(chunk);
        if (sink->write(chunk) != chunk.size()) {
            progress->writeFailed = true;
            reply->abort();
        }
    });
    connect(reply, &QNetworkReply::finished, this, [reply, progress, limit, done = std::move(done)] {
        reply->deleteLater();
        auto &result = progress->result;
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        if (progress->tooLarge)
            result.error = QStringLiteral("it is larger than %1 bytes.").arg(limit);
        else if (progress->timedOut)
            result.error = QStringLiteral("it took too long.");
        else if (progress->writeFailed)
            result.error = QStringLiteral("it could not be written to the disk.");
        else if (reply->error() != QNetworkReply::NoError)
            result.error = reply->errorString();
        else if (result.status != 200)
            result.error = QStringLiteral("the server answered %1.").arg(result.status);
        else
            result.ok = true;
        done(result);
    });
}
