#include "App/AppComposition.h"
#include "App/QuillmarApp.h"
#include "Platform/ActivationPolicy.h"
#include "TestRegistry.h"

#include <QTest>

using Mode = QuillmarApp::Mode;
Q_DECLARE_METATYPE(QuillmarApp::Mode)

namespace {
// The program's composition with its modes' work recorded instead of done.
struct RecordingComposition : AppComposition
{
    RecordingComposition()
    {
        runRelaySelfTest = [this] {
            calls.append(QStringLiteral("runRelaySelfTest"));
            QMetaObject::invokeMethod(
                QCoreApplication::instance(), [] { QCoreApplication::exit(0); }, Qt::QueuedConnection);
        };
        runDesktopControl = [this] {
            calls.append(QStringLiteral("runDesktopControl"));
            return 0;
        };
    }

    QStringList calls;
};
} // namespace

class LaunchModeTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void cleanup() { ActivationPolicy::shared().setPolicy(ActivationPolicy::Policy::Regular); }

    void flagsMatchWholeArgumentsAndTheStrongestWins_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<Mode>("mode");
        const QString app = QStringLiteral("/usr/bin/quillmar");
        QTest::newRow("no flag") << QStringList{app} << Mode::Windowed;
        QTest::newRow("credential set-up")
            << QStringList{app, "--configure-registration-admin"} << Mode::ConfigureRegistrationAdmin;
        QTest::newRow("self-test") << QStringList{app, "--cloudkit-check"} << Mode::CloudKitCheck;
        QTest::newRow("desktop control") << QStringList{app, "--codex-ui"} << Mode::CodexUI;
        QTest::newRow("flag after other arguments")
            << QStringList{app, "quillmar-host://downloads", "-v", "--codex-ui"} << Mode::CodexUI;
        QTest::newRow("self-test beats desktop control")
            << QStringList{app, "--codex-ui", "--cloudkit-check"} << Mode::CloudKitCheck;
        QTest::newRow("set-up beats everything")
            << QStringList{app, "--codex-ui", "--cloudkit-check", "--configure-registration-admin"}
            << Mode::ConfigureRegistrationAdmin;
        QTest::newRow("capital letters are not the flag") << QStringList{app, "--CODEX-UI"} << Mode::Windowed;
        QTest::newRow("a value attached is not the flag") << QStringList{app, "--codex-ui=1"} << Mode::Windowed;
        QTest::newRow("a part of an argument is not the flag") << QStringList{app, " --codex-ui"} << Mode::Windowed;
        QTest::newRow("single dash") << QStringList{app, "-codex-ui"} << Mode::Windowed;
        QTest::newRow("the first position counts too") << QStringList{"--cloudkit-check"} << Mode::CloudKitCheck;
    }

    void flagsMatchWholeArgumentsAndTheStrongestWins()
    {
        QFETCH(QStringList, arguments);
        QFETCH(Mode, mode);
        QCOMPARE(QuillmarApp::mode(arguments), mode);
    }

    // What each mode starts, in order, and the status it ends with.
    void eachModeStartsOnlyItsServices_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QStringList>("calls");
        QTest::addColumn<int>("status"); // -1: the windowed mode goes on
        const QString app = QStringLiteral("quillmar");
        // The credential set-up reads standard input; the registration tests run it as a process.
        // The self-test ends the process itself; when its loop returns the status is 1.
        QTest::newRow("self-test") << QStringList{app, "--codex-ui", "--cloudkit-check"}
                                   << QStringList{"runRelaySelfTest"} << 1;
        QTest::newRow("desktop control") << QStringList{app, "--codex-ui"} << QStringList{"runDesktopControl"} << 0;
        QTest::newRow("windowed") << QStringList{app, "quillmar-host://downloads"} << QStringList{} << -1;
    }

    void eachModeStartsOnlyItsServices()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QStringList, calls);
        QFETCH(int, status);
        RecordingComposition composition;
        const auto result = QuillmarApp::dispatch(arguments, composition);
        QCOMPARE(result.value_or(-1), status);
        QCOMPARE(composition.calls, calls);
    }

    void desktopControlShowsNoWindowOrTray()
    {
        RecordingComposition composition;
        QuillmarApp::dispatch({QStringLiteral("quillmar"), QStringLiteral("--codex-ui")}, composition);
        QCOMPARE(ActivationPolicy::shared().policy(), ActivationPolicy::Policy::Prohibited);
    }
};

QUILLMAR_TEST(LaunchModeTest)
#include "LaunchModeTest.moc"
