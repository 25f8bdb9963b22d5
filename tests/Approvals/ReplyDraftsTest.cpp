#include "Notifications/ReplyDrafts.h"
#include "Platform/UserDefaults.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QTest>

namespace {
const QString store = QStringLiteral("notification-reply-drafts");

ServerRequest question(const QJsonValue &id)
{
    QJsonObject object{{QStringLiteral("method"), QStringLiteral("item/tool/requestUserInput")},
                       {QStringLiteral("approvalToken"), QStringLiteral("tok/1")},
                       {QStringLiteral("params"),
                        QJsonObject{{QStringLiteral("threadId"), QStringLiteral("t")},
                                    {QStringLiteral("turnId"), QStringLiteral("u")},
                                    {QStringLiteral("itemId"), QStringLiteral("i")},
                                    {QStringLiteral("dialog"), QJsonObject{{QStringLiteral("token"), 7}}}}}};
    if (!id.isUndefined())
        object.insert(QStringLiteral("id"), id);
    return object;
}
} // namespace

// Text typed into a notification's reply, kept per profile and request.
class ReplyDraftsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    void theIdentityIsSevenTexts_data()
    {
        QTest::addColumn<QJsonValue>("id");
        QTest::addColumn<QString>("requestID");
        QTest::newRow("a number") << QJsonValue(5) << "5";
        QTest::newRow("a text") << QJsonValue(QStringLiteral("5")) << "5";
        QTest::newRow("absent") << QJsonValue(QJsonValue::Undefined) << "";
        QTest::newRow("a fraction") << QJsonValue(1.5) << "";
    }

    void theIdentityIsSevenTexts()
    {
        QFETCH(QJsonValue, id);
        QFETCH(QString, requestID);
        QCOMPARE(notificationRequestIdentity(question(id)),
                 (QJsonObject{{QStringLiteral("requestID"), requestID},
                              {QStringLiteral("method"), QStringLiteral("item/tool/requestUserInput")},
                              {QStringLiteral("approvalToken"), QStringLiteral("tok/1")},
                              {QStringLiteral("threadId"), QStringLiteral("t")},
                              {QStringLiteral("turnId"), QStringLiteral("u")},
                              {QStringLiteral("itemId"), QStringLiteral("i")},
                              {QStringLiteral("dialogToken"), QString()}}));
    }

    void theKeyIsTheSortedCompactIdentityInBase64()
    {
        const auto key = notificationReplyDraftKey(QStringLiteral("pairing"), notificationRequestIdentity(question(5)));
        QVERIFY(key.startsWith(QStringLiteral("pairing:")));
        QCOMPARE(QByteArray::fromBase64(key.mid(8).toLatin1()),
                 QByteArray(R"({"approvalToken":"tok\/1","dialogToken":"","itemId":"i","method":)"
                            R"("item\/tool\/requestUserInput","requestID":"5","threadId":"t","turnId":"u"})"));
    }

    void draftsAreKeptPerProfileAndRequestUntilCleared()
    {
        saveNotificationReplyDraft(QStringLiteral("my answer"), QStringLiteral("p"),
                                   notificationRequestIdentity(question(5)));
        QCOMPARE(notificationReplyDraft(QStringLiteral("p"), question(5)), QStringLiteral("my answer"));
        // The number 5 and the text "5" write the same identity.
        QCOMPARE(notificationReplyDraft(QStringLiteral("p"), question(QStringLiteral("5"))), QStringLiteral("my answer"));
        QVERIFY(!notificationReplyDraft(QStringLiteral("other"), question(5)));
        QVERIFY(!notificationReplyDraft(QStringLiteral("p"), question(6)));

        clearNotificationReplyDraft(QStringLiteral("p"), question(6));
        QVERIFY(notificationReplyDraft(QStringLiteral("p"), question(5)));
        clearNotificationReplyDraft(QStringLiteral("p"), question(5));
        QVERIFY(!notificationReplyDraft(QStringLiteral("p"), question(5)));
        QCOMPARE(UserDefaults::standard().dictionary(store), QJsonObject());
    }

    void aStoreOfOtherValuesReadsAsEmpty()
    {
        const auto key = notificationReplyDraftKey(QStringLiteral("p"), notificationRequestIdentity(question(5)));
        UserDefaults::standard().setDictionary(store, {{key, QStringLiteral("kept")}, {QStringLiteral("x"), 1}});
        QVERIFY(!notificationReplyDraft(QStringLiteral("p"), question(5)));
    }

    void fiftyDraftsAtMostTheFirstKeyGoes()
    {
        for (int n = 0; n < 50; ++n)
            saveNotificationReplyDraft(QStringLiteral("draft %1").arg(n), QStringLiteral("p"),
                                       notificationRequestIdentity(question(n)));
        const auto before = UserDefaults::standard().dictionary(store).value_or(QJsonObject());
        QCOMPARE(before.size(), 50);
        const auto first = before.keys().first();
        saveNotificationReplyDraft(QStringLiteral("new"), QStringLiteral("p"), notificationRequestIdentity(question(99)));
        const auto after = UserDefaults::standard().dictionary(store).value_or(QJsonObject());
        QCOMPARE(after.size(), 50);
        QVERIFY(!after.contains(first));
        QCOMPARE(notificationReplyDraft(QStringLiteral("p"), question(99)), QStringLiteral("new"));
    }
};

QUILLMAR_TEST(ReplyDraftsTest)
#include "ReplyDraftsTest.moc"
