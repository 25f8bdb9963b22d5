#include "BridgeClient/Project.h"

#include <QJsonArray>
#include <QJsonDocument>

namespace {
// Absent or null reads as absent; any other non-string fails the record.
bool readOptional(const QJsonObject &object, QLatin1StringView key, std::optional<QString> &field)
{
    const auto value = object.value(key);
    if (value.isString()) {
        field = value.toString();
        return true;
    }
    return value.isNull() || value.isUndefined();
}
} // namespace

QJsonObject Project::toJson() const
{
    QJsonObject object{{QStringLiteral("id"), id},
                       {QStringLiteral("name"), name},
                       {QStringLiteral("path"), path},
                       {QStringLiteral("kind"), kind}};
    if (originBridgeID)
        object.insert(QStringLiteral("originBridgeID"), *originBridgeID);
    if (group)
        object.insert(QStringLiteral("group"), *group);
    return object;
}

std::optional<Project> Project::fromJson(const QJsonValue &value)
{
    if (!value.isObject())
        return std::nullopt;
    const auto object = value.toObject();
    Project project;
    for (auto [key, field] :
         {std::pair{QLatin1StringView("id"), &project.id}, std::pair{QLatin1StringView("name"), &project.name},
          std::pair{QLatin1StringView("path"), &project.path}, std::pair{QLatin1StringView("kind"), &project.kind}}) {
        const auto element = object.value(key);
        if (!element.isString())
            return std::nullopt;
        *field = element.toString();
    }
    if (!readOptional(object, QLatin1StringView("originBridgeID"), project.originBridgeID) ||
        !readOptional(object, QLatin1StringView("group"), project.group))
        return std::nullopt;
    return project;
}

QByteArray Project::encodeList(const QList<Project> &projects)
{
    QJsonArray array;
    for (const auto &project : projects)
        array.append(project.toJson());
    return QJsonDocument(array).toJson(QJsonDocument::Compact);
}

std::optional<QList<Project>> Project::decodeList(const QByteArray &data)
{
    QJsonParseError error;
    const auto document = QJsonDocument::fromJson(data, &error);
    if (error.error != QJsonParseError::NoError || !document.isArray())
        return std::nullopt;
    QList<Project> projects;
    for (const auto &element : document.array()) {
        auto project = Project::fromJson(element);
        if (!project)
            return std::nullopt;
        projects.append(std::move(*project));
    }
    return projects;
}

size_t qHash(const Project &project, size_t seed)
{
    return qHashMulti(seed, project.id, project.name, project.path, project.kind, project.originBridgeID.has_value(),
                      project.originBridgeID.value_or(QString()), project.group.has_value(),
                      project.group.value_or(QString()));
}
