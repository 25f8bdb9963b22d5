#pragma once

#include <QList>
#include <QString>
#include <QUrl>
#include <optional>

struct Project;

// The content of a project link "quillmar://project?bridge=<bridge id>&id=<project id>". Every value
// comes from make(), directly or through the parser, so every reference holds its invariants.
struct ProjectReference
{
    // Identity of the bridge that hosts the project, a lower-case UUID.
    QString bridge;
    // The project's id on that bridge: 1 to 4096 UTF-8 bytes, no control or format characters.
    QString project;

    // The reference of a bridge identity and a project id, or nothing when either is invalid.
    static std::optional<ProjectReference> make(const QString &bridge, const QString &project);
    // The link of a project as its machine shows it: its original bridge when it names one, else the
    // bridge of the client that lists it.
    static std::optional<ProjectReference> of(const Project &project, const QString &clientBridgeID);
    // The reference of a link given as its text, or nothing when it is not a well-formed project link.
    // Characters that may not stand in a URL are percent-encoded first, as the platform's parser does;
    // scheme and host are compared as written, without case folding.
    static std::optional<ProjectReference> fromUrl(const QString &url);
    // The valid project links in a text, in order of first appearance, without duplicates.
    static QList<ProjectReference> findLinks(const QString &text);

    // The link: "quillmar://project?bridge=…&id=…", every character but the unreserved ones encoded.
    QUrl url() const;
    // The link's text, as it is copied.
    QString link() const;

    bool operator==(const ProjectReference &) const = default;
};
