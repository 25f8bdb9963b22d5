#include "LocalHost/HostFolder.h"

#include "Core/Json.h"
#include "Platform/AppPaths.h"
#include "Platform/UserDefaults.h"

#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QStringDecoder>
#include <cctype>
#include <sys/stat.h>
#include <unistd.h>

namespace {
const QString ownStateName = QStringLiteral(".state");
const QString unavailableName = QStringLiteral(".state/unavailable-runtime");

bool isMachineIdentityText(const QString &text)
{
    if (text.size() != 64)
        return false;
    for (const QChar character : text) {
        if (character.unicode() > 0x7f || !std::isxdigit(character.unicode()))
            return false;
    }
    return true;
}

QMutex layoutLock;
std::optional<HostLayout> decidedLayout;
} // namespace

std::optional<QString> platformUUID(const QStringList &files)
{
    for (const auto &path : files) {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            continue;
        const auto value = QString::fromUtf8(file.read(4096)).trimmed();
        if (!value.isEmpty())
            return value.toUpper();
    }
    return std::nullopt;
}

QString machineIdentity(const QString &uuid)
{
    const auto bytes = (QLatin1String(machineIdentityPrefix) + uuid.toUpper()).toUtf8();
    return QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex());
}

bool isTrustedDeveloperFolder(const QString &path)
{
    struct stat info;
    if (path.isEmpty() || ::stat(QFile::encodeName(path).constData(), &info) != 0)
        return false;
    return S_ISDIR(info.st_mode) && info.st_uid == ::getuid() && (info.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

QStringList developerSourceFolders()
{
    QStringList trusted;
    const auto entries = UserDefaults::standard().stringList(QLatin1String(developerSourceFoldersKey));
    for (const auto &entry : entries.value_or(QStringList())) {
        if (QDir::isAbsolutePath(entry) && isTrustedDeveloperFolder(entry))
            trusted.append(QDir::cleanPath(entry));
    }
    return trusted;
}

QString decideBridgeHome(const QStringList &developerFolders, const QString &applicationSupport)
{
    for (const auto &folder : developerFolders) {
        if (QFileInfo::exists(folder + QStringLiteral("/Bridge/server.py")))
            return QDir::cleanPath(folder);
    }
    return QDir::cleanPath(applicationSupport + QStringLiteral("/Quillmar/Host"));
}

QString decideRuntimeStateFolder(const QString &host, const std::optional<QString> &uuid,
                                 const QString &applicationSupport)
{
    const auto ownerPath = host + QStringLiteral("/.state/runtime-owner.json");
    if (!QFileInfo::exists(ownerPath))
        return {};
    const auto unavailable = host + QLatin1Char('/') + unavailableName;

    QFile file(ownerPath);
    if (!file.open(QIODevice::ReadOnly))
        return unavailable;
    const auto owner = parseJsonObjectStrict(file.readAll());
    if (!owner || jsonInteger(*owner, u"schema") != 1)
        return unavailable;
    const auto machine = jsonString(*owner, u"machine");
    if (!machine || !isMachineIdentityText(*machine) || !uuid)
        return unavailable;

    const auto ownIdentity = machineIdentity(*uuid);
    if (*machine == ownIdentity)
        return host + QLatin1Char('/') + ownStateName;
    if (applicationSupport.isEmpty())
        return unavailable;
    return QDir::cleanPath(applicationSupport) + QStringLiteral("/Quillmar/Bridge/") + *machine + QLatin1Char('/') +
           ownIdentity;
}

QString HostLayout::stateFilePath(const QString &name) const
{
    static const QString prefix = QStringLiteral(".state/");
    if (name.startsWith(prefix) && !stateFolder.isEmpty())
        return stateFolder + name.mid(ownStateName.size());
    return home + QLatin1Char('/') + name;
}

HostLayout HostLayout::current()
{
    QMutexLocker locker(&layoutLock);
    if (!decidedLayout) {
        const auto applicationSupport = AppPaths::applicationSupport();
        HostLayout layout;
        layout.home = decideBridgeHome(developerSourceFolders(), applicationSupport);
        layout.stateFolder = decideRuntimeStateFolder(layout.home, platformUUID(), applicationSupport);
        decidedLayout = layout;
    }
    return *decidedLayout;
}

void HostLayout::forgetCurrent()
{
    QMutexLocker locker(&layoutLock);
    decidedLayout.reset();
}

QString bridgeHome()
{
    return HostLayout::current().home;
}

QString runtimeStateFolder()
{
    return HostLayout::current().stateFolder;
}

QString stateFilePath(const QString &name)
{
    return HostLayout::current().stateFilePath(name);
}

std::optional<QString> readPairingToken(const HostLayout &layout)
{
    QFile file(layout.stateFilePath(QStringLiteral(".state/pairing-token")));
    if (!file.open(QIODevice::ReadOnly))
        return std::nullopt;
    // A token is 64 characters; anything far longer is not one.
    QStringDecoder decoder(QStringDecoder::Utf8);
    const QString text = decoder.decode(file.read(4096));
    if (decoder.hasError())
        return std::nullopt;
    return text.trimmed();
}
