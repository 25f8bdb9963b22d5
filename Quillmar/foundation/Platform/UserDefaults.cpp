#include "Platform/UserDefaults.h"

#include "Core/Json.h"
#include "Platform/AppPaths.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonArray>
#include <QJsonDocument>
#include <QSqlError>
#include <QSqlQuery>
#include <QUuid>
#include <QtDebug>
#include <memory>

namespace {
std::unique_ptr<UserDefaults> &standardInstance()
{
    static std::unique_ptr<UserDefaults> instance;
    return instance;
}

QString standardPath()
{
    return AppPaths::config() + QStringLiteral("/Quillmar/defaults.sqlite");
}

QByteArray encode(UserDefaults::Type type, const QVariant &value)
{
    switch (type) {
    case UserDefaults::Type::Bool:
        return value.toBool() ? "1" : "0";
    case UserDefaults::Type::Integer:
        return QByteArray::number(value.toLongLong());
    case UserDefaults::Type::Double:
        return QByteArray::number(value.toDouble(), 'g', 17);
    case UserDefaults::Type::String:
        return value.toString().toUtf8();
    case UserDefaults::Type::Data:
        return value.toByteArray();
    case UserDefaults::Type::StringList:
        return QJsonDocument(QJsonArray::fromStringList(value.toStringList())).toJson(QJsonDocument::Compact);
    case UserDefaults::Type::Dictionary:
        return compactJson(value.toJsonObject());
    }
    return {};
}

std::optional<QVariant> decode(UserDefaults::Type type, const QByteArray &bytes)
{
    bool ok = true;
    switch (type) {
    case UserDefaults::Type::Bool:
        return QVariant(bytes == "1");
    case UserDefaults::Type::Integer: {
        const auto value = bytes.toLongLong(&ok);
        return ok ? std::optional(QVariant(value)) : std::nullopt;
    }
    case UserDefaults::Type::Double: {
        const auto value = bytes.toDouble(&ok);
        return ok ? std::optional(QVariant(value)) : std::nullopt;
    }
    case UserDefaults::Type::String:
        return QVariant(QString::fromUtf8(bytes));
    case UserDefaults::Type::Data:
        return QVariant(bytes);
    case UserDefaults::Type::StringList: {
        QStringList list;
        for (const auto &element : QJsonDocument::fromJson(bytes).array())
            list.append(element.toString());
        return QVariant(list);
    }
    case UserDefaults::Type::Dictionary:
        return QVariant(parseJsonObject(bytes));
    }
    return std::nullopt;
}
} // namespace

UserDefaults &UserDefaults::standard()
{
    auto &instance = standardInstance();
    if (!instance) {
        instance = std::make_unique<UserDefaults>(standardPath());
        // Close the database while the application, and Qt SQL's own statics, still exist.
        static bool routineAdded = false;
        if (QCoreApplication::instance() && !std::exchange(routineAdded, true))
            qAddPostRoutine(&UserDefaults::resetStandard);
    }
    return *instance;
}

void UserDefaults::resetStandard()
{
    standardInstance().reset();
}

UserDefaults::UserDefaults(const QString &filePath, QObject *parent)
    : QObject(parent), m_filePath(filePath),
      m_connectionName(QStringLiteral("defaults-") + QUuid::createUuid().toString(QUuid::WithoutBraces))
{
    open();
}

UserDefaults::~UserDefaults()
{
    // A last attempt for what could not be written before; what still fails is gone with the process.
    saveUnsaved();
    QSqlDatabase::database(m_connectionName, false).close();
    QSqlDatabase::removeDatabase(m_connectionName);
}

