#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

// The update feed: a JSON object whose "releases" each give a build, the version people read, the
// address of the download and its size in bytes.
//   {"releases": [{"build": "42", "displayVersion": "1.4", "url": "https://…", "size": 123}]}
namespace UpdateFeed {

struct Release
{
    QString build;
    QString displayVersion;
    QUrl url;
    qint64 size = 0;
};

constexpr qint64 feedLimit = 1048576;
constexpr int releaseLimit = 1000;
// The largest download that any release may announce.
constexpr qint64 downloadLimit = qint64(2) * 1024 * 1024 * 1024;

// HTTPS only; plain HTTP to this computer's loopback address only where `allowLoopbackHttp` (tests).
bool acceptableAddress(const QUrl &url, bool allowLoopbackHttp);

// The releases whose every member is sound; nullopt when the feed is no such object.
std::optional<QList<Release>> parse(const QByteArray &json, bool allowLoopbackHttp);

// Builds as dotted numbers ("12", "1.4.2"); a part that is no number counts as 0.
int compareBuilds(const QString &left, const QString &right);

// The newest release whose build is above `currentBuild`, if any.
std::optional<Release> newest(const QList<Release> &releases, const QString &currentBuild);

} // namespace UpdateFeed
