#include "Projects/ProjectLinkControl.h"

#include "BridgeClient/Remote.h"
#include "Projects/ProjectReference.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QTest>

namespace {
const QString bridge = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
const QString origin = QStringLiteral("5C1D2E3F-0000-4000-8000-000000000001");

Project project(std::optional<QString> originBridgeID)
{
    return Project{QStringLiteral("p 1&2"),  QStringLiteral("Site"),    QStringLiteral("/work/site"),
                   QStringLiteral("folder"), std::move(originBridgeID), std::nullopt};
}
} // namespace

Q_DECLARE_METATYPE(std::optional<QString>)

class ProjectLinkControlTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init()
    {
        TestEnvironment::current()->renew();
        QGuiApplication::clipboard()->setText(QStringLiteral("before"));
    }

    // The link names the project's original bridge when it has one, else the client's.
    void copiesTheLinkOfTheBridgeThatHostsTheProject_data()
    {
        QTest::addColumn<std::optional<QString>>("originBridgeID");
        QTest::addColumn<QString>("linkedBridge");
        QTest::newRow("the client's bridge") << std::optional<QString>() << bridge;
        QTest::newRow("the original bridge") << std::optional<QString>(origin) << origin.toLower();
    }

    void copiesTheLinkOfTheBridgeThatHostsTheProject()
    {
        QFETCH(std::optional<QString>, originBridgeID);
        QFETCH(QString, linkedBridge);
        Remote remote(QStringLiteral("studio"));
        remote.applyBridgeIdentity(bridge);
        ProjectLinkControl control(&remote, project(originBridgeID));
        QCOMPARE(control.text(), QStringLiteral("Copy project link"));
        QVERIFY(control.isEnabled());

        QTest::mouseClick(&control, Qt::LeftButton);
        const auto copied = QGuiApplication::clipboard()->text();
        QCOMPARE(copied, "quillmar://project?bridge=" + linkedBridge + "&id=p%201%262");
        QCOMPARE(ProjectReference::fromUrl(copied), ProjectReference::make(linkedBridge, QStringLiteral("p 1&2")));
    }

    // Without a valid bridge there is no link: the button waits for the client to learn its identity, and
    // an empty original bridge is not replaced by the client's.
    void staysDisabledWithoutAValidBridge()
    {
        Remote remote(QStringLiteral("studio"));
        ProjectLinkControl waiting(&remote, project(std::nullopt));
        ProjectLinkControl emptyOrigin(&remote, project(QString()));
        QVERIFY(!waiting.isEnabled());
        QVERIFY(!emptyOrigin.isEnabled());
        waiting.copyLink();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));

        remote.applyBridgeIdentity(bridge);
        QVERIFY(waiting.isEnabled());
        QVERIFY(!emptyOrigin.isEnabled());
        emptyOrigin.copyLink();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("before"));
    }
};

QUILLMAR_TEST(ProjectLinkControlTest)
#include "ProjectLinkControlTest.moc"
