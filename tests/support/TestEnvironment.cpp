#include "TestEnvironment.h"

#include "Platform/SecretStore.h"
#include "Platform/UserDefaults.h"

#include <QDir>

namespace {
TestEnvironment *currentEnvironment = nullptr;
}

TestEnvironment::TestEnvironment()
{
    currentEnvironment = this;
    renew();
}

TestEnvironment::~TestEnvironment()
{
    UserDefaults::resetStandard();
    SecretStore::resetShared();
    if (currentEnvironment == this)
        currentEnvironment = nullptr;
}

TestEnvironment *TestEnvironment::current()
{
    return currentEnvironment;
}

void TestEnvironment::renew()
{
    UserDefaults::resetStandard();
    SecretStore::resetShared();
    m_home = std::make_unique<QTemporaryDir>(QDir::tempPath() + QStringLiteral("/quillmar-test-XXXXXX"));
    // No test reaches the user's buses: a test that needs one starts a private bus and points here at it.
    const auto noBus = "unix:path=" + (m_home->path() + QStringLiteral("/no-bus")).toUtf8();
    qputenv("DBUS_SESSION_BUS_ADDRESS", noBus);
    qputenv("DBUS_SYSTEM_BUS_ADDRESS", noBus);
    apply();
}

void TestEnvironment::apply()
{
    const auto home = m_home->path();
    for (const auto &[name, below] :
         {std::pair{"XDG_CONFIG_HOME", ".config"}, std::pair{"XDG_DATA_HOME", ".local/share"},
          std::pair{"XDG_CACHE_HOME", ".cache"}, std::pair{"XDG_RUNTIME_DIR", "run"}}) {
        const auto path = home + QLatin1Char('/') + QLatin1String(below);
        QDir().mkpath(path);
        qputenv(name, path.toUtf8());
    }
    QFile::setPermissions(home + QStringLiteral("/run"),
                          QFileDevice::ReadOwner | QFileDevice::WriteOwner | QFileDevice::ExeOwner);
    qputenv("HOME", home.toUtf8());
    qputenv("QUILLMAR_SECRET_STORE", "file");
    qputenv("QT_QPA_PLATFORM", "offscreen");
}
