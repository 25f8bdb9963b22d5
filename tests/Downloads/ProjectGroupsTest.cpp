#include "Downloads/ProjectGroups.h"

#include "TestRegistry.h"

#include <QTest>

namespace {
Project folder(const QString &name, const QString &path, std::optional<QString> group = std::nullopt)
{
    return {name, name, path, QStringLiteral("folder"), std::nullopt, group};
}

Project desktop(const QString &name, const QString &path, std::optional<QString> group = std::nullopt)
{
    return {name, name, path, QStringLiteral("desktop"), std::nullopt, group};
}

// "Title: a, b | Title: c"
QString shape(const QList<ProjectGroup> &groups)
{
    QStringList parts;
    for (const auto &group : groups) {
        QStringList names;
        for (const auto &project : group.projects)
            names.append(project.id);
        parts.append(group.name + QStringLiteral(": ") + names.join(QStringLiteral(", ")));
    }
    return parts.join(QStringLiteral(" | "));
}
} // namespace

using Projects = QList<Project>;

class ProjectGroupsTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void projectsAreGrouped_data()
    {
        QTest::addColumn<Projects>("projects");
        QTest::addColumn<QString>("root");
        QTest::addColumn<QString>("groups");

        QTest::newRow("no projects") << Projects{} << QString() << QString();
        QTest::newRow("innermost desktop project claims the folder")
            << Projects{desktop("A", "/a"), desktop("B", "/a/b"), folder("c", "/a/b/c"), folder("x", "/a/x")}
            << QString() << "A: A, x | B: B, c";
        QTest::newRow("the separator and letter case are required")
            << Projects{desktop("A", "/a"), folder("ab", "/ab"), folder("Ax", "/A/x")} << QString()
            << "A: A | Other project folders: ab, Ax";
        QTest::newRow("the volume root claims nothing")
            << Projects{desktop("Vol", "/Volumes/P"), folder("f", "/Volumes/P/f")} << "/Volumes/P"
            << "Vol: Vol | Other project folders: f";
        QTest::newRow("a group of its own wins over the folder")
            << Projects{desktop("A", "/a", QStringLiteral("Apps")), folder("in", "/a/in", QStringLiteral("Tools")),
                        folder("plain", "/a/plain")}
            << QString() << "A: plain | Apps: A | Tools: in";
        QTest::newRow("the fallback title as a group stays last")
            << Projects{folder("z", "/z", QStringLiteral("Other project folders")), folder("y", "/y"),
                        folder("b", "/b", QStringLiteral("Zeta"))}
            << QString() << "Zeta: b | Other project folders: y, z";
        QTest::newRow("numbers by value, case ignored")
            << Projects{folder("1", "/1", QStringLiteral("Project 10")), folder("2", "/2", QStringLiteral("Project 2")),
                        folder("3", "/3", QStringLiteral("Beta")), folder("4", "/4", QStringLiteral("alpha"))}
            << QString() << "alpha: 4 | Beta: 3 | Project 2: 2 | Project 10: 1";
        QTest::newRow("an empty group is a title of its own")
            << Projects{folder("e", "/e", QString()), folder("o", "/o")} << QString()
            << ": e | Other project folders: o";
        QTest::newRow("two desktop projects of one name share a group")
            << Projects{desktop("Same", "/s1"), desktop("Same", "/s2"), folder("in", "/s2/in")} << QString()
            << "Same: in, Same, Same";
    }

    void projectsAreGrouped()
    {
        QFETCH(Projects, projects);
        QFETCH(QString, root);
        QFETCH(QString, groups);
        QCOMPARE(shape(projectGroups(projects, root)), groups);
    }

    void equalNamesKeepTheListOrder()
    {
        Project first{QStringLiteral("1"), QStringLiteral("Same"), QStringLiteral("/1"), QStringLiteral("folder"), {},
                      QStringLiteral("G")};
        Project second{QStringLiteral("2"), QStringLiteral("same"), QStringLiteral("/2"), QStringLiteral("folder"), {},
                       QStringLiteral("G")};
        Project third{QStringLiteral("3"), QStringLiteral("Same"), QStringLiteral("/3"), QStringLiteral("folder"), {},
                      QStringLiteral("G")};
        QCOMPARE(shape(projectGroups({first, second, third})), QStringLiteral("G: 1, 2, 3"));
        QCOMPARE(shape(projectGroups({third, second, first})), QStringLiteral("G: 3, 2, 1"));
    }
};

QUILLMAR_TEST(ProjectGroupsTest)
#include "ProjectGroupsTest.moc"
