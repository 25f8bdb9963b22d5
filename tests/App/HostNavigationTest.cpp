#include "App/HostNavigation.h"

#include "TestRegistry.h"

#include <QSignalSpy>
#include <QTest>

class HostNavigationTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void hostWindowIDAcceptsOnlyTheExactForm_data()
    {
        QTest::addColumn<QString>("link");
        QTest::addColumn<QString>("name"); // empty: refused
        QTest::newRow("bridge controls") << "quillmar-host://bridge-controls"
                                         << "bridge-controls";
        QTest::newRow("bridge set-up") << "quillmar-host://bridge-setup"
                                       << "bridge-setup";
        QTest::newRow("downloads") << "quillmar-host://downloads"
                                   << "downloads";
        QTest::newRow("permissions with a trailing slash") << "quillmar-host://permissions/"
                                                           << "permissions";
        QTest::newRow("two trailing slashes") << "quillmar-host://downloads//" << QString();
        QTest::newRow("a further path segment") << "quillmar-host://downloads/more" << QString();
        QTest::newRow("a query") << "quillmar-host://downloads?x=1" << QString();
        QTest::newRow("an empty query") << "quillmar-host://downloads?" << QString();
        QTest::newRow("a fragment") << "quillmar-host://downloads#top" << QString();
        QTest::newRow("a user") << "quillmar-host://me@downloads" << QString();
        QTest::newRow("a user and password") << "quillmar-host://me:secret@downloads" << QString();
        QTest::newRow("a port") << "quillmar-host://downloads:80" << QString();
        QTest::newRow("a name outside the set") << "quillmar-host://requests" << QString();
        QTest::newRow("the name in other letter case") << "quillmar-host://Downloads" << QString();
        QTest::newRow("the scheme in other letter case") << "Quillmar-Host://downloads" << QString();
        QTest::newRow("another scheme") << "quillmar://downloads" << QString();
        QTest::newRow("no host") << "quillmar-host:///downloads" << QString();
        QTest::newRow("no authority") << "quillmar-host:downloads" << QString();
        QTest::newRow("empty") << "" << QString();
        QTest::newRow("not a link") << "downloads" << QString();
    }

    void hostWindowIDAcceptsOnlyTheExactForm()
    {
        QFETCH(QString, link);
        QFETCH(QString, name);
        QCOMPARE(hostWindowID(link).value_or(QString()), name);
    }

    void everyRequestCountsAlsoForTheSameDestination()
    {
        HostNavigation navigation;
        QSignalSpy revisions(&navigation, &HostNavigation::revisionChanged);
        navigation.request(QStringLiteral("downloads"));
        navigation.request(QStringLiteral("downloads"));
        QCOMPARE(navigation.destination(), QStringLiteral("downloads"));
        QCOMPARE(navigation.revision(), 2);
        QCOMPARE(revisions.count(), 2);
    }
};

QUILLMAR_TEST(HostNavigationTest)
#include "HostNavigationTest.moc"