void UserDefaults::open()
{
    AppPaths::makePrivateFolder(QFileInfo(m_filePath).absolutePath());
    if (!QFile::exists(m_filePath)) {
        QFile file(m_filePath);
        if (file.open(QIODevice::WriteOnly))
            file.close();
    }
    QFile::setPermissions(m_filePath, QFileDevice::ReadOwner | QFileDevice::WriteOwner);

    auto db = QSqlDatabase::addDatabase(QStringLiteral("QSQLITE"), m_connectionName);
    db.setDatabaseName(m_filePath);
    db.setConnectOptions(QStringLiteral("QSQLITE_BUSY_TIMEOUT=5000"));
    if (!db.open()) {
        setWriteError(db.lastError().text());
        return;
    }
    QSqlQuery query(db);
    query.exec(QStringLiteral("PRAGMA journal_mode=WAL"));
    // FULL makes every committed write durable when the setter returns.
    query.exec(QStringLiteral("PRAGMA synchronous=FULL"));
    query.exec(QStringLiteral(
        "CREATE TABLE IF NOT EXISTS defaults (key TEXT PRIMARY KEY, type INTEGER NOT NULL, value BLOB NOT NULL)"));
    load();
}

void UserDefaults::load() const
{
    m_cache.clear();
    auto db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (query.exec(QStringLiteral("PRAGMA data_version")) && query.next())
        m_dataVersion = query.value(0).toLongLong();
    if (!query.exec(QStringLiteral("SELECT key, type, value FROM defaults")))
        return;
    while (query.next()) {
        const int rawType = query.value(1).toInt();
        if (rawType < int(Type::Bool) || rawType > int(Type::Dictionary))
            continue;
        const auto type = Type(rawType);
        if (auto value = decode(type, query.value(2).toByteArray()))
            m_cache.insert(query.value(0).toString(), Entry{type, *value});
    }
    // What this process changed and could not write yet still counts over what the file holds.
    for (auto it = m_unsaved.constBegin(); it != m_unsaved.constEnd(); ++it) {
        if (it->entry)
            m_cache.insert(it.key(), *it->entry);
        else
            m_cache.remove(it.key());
    }
}

void UserDefaults::refreshIfChangedElsewhere() const
{
    // data_version changes only when another connection commits, so our own writes cost no reload.
    auto db = QSqlDatabase::database(m_connectionName, false);
    QSqlQuery query(db);
    query.setForwardOnly(true);
    if (query.exec(QStringLiteral("PRAGMA data_version")) && query.next()) {
        if (query.value(0).toLongLong() != m_dataVersion)
            load();
    }
}

std::optional<QVariant> UserDefaults::read(const QString &key, Type type) const
{
    refreshIfChangedElsewhere();
    const auto found = m_cache.constFind(key);
    if (found == m_cache.constEnd() || found->type != type)
        return std::nullopt;
    return found->value;
}

std::optional<UserDefaults::Type> UserDefaults::typeOf(const QString &key) const
{
    refreshIfChangedElsewhere();
    const auto found = m_cache.constFind(key);
    if (found == m_cache.constEnd())
        return std::nullopt;
    return found->type;
}

QStringList UserDefaults::keys() const
{
    refreshIfChangedElsewhere();
    return m_cache.keys();
}

std::optional<bool> UserDefaults::boolValue(const QString &key) const
{
    const auto value = read(key, Type::Bool);
    return value ? std::optional(value->toBool()) : std::nullopt;
}

std::optional<qint64> UserDefaults::integer(const QString &key) const
{
    const auto value = read(key, Type::Integer);
    return value ? std::optional(value->toLongLong()) : std::nullopt;
}

std::optional<double> UserDefaults::doubleValue(const QString &key) const
{
    const auto value = read(key, Type::Double);
    return value ? std::optional(value->toDouble()) : std::nullopt;
}

std::optional<QString> UserDefaults::string(const QString &key) const
{
    const auto value = read(key, Type::String);
    return value ? std::optional(value->toString()) : std::nullopt;
}

std::optional<QByteArray> UserDefaults::data(const QString &key) const
{
    const auto value = read(key, Type::Data);
    return value ? std::optional(value->toByteArray()) : std::nullopt;
}

std::optional<QStringList> UserDefaults::stringList(const QString &key) const
{
    const auto value = read(key, Type::StringList);
    return value ? std::optional(value->toStringList()) : std::nullopt;
}

