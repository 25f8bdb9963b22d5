#include "Projects/ProjectReference.h"

#include "TestRegistry.h"

#include <QTest>
#include <QUrl>

namespace {
const QString bridge = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
const QString other = QStringLiteral("5c1d2e3f-0000-4000-8000-000000000001");

QString projectLink(const QString &bridgeID, const QString &project)
{
    return QStringLiteral("quillmar://project?bridge=%1&id=%2").arg(bridgeID, project);
}
} // namespace

class ProjectReferenceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void readsOnlyProjectLinks_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<bool>("valid");

        QTest::newRow("a project link") << projectLink(bridge, "p1") << true;
        QTest::newRow("items in the other order") << "quillmar://project?id=p1&bridge=" + bridge << true;
        QTest::newRow("a slash path") << "quillmar://project/?bridge=" + bridge + "&id=p1" << true;
        QTest::newRow("another scheme") << "https://project?bridge=" + bridge + "&id=p1" << false;
        QTest::newRow("another host") << "quillmar://chat?bridge=" + bridge + "&id=p1" << false;
        QTest::newRow("a path") << "quillmar://project/x?bridge=" + bridge + "&id=p1" << false;
        QTest::newRow("a port") << "quillmar://project:8?bridge=" + bridge + "&id=p1" << false;
        QTest::newRow("a user") << "quillmar://me@project?bridge=" + bridge + "&id=p1" << false;
        QTest::newRow("a fragment") << projectLink(bridge, "p1") + "#top" << false;
        QTest::newRow("a third item") << projectLink(bridge, "p1") + "&x=1" << false;
        QTest::newRow("a repeated item") << projectLink(bridge, "p1") + "&id=p2" << false;
        QTest::newRow("no project") << "quillmar://project?bridge=" + bridge << false;
        QTest::newRow("an empty project") << projectLink(bridge, "") << false;
        QTest::newRow("a bridge that is not a UUID") << projectLink("studio", "p1") << false;
        QTest::newRow("a control character") << projectLink(bridge, "p%0A1") << false;
        QTest::newRow("a project of 4096 bytes") << projectLink(bridge, QString(4096, 'a')) << true;
        QTest::newRow("a project of 4097 bytes") << projectLink(bridge, QString(4097, 'a')) << false;
    }

    void readsOnlyProjectLinks()
    {
        QFETCH(QString, url);
        QFETCH(bool, valid);
        const auto reference = ProjectReference::fromUrl(QUrl(url));
        QCOMPARE(reference.has_value(), valid);
        if (valid)
            QCOMPARE(reference->bridge, bridge);
    }

    void theBridgeIsKeptInLowerCase()
    {
        const auto reference = ProjectReference::fromUrl(QUrl(projectLink(bridge.toUpper(), "My%20Project")));
        QVERIFY(reference);
        QCOMPARE(reference->bridge, bridge);
        QCOMPARE(reference->project, QStringLiteral("My Project"));
    }

    void findsLinksInText()
    {
        const auto first = projectLink(bridge, "p1");
        const auto second = projectLink(other, "p2");
        const auto text = QStringLiteral("Look at (%1), then <%2>. Again: \"%1\", `%2`, [%1], and %3.")
                              .arg(first, second, projectLink("nope", "p3"));
        const QList<ProjectReference> expected{{bridge, "p1"}, {other, "p2"}};
        QCOMPARE(ProjectReference::findLinks(text), expected);
        QCOMPARE(ProjectReference::findLinks(first + ".\n" + second + ","), expected);
        QVERIFY(ProjectReference::findLinks(QStringLiteral("No links here: quillmar://chat?x=1")).isEmpty());
    }
};

QUILLMAR_TEST(ProjectReferenceTest)
#include "ProjectReferenceTest.moc"
