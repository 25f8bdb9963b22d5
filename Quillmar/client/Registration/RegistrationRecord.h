#pragma once

#include <QJsonObject>
#include <QList>
#include <QString>
#include <optional>

// One registration request as the registration service stores it and as the requester keeps it.
struct RegistrationRecord
{
    QString id;
    QString deviceName;
    QString udid;
    QString replyEmail;
    QString requestedBuild;
    QString status;
    QString message;
    std::optional<QString> downloadURL;
    qint64 revision = 0;
    QString createdAt;
    QString updatedAt;
    std::optional<QString> availableBuild;

    bool operator==(const RegistrationRecord &) const = default;

    // Absent optional fields are left out.
    QJsonObject toJson() const;
    // Throws a QuillmarError when a required key is missing or a key holds another type.
    static RegistrationRecord fromJson(const QJsonObject &object);
    // The build the publisher's list shows: the available one when the service holds one.
    QString shownBuild() const { return availableBuild.value_or(requestedBuild); }
};

// The service's reply to every action.
struct RegistrationResponse
{
    static constexpr auto protocolName = "quillmar-registration-v1";

    QString protocol;
    std::optional<RegistrationRecord> request;
    std::optional<QList<RegistrationRecord>> requests;
    std::optional<QString> uploadID;

    // Throws a QuillmarError when "protocol" is missing or any record is not a valid record.
    static RegistrationResponse fromJson(const QJsonObject &object);
};

// The failure of a reply or stored value that does not decode; the sentence names the field.
QString registrationDecodingMessage(const QString &field);

// Now as ISO 8601 text in UTC to the second, with the zone letter Z.
QString registrationTimestamp();
