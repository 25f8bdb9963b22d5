#include "StandInBridge.h"

#include "TestRegistry.h"
#include "WaitBound.h"

#include <QJsonDocument>
#include <QJsonObject>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QSignalSpy>
#include <QTest>

// The fixture every end-to-end test stands on: the bridge comes up, answers with its token, and keeps
// its identity across a restart on the same port.
class StandInBridgeTest : public QObject
{
    Q_OBJECT

    static QJsonObject health(QNetworkAccessManager &manager, const StandInBridge &bridge, const QString &token)
    {
        QNetworkRequest request(QUrl(bridge.endpoint() + QStringLiteral("/health")));
        request.setRawHeader("Authorization", "Bearer " + token.toUtf8());
        auto *reply = manager.get(request);
        QSignalSpy finished(reply, &QNetworkReply::finished);
        finished.wait(TestWait::hang);
        reply->deleteLater();
        return QJsonDocument::fromJson(reply->readAll()).object();
    }

private Q_SLOTS:
    void startsAnswersAndKeepsItsIdentity()
    {
        StandInBridge bridge;
        QVERIFY2(bridge.start(), qPrintable(bridge.output()));
        QVERIFY(!bridge.token().isEmpty());
        QNetworkAccessManager manager;
        const auto first = health(manager, bridge, bridge.token());
        QCOMPARE(first.value(QStringLiteral("name")).toString(), QStringLiteral("Quillmar"));
        const auto identity = first.value(QStringLiteral("bridgeID")).toString();
        QVERIFY(!identity.isEmpty());
        QVERIFY(health(manager, bridge, QStringLiteral("wrong")).value(QStringLiteral("bridgeID")).isUndefined());

        const auto port = bridge.port();
        QVERIFY2(bridge.restart(), qPrintable(bridge.output()));
        QCOMPARE(bridge.port(), port);
        QCOMPARE(health(manager, bridge, bridge.token()).value(QStringLiteral("bridgeID")).toString(), identity);
    }
};

QUILLMAR_TEST(StandInBridgeTest)
#include "StandInBridgeTest.moc"
