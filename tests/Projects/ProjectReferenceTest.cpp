#include "Projects/ProjectReference.h"

#include "TestRegistry.h"

#include <QTest>
#include <QUrl>

namespace {
const QString bridge = QStringLiteral("0f1e2d3c-4b5a-6978-8796-a5b4c3d2e1f0");
const QString other = QStringLiteral("5c1d2e3f-0000-4000-8000-000000000001");

QString projectLink(const QString &bridgeID, const QString &project)
{
    return QStringLiteral("quillmar://project?bridge=%1&id=%2").arg(bridgeID, project);
}

// Text of `count` repeats of one character.
QString repeated(const QString &character, int count)
{
    return character.repeated(count);
}

using References = QList<ProjectReference>;
} // namespace

Q_DECLARE_METATYPE(std::optional<QString>)
Q_DECLARE_METATYPE(References)

class ProjectReferenceTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    // The validating constructor: what a bridge identity and a project id may be.
    void makesOnlyValidReferences_data()
    {
        QTest::addColumn<QString>("bridge");
        QTest::addColumn<QString>("project");
        QTest::addColumn<bool>("valid");

        QTest::newRow("plain") << bridge << "p1" << true;
        QTest::newRow("an upper-case bridge") << bridge.toUpper() << "p1" << true;
        QTest::newRow("the nil UUID") << "00000000-0000-0000-0000-000000000000"
                                      << "p1" << true;
        QTest::newRow("a bridge in braces") << "{" + bridge + "}"
                                            << "p1" << false;
        QTest::newRow("a bridge without hyphens") << QString(bridge).remove('-') << "p1" << false;
        QTest::newRow("a profile name as bridge") << "studio"
                                                  << "p1" << false;
        QTest::newRow("an empty bridge") << ""
                                         << "p1" << false;
        QTest::newRow("a bridge with a trailing line feed") << bridge + "\n"
                                                            << "p1" << false;
        QTest::newRow("an empty project") << bridge << "" << false;
        QTest::newRow("4096 bytes") << bridge << repeated("a", 4096) << true;
        QTest::newRow("4097 bytes") << bridge << repeated("a", 4097) << false;
        QTest::newRow("2048 two-byte characters") << bridge << repeated(QStringLiteral("\u00e9"), 2048) << true;
        QTest::newRow("2049 two-byte characters") << bridge << repeated(QStringLiteral("\u00e9"), 2049) << false;
        QTest::newRow("1024 emoji of four bytes") << bridge << repeated(QString::fromUcs4(U"\U0001F600"), 1024) << true;
        QTest::newRow("a tab") << bridge << "a\tb" << false;
        QTest::newRow("a line feed") << bridge << "a\nb" << false;
        QTest::newRow("a null character") << bridge << QStringLiteral("a") + QChar(0) << false;
        QTest::newRow("a next-line control") << bridge << QStringLiteral("a\u0085b") << false;
        QTest::newRow("a zero-width joiner") << bridge << QStringLiteral("a\u200db") << false;
        QTest::newRow("a soft hyphen") << bridge << QStringLiteral("a\u00adb") << false;
        QTest::newRow("a byte-order mark") << bridge << QStringLiteral("\ufeffab") << false;
        QTest::newRow("a format character beyond the first plane")
            << bridge << QString::fromUcs4(U"a\U000E0001") << false;
        QTest::newRow("a lone surrogate") << bridge << QStringLiteral("a") + QChar(0xd800) << false;
        QTest::newRow("spaces and delimiters") << bridge << "My project & more = #1 ?%" << true;
        QTest::newRow("non-Latin letters") << bridge << QStringLiteral("\u30d7\u30ed\u30b8\u30a7\u30af\u30c8") << true;
    }

    void makesOnlyValidReferences()
    {
        QFETCH(QString, bridge);
        QFETCH(QString, project);
        QFETCH(bool, valid);
        const auto reference = ProjectReference::make(bridge, project);
        QCOMPARE(reference.has_value(), valid);
        if (!valid)
            return;
        QCOMPARE(reference->bridge, bridge.toLower());
        QCOMPARE(reference->project, project);
        // Every valid reference survives its own link.
        QCOMPARE(ProjectReference::fromUrl(reference->link()), reference);
        QCOMPARE(reference->url().toString(QUrl::FullyEncoded), reference->link());
    }

    void buildsTheLink_data()
    {
        QTest::addColumn<QString>("project");
        QTest::addColumn<QString>("encoded");
        QTest::newRow("plain") << "p1"
                               << "p1";
        QTest::newRow("a space and an ampersand") << "a b&c"
                                                  << "a%20b%26c";
        QTest::newRow("the query's own characters") << "=+/?#%"
                                                    << "%3D%2B%2F%3F%23%25";
        QTest::newRow("unreserved characters stay") << "A-z_0.9~"
                                                    << "A-z_0.9~";
        QTest::newRow("non-Latin letters as UTF-8") << QStringLiteral("caf\u00e9") << "caf%C3%A9";
    }

    void buildsTheLink()
    {
        QFETCH(QString, project);
        QFETCH(QString, encoded);
        const auto reference = ProjectReference::make(bridge.toUpper(), project);
        QVERIFY(reference);
        QCOMPARE(reference->link(), "quillmar://project?bridge=" + bridge + "&id=" + encoded);
    }

    void readsOnlyProjectLinks_data()
    {
        QTest::addColumn<QString>("url");
        QTest::addColumn<std::optional<QString>>("project");
        const std::optional<QString> none;

        QTest::newRow("a project link") << projectLink(bridge, "p1") << std::optional<QString>("p1");
        QTest::newRow("items in the other order")
            << "quillmar://project?id=p1&bridge=" + bridge << std::optional<QString>("p1");
        QTest::newRow("a slash path") << "quillmar://project/?bridge=" + bridge + "&id=p1"
                                      << std::optional<QString>("p1");
        QTest::newRow("an upper-case bridge") << projectLink(bridge.toUpper(), "p1") << std::optional<QString>("p1");
        QTest::newRow("an encoded item name")
            << "quillmar://project?bri%64ge=" + bridge + "&id=p1" << std::optional<QString>("p1");
        QTest::newRow("a plus stays a plus") << projectLink(bridge, "a+b") << std::optional<QString>("a+b");
        QTest::newRow("an encoded space")
            << projectLink(bridge, "My%20Project") << std::optional<QString>("My Project");
        QTest::newRow("a raw letter outside ASCII")
            << projectLink(bridge, QStringLiteral("caf\u00e9")) << std::optional<QString>(QStringLiteral("caf\u00e9"));
        QTest::newRow("a raw bar") << projectLink(bridge, "a|b") << std::optional<QString>("a|b");
        QTest::newRow("a percent sign that starts no escape")
            << projectLink(bridge, "50%") << std::optional<QString>("50%");
        QTest::newRow("an upper-case scheme") << "QUILLMAR://project?bridge=" + bridge + "&id=p1" << none;
        QTest::newRow("an upper-case host") << "quillmar://PROJECT?bridge=" + bridge + "&id=p1" << none;
        QTest::newRow("another scheme") << "https://project?bridge=" + bridge + "&id=p1" << none;
        QTest::newRow("another host") << "quillmar://chat?bridge=" + bridge + "&id=p1" << none;
        QTest::newRow("no authority") << "quillmar:project?bridge=" + bridge + "&id=p1" << none;
        QTest::newRow("a longer path") << "quillmar://project/x?bridge=" + bridge + "&id=p1" << none;
        QTest::newRow("a port") << "quillmar://project:8?bridge=" + bridge + "&id=p1" << none;
        QTest::newRow("a user") << "quillmar://me@project?bridge=" + bridge + "&id=p1" << none;
        QTest::newRow("a user and password") << "quillmar://me:pw@project?bridge=" + bridge + "&id=p1" << none;
        QTest::newRow("a fragment") << projectLink(bridge, "p1") + "#top" << none;
        QTest::newRow("an empty fragment") << projectLink(bridge, "p1") + "#" << none;
        QTest::newRow("no query") << "quillmar://project" << none;
        QTest::newRow("a third item") << projectLink(bridge, "p1") + "&x=1" << none;
        QTest::newRow("an empty third item") << projectLink(bridge, "p1") + "&" << none;
        QTest::newRow("a repeated bridge") << "quillmar://project?bridge=" + bridge + "&bridge=" + bridge << none;
        QTest::newRow("only one item") << "quillmar://project?bridge=" + bridge << none;
        QTest::newRow("an id without a value") << "quillmar://project?bridge=" + bridge + "&id" << none;
        QTest::newRow("an empty project") << projectLink(bridge, "") << none;
        QTest::newRow("a bridge that is not a UUID") << projectLink("studio", "p1") << none;
        QTest::newRow("an encoded line feed") << projectLink(bridge, "p%0A1") << none;
        QTest::newRow("an encoded zero-width joiner") << projectLink(bridge, "p%E2%80%8D1") << none;
        QTest::newRow("an encoded byte-order mark") << projectLink(bridge, "%EF%BB%BFp1") << none;
        QTest::newRow("bytes that are not UTF-8") << projectLink(bridge, "p%FF") << none;
        QTest::newRow("a project of 4096 bytes")
            << projectLink(bridge, repeated("a", 4096)) << std::optional<QString>(repeated("a", 4096));
        QTest::newRow("a project of 4097 bytes") << projectLink(bridge, repeated("a", 4097)) << none;
    }

    void readsOnlyProjectLinks()
    {
        QFETCH(QString, url);
        QFETCH(std::optional<QString>, project);
        const auto reference = ProjectReference::fromUrl(url);
        QCOMPARE(reference.has_value(), project.has_value());
        if (!project)
            return;
        QCOMPARE(reference->bridge, bridge);
        QCOMPARE(reference->project, *project);
    }

    void findsLinksInText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<References>("found");
        const auto first = projectLink(bridge, "p1");
        const auto second = projectLink(other, "p2");
        const References one{{bridge, "p1"}};
        const References both{{bridge, "p1"}, {other, "p2"}};

        QTest::newRow("none") << "No links here: quillmar://chat?x=1" << References{};
        QTest::newRow("no query") << "See quillmar://project for it" << References{};
        QTest::newRow("in parentheses before a full stop") << "Look at (" + first + ")." << one;
        QTest::newRow("closed by a bracket and a comma") << "[" + first + "], then" << one;
        QTest::newRow("in angle brackets, quotes and backquotes")
            << "<" + first + "> \"" + second + "\" `" + first + "`" << both;
        QTest::newRow("twice") << first + " and " + first << one;
        QTest::newRow("once in upper case") << projectLink(bridge.toUpper(), "p1") + " " + first << one;
        QTest::newRow("items in the other order") << first + " quillmar://project?id=p1&bridge=" + bridge << one;
        QTest::newRow("an encoded unreserved letter") << first + " " + projectLink(bridge, "p%31") << one;
        QTest::newRow("in order of first appearance")
            << second + "\n" + first + ", " + second << References{{other, "p2"}, {bridge, "p1"}};
        QTest::newRow("an invalid link among valid ones")
            << first + " " + projectLink("nope", "p3") + " " + second << both;
        QTest::newRow("a semicolon stays in the id") << first + "; then" << References{{bridge, "p1;"}};
        QTest::newRow("an upper-case scheme is not a link")
            << "QUILLMAR://project?bridge=" + bridge + "&id=p1" << References{};
        QTest::newRow("an upper-case host is not a link")
            << "quillmar://Project?bridge=" + bridge + "&id=p1" << References{};
        QTest::newRow("ended by a no-break space") << first + QStringLiteral("\u00a0next") << one;
        QTest::newRow("ended by a line separator") << first + QStringLiteral("\u2028next") << one;
        QTest::newRow("ended by an ideographic space") << first + QStringLiteral("\u3000next") << one;
        // Not white space: the character joins the id, and a format character makes it invalid.
        QTest::newRow("followed by a zero-width space") << first + QStringLiteral("\u200b next") << References{};
        QTest::newRow("followed by a zero-width joiner") << first + QStringLiteral("\u200d") << References{};
        QTest::newRow("followed by a letter outside ASCII")
            << first + QStringLiteral("\u00e9") << References{{bridge, QStringLiteral("p1\u00e9")}};
        QTest::newRow("a bar is encoded, not refused") << projectLink(bridge, "a|b") << References{{bridge, "a|b"}};
        QTest::newRow("4096 bytes") << "x " + projectLink(bridge, repeated("a", 4096)) + " y"
                                    << References{{bridge, repeated("a", 4096)}};
        QTest::newRow("4097 bytes") << "x " + projectLink(bridge, repeated("a", 4097)) + " y" << References{};
        QTest::newRow("a lone surrogate elsewhere in the text") << QString(QChar(0xdc00)) + " " + first << one;
    }

    void findsLinksInText()
    {
        QFETCH(QString, text);
        QFETCH(References, found);
        QCOMPARE(ProjectReference::findLinks(text), found);
    }
};

QUILLMAR_TEST(ProjectReferenceTest)
#include "ProjectReferenceTest.moc"
