#include "Core/RowListModel.h"

#include "TestRegistry.h"

#include <QAbstractItemModelTester>
#include <QPersistentModelIndex>
#include <QTest>

namespace {
// "a" is a row keyed "a"; "a=2" is the same row with another value.
struct Row
{
    QString key;
    QString value;
    bool operator==(const Row &) const = default;
};

QList<Row> parse(const QStringList &texts)
{
    QList<Row> rows;
    for (const auto &text : texts) {
        const auto parts = text.split(QLatin1Char('='));
        rows.append({parts.at(0), parts.value(1)});
    }
    return rows;
}

QString text(const Row &row)
{
    return row.key + QLatin1Char('=') + row.value;
}

class Rows : public RowListModel<Row>
{
public:
    using RowListModel::RowListModel;

    QVariant data(const QModelIndex &index, int role) const override
    {
        return role == Qt::DisplayRole ? QVariant(at(index.row()).key) : QVariant();
    }
    void sync(const QStringList &texts)
    {
        syncRows(parse(texts), [](const Row &row) { return row.key; });
    }
    void take(const QStringList &texts) { replaceRows(parse(texts)); }
    QStringList texts() const
    {
        QStringList result;
        for (const auto &row : rowValues())
            result.append(text(row));
        return result;
    }
};
} // namespace

class RowListModelTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void syncingSignalsOnlyTheRowsThatDiffer_data()
    {
        QTest::addColumn<QStringList>("before");
        QTest::addColumn<QStringList>("after");
        QTest::addColumn<QStringList>("expected");

        QTest::newRow("same list") << QStringList{"a", "b"} << QStringList{"a", "b"} << QStringList{};
        QTest::newRow("inserted between")
            << QStringList{"a", "c"} << QStringList{"a", "b", "c"} << QStringList{"inserted 1"};
        QTest::newRow("removed") << QStringList{"a", "b", "c"} << QStringList{"a", "c"} << QStringList{"removed 1"};
        QTest::newRow("value changed") << QStringList{"a", "b"} << QStringList{"a", "b=2"} << QStringList{"changed 1"};
        QTest::newRow("last moved first")
            << QStringList{"a", "b", "c"} << QStringList{"c", "a", "b"} << QStringList{"moved 2 to 0"};
        QTest::newRow("moved and changed")
            << QStringList{"a", "b"} << QStringList{"b=2", "a"} << QStringList{"moved 1 to 0", "changed 0"};
        QTest::newRow("everything at once")
            << QStringList{"a", "b", "c", "d"} << QStringList{"d", "x", "b=2"}
            << QStringList{"removed 2", "removed 0", "moved 1 to 0", "inserted 1", "changed 2"};
        QTest::newRow("a key listed twice is one row, the first")
            << QStringList{"a"} << QStringList{"a", "b", "a=2", "b=3"} << QStringList{"inserted 1"};
    }

    void syncingSignalsOnlyTheRowsThatDiffer()
    {
        QFETCH(QStringList, before);
        QFETCH(QStringList, after);
        QFETCH(QStringList, expected);

        Rows model;
        model.sync(before);
        QAbstractItemModelTester tester(&model, QAbstractItemModelTester::FailureReportingMode::QtTest);
        QStringList fired;
        connect(&model, &QAbstractItemModel::rowsInserted, this,
                [&](const QModelIndex &, int first) { fired.append(QStringLiteral("inserted %1").arg(first)); });
        connect(&model, &QAbstractItemModel::rowsRemoved, this,
                [&](const QModelIndex &, int first) { fired.append(QStringLiteral("removed %1").arg(first)); });
        connect(&model, &QAbstractItemModel::rowsMoved, this,
                [&](const QModelIndex &, int first, int, const QModelIndex &, int to) {
                    fired.append(QStringLiteral("moved %1 to %2").arg(first).arg(to));
                });
        connect(&model, &QAbstractItemModel::dataChanged, this, [&](const QModelIndex &from, const QModelIndex &to) {
            QCOMPARE(from, to);
            fired.append(QStringLiteral("changed %1").arg(from.row()));
        });
        connect(&model, &QAbstractItemModel::modelReset, this, [&] { fired.append(QStringLiteral("reset")); });

        model.sync(after);
        QCOMPARE(fired, expected);
        QStringList wanted;
        for (const auto &row : parse(after)) {
            if (std::none_of(wanted.cbegin(), wanted.cend(),
                             [&](const QString &each) { return each.section(QLatin1Char('='), 0, 0) == row.key; }))
                wanted.append(text(row));
        }
        QCOMPARE(model.texts(), wanted);
    }

    // A view that holds an index to a row that moved finds it at its new place.
    void aMovedRowKeepsItsIndex()
    {
        Rows model;
        model.sync({"a", "b", "c"});
        const QPersistentModelIndex c = model.index(2);
        model.sync({"c", "a", "b=2"});
        QCOMPARE(c.row(), 0);
        QCOMPARE(c.data().toString(), QStringLiteral("c"));
    }

    // Rows taken by position may hold a key twice; a keyed sync leaves one.
    void syncingAfterRowsTakenByPosition()
    {
        Rows model;
        model.take({"a", "a", "b"});
        model.sync({"b", "a"});
        QCOMPARE(model.texts(), (QStringList{"b=", "a="}));
    }
};

QUILLMAR_TEST(RowListModelTest)
#include "RowListModelTest.moc"
