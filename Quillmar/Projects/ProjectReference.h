#pragma once

#include <QList>
#include <QString>
#include <optional>

class QUrl;

// The content of a project link "quillmar://project?bridge=<bridge id>&id=<project id>".
struct ProjectReference
{
    // Identity of the bridge that hosts the project, a lower-case UUID.
    QString bridge;
    QString project;

    // The reference of a project link, or nothing when the URL is not one.
    static std::optional<ProjectReference> fromUrl(const QUrl &url);
    // The valid project links in a text, in order of first appearance, without duplicates.
    static QList<ProjectReference> findLinks(const QString &text);

    bool operator==(const ProjectReference &) const = default;
};
