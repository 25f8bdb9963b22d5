#pragma once

#include <QByteArray>
#include <QHash>
#include <QJsonObject>
#include <QObject>
#include <QSqlDatabase>
#include <QStringList>
#include <QVariant>
#include <optional>

// The application's settings and caches: a typed key-value store over SQLite. Each value keeps its
// type, and a read of another type reads as missing. Every write is durable when the setter returns;
// another process of the application sees it on its next read.
//
// A write that the file refuses (a full disk, a folder that cannot be written) is kept in memory,
// reads back in this process, and is written again with every later write and when the store
// closes; until then writeError() holds the sentence the user reads.
class UserDefaults : public QObject
{
    Q_OBJECT
    Q_PROPERTY(QString writeError READ writeError NOTIFY writeErrorChanged)

public:
    enum class Type
    {
        Bool = 1,
        Integer,
        Double,
        String,
        Data,
        StringList,
        Dictionary
    };

    // The store under $XDG_CONFIG_HOME/Quillmar/.
    static UserDefaults &standard();
    // Reopens the standard store at the current configuration folder (tests change HOME between runs).
    static void resetStandard();

    explicit UserDefaults(const QString &filePath, QObject *parent = nullptr);
    ~UserDefaults() override;

    QString filePath() const { return m_filePath; }

    std::optional<bool> boolValue(const QString &key) const;
    std::optional<qint64> integer(const QString &key) const;
    std::optional<double> doubleValue(const QString &key) const;
    std::optional<QString> string(const QString &key) const;
    std::optional<QByteArray> data(const QString &key) const;
    std::optional<QStringList> stringList(const QString &key) const;
    std::optional<QJsonObject> dictionary(const QString &key) const;
    std::optional<Type> typeOf(const QString &key) const;
    bool contains(const QString &key) const { return typeOf(key).has_value(); }
    QStringList keys() const;

    // Missing or of another type: false, as a Boolean default reads.
    bool boolFor(const QString &key) const { return boolValue(key).value_or(false); }

    void setBool(const QString &key, bool value);
    void setInteger(const QString &key, qint64 value);
    void setDouble(const QString &key, double value);
    void setString(const QString &key, const QString &value);
    void setData(const QString &key, const QByteArray &value);
    void setStringList(const QString &key, const QStringList &value);
    void setDictionary(const QString &key, const QJsonObject &value);
    void remove(const QString &key);
    // Copies the value with its type; false when there is none or it is not yet on disk.
    bool copyValue(const QString &from, const QString &to);

    // Empty while every write is on disk.
    const QString &writeError() const { return m_writeError; }
    // Writes again what could not be written; true when nothing is left in memory only.
    bool saveUnsaved();

Q_SIGNALS:
    void changed(const QString &key);
    void writeErrorChanged();

private:
    struct Entry
    {
        Type type;
        QVariant value;
    };

    // A value as it waits to be written; no entry: a removal.
    struct Unsaved
    {
        std::optional<Entry> entry;
        QByteArray encoded;
    };

    void open();
    void refreshIfChangedElsewhere() const;
    void load() const;
    std::optional<QVariant> read(const QString &key, Type type) const;
    void write(const QString &key, Type type, const QVariant &value, const QByteArray &encoded);
    // Stores the change in memory at once and on disk as soon as the file takes it.
    void change(const QString &key, Unsaved unsaved);
    // The SQLite error, or nothing when the change is on disk.
    std::optional<QString> persist(const QString &key, const Unsaved &unsaved);
    // The SQLite error of the last failed write; nothing once every change is on disk.
    void setWriteError(const std::optional<QString> &failure);

    QString m_filePath;
    QString m_connectionName;
    mutable QHash<QString, Entry> m_cache;
    mutable qint64 m_dataVersion = -1;
    QHash<QString, Unsaved> m_unsaved;
    QString m_writeError;
};
