#pragma once

// The contract that both sides of the relay share, beyond the client's part in RelayRoute.h: the zone
// and record layout, which requests may travel, the size limit, temporary asset files and the delivery
// receipt. Pure functions, safe on any thread.

#include "BridgeClient/RelayRoute.h"
#include "Core/QuillmarError.h"

#include <QByteArray>
#include <QDateTime>
#include <QJsonObject>
#include <QString>
#include <optional>

// Every relay asset (request and reply bodies) is at most this many bytes.
inline constexpr qint64 cloudSizeLimit = 25'165'824;

inline const QString cloudZonePrefix = QStringLiteral("Quillmar-");
inline const QString cloudHostRecordType = QStringLiteral("QuillmarHost");
inline const QString cloudHostRecordName = QStringLiteral("host");
inline const QString cloudExchangeRecordType = QStringLiteral("QuillmarExchange");

// The fields of an exchange record.
namespace CloudExchangeField {
inline const QString path = QStringLiteral("path");
inline const QString method = QStringLiteral("method");
inline const QString state = QStringLiteral("state");
inline const QString expiresAt = QStringLiteral("expiresAt");
inline const QString input = QStringLiteral("input");
inline const QString output = QStringLiteral("output");
inline const QString code = QStringLiteral("code");
} // namespace CloudExchangeField

// The relay's own sentences.
namespace CloudRelayText {
inline const QString account = QStringLiteral("Set up your relay server in Quillmar's settings on both computers.");
inline const QString hostOffline = QStringLiteral(
    "This computer's relay server host is offline. Keep Quillmar open in its tray and the computer awake.");
inline const QString payloadTooLarge =
    QStringLiteral("This payload is too large for relay server commands. Use the direct connection.");
inline const QString invalidRequest = QStringLiteral("Invalid relay server bridge request.");
inline const QString directOnly =
    QStringLiteral("Use the direct Tailscale connection for live browser control and downloads.");
inline const QString responseTooLarge = QStringLiteral("The relay server response exceeds the command size limit.");
inline const QString expired =
    QStringLiteral("The host computer did not accept this request before it expired. The Queue can retry safely.");
inline const QString receiptCleared = QStringLiteral("This older delivery receipt has been cleared from the relay "
                                                     "server. Check the bridge Queue and chat before sending again.");
inline const QString awaitingConfirmation = QStringLiteral(
    "Relay server delivery is awaiting confirmation. Check the chat and shared Queue before sending again.");
} // namespace CloudRelayText

// A date that is always too old: what a missing date of a record counts as.
QDateTime cloudDistantPast();

// The zone of a host: "Quillmar-" and the host id in lower case.
QString cloudZoneName(const QString &hostID);

// Returns when the request may travel through the relay; otherwise throws one of two sentences.
void validateCloudRequest(const QString &path, const QString &method);
// "request-" and the SHA-256 of path and body for a queue request with an "id"; otherwise "request-"
// and a new upper-case UUID.
QString cloudRequestRecordName(const QString &path, const std::optional<QByteArray> &body);
// Whether a record name is one that cloudRequestRecordName gives: only such names become the names of
// the host's local files.
bool isCloudRequestRecordName(const QString &name);

// The host's local record that its bridge answered one relayed request.
struct CloudRelayReceipt
{
    QByteArray data;
    qint64 code = 0;

    QJsonObject toJson() const;
    // Nothing unless "data" is base64 text and "code" an integer.
    static std::optional<CloudRelayReceipt> fromJson(const QByteArray &bytes);

    bool operator==(const CloudRelayReceipt &other) const = default;
};

// The private folder (0700, made once per process in the temporary folder) that holds the files
// that carry assets.
QString temporaryAssetFolder();
// Writes the bytes to a new file "quillmar-cloud-<UUID>" (0600, never an existing file) in that
// folder and returns its path. Throws the file system's failure.
QString writeTemporaryAsset(const QByteArray &bytes);
// Deletes a temporary asset file; never fails.
void removeTemporaryAsset(const QString &path);

// A temporary asset file removed when this goes, however its writer's work ends.
class TemporaryAsset
{
public:
    explicit TemporaryAsset(const QByteArray &bytes) : m_path(writeTemporaryAsset(bytes)) {}
    ~TemporaryAsset() { removeTemporaryAsset(m_path); }
    TemporaryAsset(const TemporaryAsset &) = delete;
    TemporaryAsset &operator=(const TemporaryAsset &) = delete;

    const QString &path() const { return m_path; }

private:
    QString m_path;
};
