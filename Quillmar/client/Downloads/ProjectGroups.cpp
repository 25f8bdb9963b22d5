#include "Downloads/ProjectGroups.h"

#include "Core/LocalizedOrder.h"

#include <QHash>
#include <algorithm>

namespace {
const QString containerKind = QStringLiteral("desktop");
const QString otherTitle = QStringLiteral("Other project folders");
} // namespace

QStringList sortProjectGroups(QStringList titles)
{
    std::stable_sort(titles.begin(), titles.end(), [](const QString &a, const QString &b) {
        return a != otherTitle && (b == otherTitle || localizedStandardLess(a, b));
    });
    return titles;
}

QList<ProjectGroup> projectGroups(const QList<Project> &projects, const QString &volumeRoot)
{
    QList<Project> containers;
    std::copy_if(projects.cbegin(), projects.cend(), std::back_inserter(containers),
                 [](const Project &project) { return project.kind == containerKind; });

    QHash<QString, QList<Project>> groups;
    QStringList titles;
    for (const auto &project : projects) {
        QList<Project> candidates;
        for (const auto &container : std::as_const(containers)) {
            const bool claims = !volumeRoot.isEmpty() && container.path == volumeRoot
                                    ? false
                                    : project.path.startsWith(container.path + QLatin1Char('/'));
            if (container.id == project.id || claims)
                candidates.append(container);
        }
        std::stable_sort(candidates.begin(), candidates.end(), [](const Project &a, const Project &b) {
            if (a.path.size() != b.path.size())
                return a.path.size() > b.path.size();
            return localizedStandardLess(a.name, b.name);
        });
        const QString title = project.group          ? *project.group
                              : candidates.isEmpty() ? otherTitle
                                                     : candidates.first().name;
        if (!groups.contains(title))
            titles.append(title);
        groups[title].append(project);
    }

    QList<ProjectGroup> result;
    for (const auto &title : sortProjectGroups(titles)) {
        auto members = groups.value(title);
        std::stable_sort(members.begin(), members.end(),
                         [](const Project &a, const Project &b) { return localizedStandardLess(a.name, b.name); });
        result.append({title, members});
    }
    return result;
}
