#include "Registration/InstallationLink.h"
#include "Registration/RegistrationRelay.h"

#include "RegistrationFixture.h"
#include "RunTask.h"
#include "TestRegistry.h"

#include <QProcess>
#include <QTest>

// A request, its approval with a signed IPA checked by the real registration script, and the requester's
// next poll finding the installation page: two relays, as on two computers, over the stand-in service.
class RegistrationEndToEndTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void aRequestIsApprovedAndTheRequesterFindsThePage()
    {
        RegistrationServiceProcess service;
        QVERIFY(service.port > 0);
        QTemporaryDir work;
        QProcess maker;
        maker.start(QStringLiteral("python3"), {QStringLiteral(QUILLMAR_SUPPORT_DIR "/signed_ipa.py"), work.path(),
                                                testUdid, QStringLiteral("37")});
        QVERIFY(maker.waitForFinished(300000));
        QCOMPARE(maker.exitCode(), 0);
        const auto made = QJsonDocument::fromJson(maker.readAllStandardOutput()).object();
        const auto ipa = made.value(u"ipa").toString();
        QVERIFY(QFileInfo(ipa).isFile());

        RelayFixture requester(service.origin(), nullptr, QStringLiteral("requester"));
        RelayFixture publisher(service.origin(), nullptr, QStringLiteral("publisher"));
        publisher.settings.trustAnchor = made.value(u"anchor").toString();
        publisher.make();
        publisher.makePublisher();

        QVERIFY(runToEnd(requester.relay->submitRequest(RelayFixture::device(), QStringLiteral("ada@example.com"))).value);
        QCOMPARE(requester.relay->recipient()->status, QStringLiteral("pending"));

        publisher.answers = {0}; // "Approve…"
        runToEnd(publisher.relay->refresh());
        QCOMPARE(publisher.alerts.size(), 1);
        QVERIFY(publisher.relay->approving());
        const auto request = *publisher.relay->approving();
        QCOMPARE(request.id, requester.relay->recipient()->id);

        const auto approved = runToEnd(publisher.relay->approve(request, ipa, QStringLiteral("First build.")));
        QVERIFY2(approved.value, qPrintable(approved.failureText()));
        QCOMPARE(publisher.relay->inbox().first().status, QStringLiteral("approved"));
        QCOMPARE(publisher.relay->inbox().first().availableBuild, std::optional<QString>(QStringLiteral("37")));

        runToEnd(requester.relay->refresh());
        const auto &mine = requester.relay->recipient();
        QCOMPARE(mine->status, QStringLiteral("approved"));
        QVERIFY(mine->downloadURL && isSafeInstallationLink(*mine->downloadURL));
        QCOMPARE(requester.alerts.size(), 1);
        QCOMPARE(requester.alerts.first().alertMessage, QStringLiteral("Your iPhone request was approved"));

        // The same IPA is not an update of itself.
        const auto again = runToEnd(publisher.relay->approve(publisher.relay->inbox().first(), ipa, QString()));
        QCOMPARE(again.failureText(), QStringLiteral("Choose a newer signed iPhone build."));

        // A build for another iPhone is refused by the script before anything is sent.
        auto other = request;
        other.udid = QStringLiteral("00008110-00FFFFFFFFFFFF00");
        const auto refused = runToEnd(publisher.relay->approve(other, ipa, QString()));
        QVERIFY2(refused.failureText().contains(QStringLiteral("does not cover this iPhone")),
                 qPrintable(refused.failureText()));
    }
};

QUILLMAR_TEST(RegistrationEndToEndTest)
#include "RegistrationEndToEndTest.moc"
