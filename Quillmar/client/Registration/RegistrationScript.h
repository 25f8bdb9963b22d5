#pragma once

#include <QCoro/QCoroTask>
#include <QJsonObject>
#include <QString>
#include <chrono>

struct RegistrationSettings;

// The registration script ("Bridge/mobile_registration.py" among the resources), which checks a signed
// IPA for one device and unpacks its app into a destination folder.
namespace RegistrationScript {

inline constexpr auto scriptName = "Bridge/mobile_registration.py";
inline constexpr std::chrono::minutes timeout{10};
// Its output is one small JSON object.
inline constexpr qint64 outputLimit = 1024 * 1024;

// A hardware ID becomes an argument only in this form, so it can never read as an option.
bool isSafeUdid(const QString &udid);

struct Run
{
    int exitStatus = -1;
    // The printed object; an empty object when the output was not one.
    QJsonObject output;
};

// Runs the script; throws "The bundled IPA validator is missing." when it is not among the resources,
// the launch error when it cannot start, and a sentence when it runs past its time.
QCoro::Task<Run> run(RegistrationSettings settings, QString ipa, QString udid, QString destination);

// For tests: the script to run in place of the one among the resources; empty brings that one back.
void setScriptOverride(const QString &path);

} // namespace RegistrationScript
