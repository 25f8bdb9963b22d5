#include "CloudRelay/CloudRecord.h"

CloudAsset CloudAsset::file(const QString &path)
{
    CloudAsset asset;
    asset.m_filePath = path;
    return asset;
}

CloudAsset CloudAsset::fetched(qint64 size, std::optional<QByteArray> bytes)
{
    CloudAsset asset;
    asset.m_size = size;
    asset.m_bytes = std::move(bytes);
    return asset;
}

CloudRecord::CloudRecord(QString recordType, CloudRecordID recordID)
    : m_type(std::move(recordType)), m_id(std::move(recordID))
{}

std::optional<CloudValue> CloudRecord::value(const QString &key) const
{
    const auto found = m_fields.constFind(key);
    if (found == m_fields.constEnd())
        return std::nullopt;
    return *found;
}

namespace {
template <typename T> std::optional<T> typed(const std::optional<CloudValue> &value)
{
    if (!value || !std::holds_alternative<T>(*value))
        return std::nullopt;
    return std::get<T>(*value);
}
} // namespace

std::optional<QString> CloudRecord::string(const QString &key) const
{
    return typed<QString>(value(key));
}
std::optional<QDateTime> CloudRecord::date(const QString &key) const
{
    return typed<QDateTime>(value(key));
}
std::optional<qint64> CloudRecord::integer(const QString &key) const
{
    return typed<qint64>(value(key));
}
std::optional<CloudAsset> CloudRecord::asset(const QString &key) const
{
    return typed<CloudAsset>(value(key));
}

void CloudRecord::set(const QString &key, CloudValue value)
{
    // Stores keep dates to the millisecond in UTC; holding them so keeps a fetched record equal to a saved one.
    if (const auto *date = std::get_if<QDateTime>(&value))
        value = QDateTime::fromMSecsSinceEpoch(date->toMSecsSinceEpoch(), Qt::UTC);
    m_fields.insert(key, std::move(value));
    m_changed.insert(key);
}

void CloudRecord::remove(const QString &key)
{
    m_fields.remove(key);
    m_changed.insert(key);
}

void CloudRecord::markStored(QString changeTag, QDateTime modified)
{
    m_changeTag = std::move(changeTag);
    m_modified = QDateTime::fromMSecsSinceEpoch(modified.toMSecsSinceEpoch(), Qt::UTC);
    m_changed.clear();
}
