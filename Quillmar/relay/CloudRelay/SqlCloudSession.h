#pragma once

#include <QList>
#include <QString>
#include <QVariant>

// One blocking connection to a SQL database that holds relay records, used only on its store's worker
// thread. Statements are written once for every backend: "?" marks a parameter, in the order the
// parameters are given, and "{now}" the database's clock in milliseconds since the epoch. Values are
// qint64, QString, QByteArray or null.
class SqlCloudSession
{
public:
    enum class Transaction
    {
        Read,
        Write
    };
    using Row = QVariantList;

    virtual ~SqlCloudSession() = default;

    // Throws QuillmarError with the database's own description.
    virtual QList<Row> exec(const QString &statement, const QVariantList &parameters = {}) = 0;
    // A read transaction sees one consistent snapshot; a write transaction takes the write lock its
    // backend needs up front, so that writers queue instead of failing.
    virtual void begin(Transaction kind) = 0;
    virtual void commit() = 0;
    virtual void rollback() noexcept = 0;
};
