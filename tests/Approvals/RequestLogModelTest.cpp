#include "Approvals/RequestLogModel.h"

#include "BridgeClient/Remote.h"
#include "Core/ClientBuild.h"
#include "FakeBridge.h"
#include "RunTask.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QJsonArray>
#include <QSignalSpy>
#include <QTest>

namespace {
const QString logPath = QStringLiteral("/diagnostics/requests");

QJsonObject health(const QJsonValue &build)
{
    QJsonObject reply{{QStringLiteral("ok"), true}};
    if (!build.isUndefined())
        reply.insert(QStringLiteral("build"), build);
    return reply;
}

QJsonObject row(const QString &method, const QJsonValue &unsupported, const QJsonValue &count)
{
    return {{QStringLiteral("method"), method},
            {QStringLiteral("unsupported"), unsupported},
            {QStringLiteral("count"), count}};
}

QJsonObject log(const QJsonArray &rows, const QString &loggingError = {})
{
    return {{QStringLiteral("rows"), rows}, {QStringLiteral("loggingError"), loggingError}};
}

// One client of a fake bridge and the log screen's model over it.
struct Fixture
{
    Fixture()
    {
        remote->setEndpoint(bridge.endpoint());
        remote->setToken(QStringLiteral("secret"));
    }

    void serve(const QJsonObject &healthReply, const QJsonObject &logReply = log({}))
    {
        bridge.route("GET", QStringLiteral("/health"), FakeBridge::Reply::json(healthReply));
        bridge.route("GET", logPath, FakeBridge::Reply::json(logReply));
    }

    void load() { wait(model.load()); }

    FakeBridge bridge;
    std::unique_ptr<Remote> remote = std::make_unique<Remote>(QStringLiteral("studio"));
    RequestLogModel model{remote.get()};
};
} // namespace

class RequestLogModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { TestEnvironment::current()->renew(); }

    // The log is read only from build 23 on; the build is stored first, also when it is empty.
    void theBuildDecidesWhetherTheLogIsRead_data()
    {
        QTest::addColumn<QJsonValue>("build");
        QTest::addColumn<QString>("stored");
        QTest::addColumn<bool>("read");
        QTest::newRow("22") << QJsonValue(QStringLiteral("22")) << "22" << false;
        QTest::newRow("23") << QJsonValue(QStringLiteral("23")) << "23" << true;
        QTest::newRow("empty") << QJsonValue(QString()) << "" << false;
        QTest::newRow("+23") << QJsonValue(QStringLiteral("+23")) << "+23" << true;
        QTest::newRow("missing") << QJsonValue(QJsonValue::Undefined) << "" << false;
        QTest::newRow("a number, not text") << QJsonValue(62) << "" << false;
        QTest::newRow("23 and letters") << QJsonValue(QStringLiteral("23a")) << "23a" << false;
        QTest::newRow("-23") << QJsonValue(QStringLiteral("-23")) << "-23" << false;
    }

    void theBuildDecidesWhetherTheLogIsRead()
    {
        QFETCH(QJsonValue, build);
        QFETCH(QString, stored);
        QFETCH(bool, read);
        Fixture f;
        f.serve(health(build), log({row(QStringLiteral("item/tool/call"), 2, 5)}));
        f.load();
        QCOMPARE(f.remote->bridgeBuild(), stored);
        QCOMPARE(f.model.bridgeBuildLine(), "Running bridge build " + stored);
        QCOMPARE(f.bridge.count(logPath), read ? 1 : 0);
        QCOMPARE(f.model.rowCount(), read ? 1 : 0);
        QCOMPARE(f.model.message(), read ? QString() : RequestLogModel::olderBridgeMessage);
        QVERIFY(!f.model.loading());
        QVERIFY(!f.model.showsEmptyNote());
    }

    void rowsReadKeyByKey()
    {
        Fixture f;
        QJsonObject full = row(QStringLiteral("item/permissions/requestApproval"), 1, 3);
        full.insert(QStringLiteral("mode"), QStringLiteral("plan"));
        full.insert(QStringLiteral("reason"), QStringLiteral("A client could not show this request."));
        full.insert(QStringLiteral("shape"),
                    QJsonObject{{QStringLiteral("b"), QStringLiteral("string")}, {QStringLiteral("a"), QJsonArray{}}});
        QJsonObject emptyMode = row(QStringLiteral("item/tool/requestUserInput"), 0, 1);
        emptyMode.insert(QStringLiteral("mode"), QString());
        f.serve(health(QStringLiteral("62")),
                log({row(QStringLiteral("item/tool/call"), 2, 5), row(QStringLiteral("x"), QStringLiteral("2"), 1.5),
                     full, emptyMode, QJsonObject{}}));
        f.load();
        const auto &rows = f.model.rows();
        QCOMPARE(rows.size(), 5);

        QCOMPARE(rows[0].method, QStringLiteral("item/tool/call"));
        QCOMPARE(rows[0].statusText(), QStringLiteral("Needs support"));
        QCOMPARE(rows[0].observedText(), QStringLiteral("Observed: 5 \u00b7 Mode: standard"));
        QCOMPARE(rows[0].reason, QString());
        QCOMPARE(rows[0].shape, QStringLiteral("{\n}"));
        // Only an integer counts: a text "2" is handled, a fractional count is none.
        QCOMPARE(rows[1].statusText(), QStringLiteral("Handled by this build"));
        QCOMPARE(rows[1].observedText(), QStringLiteral("Observed: 0 \u00b7 Mode: standard"));
        QCOMPARE(rows[2].observedText(), QStringLiteral("Observed: 3 \u00b7 Mode: plan"));
        QCOMPARE(rows[2].reason, QStringLiteral("A client could not show this request."));
        QCOMPARE(rows[2].shape, QStringLiteral("{\n    \"a\": [\n    ],\n    \"b\": \"string\"\n}"));
        QCOMPARE(rows[3].mode, QStringLiteral("standard"));
        QCOMPARE(rows[4].method, QString());
        QCOMPARE(f.model.index(0).data(RequestLogModel::NeedsSupportRole).toBool(), true);
        QCOMPARE(f.model.index(1).data(RequestLogModel::NeedsSupportRole).toBool(), false);
        QCOMPARE(f.model.clientBuildLine(), "Client build " + clientBuild());
    }

    void anEmptyLogSaysSoUnlessTheBridgeCannotWriteIt()
    {
        Fixture f;
        f.serve(health(QStringLiteral("23")), QJsonObject{});
        f.load();
        QCOMPARE(f.model.rowCount(), 0);
        QVERIFY(f.model.message().isEmpty());
        QVERIFY(f.model.showsEmptyNote());

        f.serve(health(QStringLiteral("23")), log({}, QStringLiteral("The log file is read-only.")));
        f.load();
        QCOMPARE(f.model.message(), QStringLiteral("The log file is read-only."));
        QVERIFY(!f.model.showsEmptyNote());
    }

    // A reload changes the rows where they differ and adds or drops only the tail: no reset.
    void aReloadChangesRowsInPlace()
    {
        Fixture f;
        const auto a = row(QStringLiteral("a"), 0, 1);
        const auto b = row(QStringLiteral("b"), 0, 1);
        f.serve(health(QStringLiteral("23")), log({a, b}));
        f.load();
        QSignalSpy resets(&f.model, &QAbstractItemModel::modelReset);
        QSignalSpy changed(&f.model, &QAbstractItemModel::dataChanged);
        QSignalSpy inserted(&f.model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&f.model, &QAbstractItemModel::rowsRemoved);

        f.serve(health(QStringLiteral("23")), log({a, row(QStringLiteral("b"), 1, 2), row(QStringLiteral("c"), 0, 1)}));
        f.load();
        QCOMPARE(changed.size(), 1);
        QCOMPARE(changed.first().first().toModelIndex().row(), 1);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(inserted.first().at(1).toInt(), 2);
        QCOMPARE(f.model.rows()[1].statusText(), QStringLiteral("Needs support"));

        f.serve(health(QStringLiteral("23")), log({a}));
        f.load();
        QCOMPARE(removed.size(), 1);
        QCOMPARE(f.model.rowCount(), 1);
        QCOMPARE(resets.size(), 0);
    }

    // A failed request, or a bridge grown older, leaves the rows of the last load on screen.
    void failuresKeepTheRows()
    {
        Fixture f;
        f.serve(health(QStringLiteral("23")), log({row(QStringLiteral("a"), 0, 1)}));
        f.load();

        f.bridge.route("GET", logPath, FakeBridge::Reply::error(500, QStringLiteral("The log could not be read.")));
        f.load();
        QCOMPARE(f.model.message(), QStringLiteral("The log could not be read."));
        QCOMPARE(f.model.rowCount(), 1);

        f.bridge.route("GET", QStringLiteral("/health"), FakeBridge::Reply::error(503, QStringLiteral("Bridge busy.")));
        f.load();
        QCOMPARE(f.model.message(), QStringLiteral("Bridge busy."));
        QCOMPARE(f.model.rowCount(), 1);

        f.serve(health(QStringLiteral("22")));
        f.load();
        QCOMPARE(f.model.message(), RequestLogModel::olderBridgeMessage);
        QCOMPARE(f.model.rowCount(), 1);
    }

    // The screen shows "Loading…" while a load runs, and a new load clears the last message.
    void aLoadInProgressShows()
    {
        Fixture f;
        f.serve(health(QStringLiteral("22")));
        f.load();
        QVERIFY(!f.model.message().isEmpty());
        FakeBridge::Reply held = FakeBridge::Reply::json(health(QStringLiteral("23")));
        held.hold = true;
        f.bridge.route("GET", QStringLiteral("/health"), held);
        auto outcome = startTask(f.model.load());
        QVERIFY(f.model.loading());
        QVERIFY(f.model.message().isEmpty());
        QVERIFY(!f.model.showsEmptyNote());
        QTRY_COMPARE(f.bridge.heldCount(), 1);
        f.bridge.release();
        QTRY_VERIFY(outcome->finished);
        QVERIFY(!f.model.loading());
        QVERIFY(f.model.showsEmptyNote());
    }
};

QUILLMAR_TEST(RequestLogModelTest)
#include "RequestLogModelTest.moc"
