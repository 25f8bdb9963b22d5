#include "Registration/RegistrationNotices.h"

namespace {
const QString statusBody = QStringLiteral("Open Quillmar Settings to review your registration status.");
const QStringList requesterButtons{QStringLiteral("Open registration settings"), QStringLiteral("Later")};
} // namespace

RegistrationNotice RegistrationNotice::approved()
{
    return {QStringLiteral("iPhone registration approved"), statusBody,
            QStringLiteral("Your iPhone request was approved"),
            QStringLiteral("An installation link is available in Settings. Open it on your iPhone for direct "
                           "installation when available, or use the computer import method."),
            requesterButtons, false};
}

RegistrationNotice RegistrationNotice::declined(const RegistrationRecord &record)
{
    return {QStringLiteral("iPhone registration update"), statusBody,
            QStringLiteral("Your registration request was declined"), record.message, requesterButtons, false};
}

RegistrationNotice RegistrationNotice::newRequest(const RegistrationRecord &record)
{
    return {QStringLiteral("iPhone registration request"),
            QStringLiteral("A new device request needs your approval in Quillmar."),
            QStringLiteral("iPhone registration request"),
            record.deviceName + QStringLiteral(" requested build ") + record.requestedBuild
                + QStringLiteral(". Select its registered, signed iPhone IPA to upload and approve."),
            {QStringLiteral("Approve\u2026"), QStringLiteral("Decline"), QStringLiteral("Later")}, true};
}
