#pragma once

#include <QSqlDatabase>
#include <QSqlQuery>
#include <QString>

// Another connection to the settings file that makes SQLite refuse every change of the table, as a
// full disk would, until it is dropped.
class RefusingSettings
{
public:
    explicit RefusingSettings(const QString &path)
    {
        auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), name);
        db.setDatabaseName(path);
        db.open();
        for (const char *event : {"INSERT", "UPDATE", "DELETE"})
            run(QStringLiteral("CREATE TRIGGER refuse_%1 BEFORE %1 ON defaults BEGIN SELECT RAISE(ABORT, 'database or "
                               "disk is full'); END")
                    .arg(QLatin1String(event)));
    }
    ~RefusingSettings() { stop(); }

    void stop()
    {
        if (!QSqlDatabase::contains(name))
            return;
        for (const char *event : {"INSERT", "UPDATE", "DELETE"})
            run(QStringLiteral("DROP TRIGGER IF EXISTS refuse_%1").arg(QLatin1String(event)));
        QSqlDatabase::database(name).close();
        QSqlDatabase::removeDatabase(name);
    }

private:
    void run(const QString &statement)
    {
        QSqlQuery query(QSqlDatabase::database(name));
        if (!query.exec(statement))
            qFatal("%s", qPrintable(statement));
    }

    const QString name = QStringLiteral("refusing-writes");
};
