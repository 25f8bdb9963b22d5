#include "Projects/ProjectReference.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>
#include <QUuid>

namespace {
constexpr qsizetype maximumProjectBytes = 4096;

bool hasControlCharacter(const QString &text)
{
    for (const auto character : text) {
        if (character.category() == QChar::Other_Control)
            return true;
    }
    return false;
}
} // namespace

std::optional<ProjectReference> ProjectReference::fromUrl(const QUrl &url)
{
    if (!url.isValid() || url.scheme() != QLatin1String("quillmar") || url.host() != QLatin1String("project"))
        return std::nullopt;
    const auto path = url.path();
    if (!(path.isEmpty() || path == QLatin1String("/")))
        return std::nullopt;
    if (!url.userName().isEmpty() || !url.password().isEmpty() || url.port() != -1 || url.hasFragment())
        return std::nullopt;

    const auto items = QUrlQuery(url).queryItems(QUrl::FullyDecoded);
    if (items.size() != 2)
        return std::nullopt;
    std::optional<QString> bridge, project;
    for (const auto &[name, value] : items) {
        if (name == QLatin1String("bridge") && !bridge)
            bridge = value;
        else if (name == QLatin1String("id") && !project)
            project = value;
        else
            return std::nullopt;
    }
    if (!bridge || !project)
        return std::nullopt;

    const auto uuid = QUuid::fromString(*bridge);
    if (uuid.isNull() || bridge->size() != 36)
        return std::nullopt;
    const auto projectBytes = project->toUtf8().size();
    if (projectBytes < 1 || projectBytes > maximumProjectBytes || hasControlCharacter(*project))
        return std::nullopt;
    return ProjectReference{uuid.toString(QUuid::WithoutBraces).toLower(), *project};
}

QList<ProjectReference> ProjectReference::findLinks(const QString &text)
{
    // A link runs from its scheme up to the first white space, angle bracket, double quote or backquote.
    static const QRegularExpression pattern(QStringLiteral("quillmar://project\\?[^\\s<>\"`]*"));
    QList<ProjectReference> links;
    auto matches = pattern.globalMatch(text);
    while (matches.hasNext()) {
        auto candidate = matches.next().captured(0);
        const auto trimmable = [](QChar character) {
            return character == QLatin1Char(')') || character == QLatin1Char('.') || character == QLatin1Char(',') ||
                   character == QLatin1Char(']');
        };
        while (!candidate.isEmpty() && trimmable(candidate.back()))
            candidate.chop(1);
        while (!candidate.isEmpty() && trimmable(candidate.front()))
            candidate.remove(0, 1);
        const auto reference = fromUrl(QUrl(candidate, QUrl::StrictMode));
        if (reference && !links.contains(*reference))
            links.append(*reference);
    }
    return links;
}