std::optional<QJsonObject> UserDefaults::dictionary(const QString &key) const
{
    const auto value = read(key, Type::Dictionary);
    return value ? std::optional(value->toJsonObject()) : std::nullopt;
}

void UserDefaults::write(const QString &key, Type type, const QVariant &value, const QByteArray &encoded)
{
    refreshIfChangedElsewhere();
    const auto existing = m_cache.constFind(key);
    if (existing != m_cache.constEnd() && existing->type == type && existing->value == value)
        return;
    change(key, Unsaved{Entry{type, value}, encoded});
}

void UserDefaults::change(const QString &key, Unsaved unsaved)
{
    if (unsaved.entry)
        m_cache.insert(key, *unsaved.entry);
    else
        m_cache.remove(key);
    m_unsaved.insert(key, std::move(unsaved));
    saveUnsaved();
    Q_EMIT changed(key);
}

std::optional<QString> UserDefaults::persist(const QString &key, const Unsaved &unsaved)
{
    auto db = QSqlDatabase::database(m_connectionName, false);
    if (!db.isOpen())
        return db.lastError().text();
    QSqlQuery query(db);
    if (unsaved.entry) {
        query.prepare(QStringLiteral("INSERT OR REPLACE INTO defaults (key, type, value) VALUES (?, ?, ?)"));
        query.addBindValue(key);
        query.addBindValue(int(unsaved.entry->type));
        query.addBindValue(unsaved.encoded);
    } else {
        query.prepare(QStringLiteral("DELETE FROM defaults WHERE key = ?"));
        query.addBindValue(key);
    }
    if (!query.exec())
        return query.lastError().text();
    return std::nullopt;
}

bool UserDefaults::saveUnsaved()
{
    for (auto it = m_unsaved.begin(); it != m_unsaved.end();) {
        if (const auto failure = persist(it.key(), *it)) {
            setWriteError(*failure);
            return false;
        }
        it = m_unsaved.erase(it);
    }
    setWriteError(std::nullopt);
    return true;
}

void UserDefaults::setWriteError(const std::optional<QString> &failure)
{
    const QString sentence =
        !failure
            ? QString()
            : QStringLiteral("Quillmar could not save its settings in %1 (%2). Changes made now are kept while "
                             "Quillmar runs and saved as soon as the file can be written: free some disk space, or "
                             "make sure you can write to that folder.")
                  .arg(QDir::toNativeSeparators(m_filePath), failure->trimmed());
    if (sentence == m_writeError)
        return;
    if (!sentence.isEmpty())
        qWarning().noquote() << sentence;
    m_writeError = sentence;
    Q_EMIT writeErrorChanged();
}

void UserDefaults::setBool(const QString &key, bool value)
{
    write(key, Type::Bool, value, encode(Type::Bool, value));
}

void UserDefaults::setInteger(const QString &key, qint64 value)
{
    write(key, Type::Integer, value, encode(Type::Integer, value));
}

void UserDefaults::setDouble(const QString &key, double value)
{
    write(key, Type::Double, value, encode(Type::Double, value));
}

void UserDefaults::setString(const QString &key, const QString &value)
{
    write(key, Type::String, value, encode(Type::String, value));
}

void UserDefaults::setData(const QString &key, const QByteArray &value)
{
    write(key, Type::Data, value, value);
}

void UserDefaults::setStringList(const QString &key, const QStringList &value)
{
    write(key, Type::StringList, value, encode(Type::StringList, value));
}

void UserDefaults::setDictionary(const QString &key, const QJsonObject &value)
{
    write(key, Type::Dictionary, value, encode(Type::Dictionary, value));
}

void UserDefaults::remove(const QString &key)
{
    refreshIfChangedElsewhere();
    if (!m_cache.contains(key))
        return;
    change(key, Unsaved{});
}

bool UserDefaults::copyValue(const QString &from, const QString &to)
{
    refreshIfChangedElsewhere();
    const auto found = m_cache.constFind(from);
    if (found == m_cache.constEnd())
        return false;
    const Entry entry = *found;
    write(to, entry.type, entry.value, encode(entry.type, entry.value));
    return !m_unsaved.contains(to);
}
