#include "App/AboutCommands.h"
#include "App/AboutView.h"
#include "App/GuidePDF.h"
#include "App/PrivacyInformation.h"
#include "App/ProductInfo.h"
#include "App/SecretStoreDescription.h"
#include "App/UserGuideSection.h"
#include "App/UserGuideView.h"
#include "Kit/FormSection.h"
#include "Kit/Sheet.h"
#include "Platform/AppResources.h"
#include "TestRegistry.h"

#include <QAction>
#include <QDir>
#include <QFile>
#include <QLabel>
#include <QPdfBookmarkModel>
#include <QPdfDocument>
#include <QPdfPageNavigator>
#include <QPdfView>
#include <QPointer>
#include <QPushButton>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <QToolButton>
#include <QTreeView>

namespace {
const QString guideName = QStringLiteral("Quillmar-User-Guide.pdf");

QStringList labelTexts(const QWidget *root)
{
    QStringList texts;
    for (const auto *label : root->findChildren<QLabel *>())
        texts.append(label->text());
    return texts;
}

// Presses a sheet's "Done" and waits until the section has let the sheet go.
void pressDone(UserGuideSection &section)
{
    QPointer<Sheet> sheet = section.openSheet();
    QVERIFY(sheet);
    auto *done = sheet->findChild<QPushButton *>(QStringLiteral("doneButton"));
    QVERIFY(done);
    QTest::mouseClick(done, Qt::LeftButton);
    QTRY_VERIFY(!sheet);
}
} // namespace

class HelpScreensTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void init() { m_resources = std::make_unique<QTemporaryDir>(); }
    void cleanup() { AppResources::setSearchFolders(std::nullopt); }

    void versionLine_data()
    {
        QTest::addColumn<QString>("version");
        QTest::addColumn<QString>("build");
        QTest::addColumn<QString>("expected");
        QTest::newRow("both") << "1.4.0"
                              << "73" << QString::fromUtf8("Version 1.4.0 \u00B7 Build 73");
        QTest::newRow("no version") << ""
                                    << "73" << QString::fromUtf8("Version Unknown \u00B7 Build 73");
        QTest::newRow("no build") << "1.4.0"
                                  << "" << QString::fromUtf8("Version 1.4.0 \u00B7 Build Unknown");
        QTest::newRow("neither") << ""
                                 << "" << QString::fromUtf8("Version Unknown \u00B7 Build Unknown");
        QTest::newRow("blank counts as missing") << " "
                                                 << "\t" << QString::fromUtf8("Version Unknown \u00B7 Build Unknown");
    }

    void versionLine()
    {
        QFETCH(QString, version);
        QFETCH(QString, build);
        QFETCH(QString, expected);
        QCOMPARE(ProductInfo::versionLine(version, build), expected);
    }

    void aboutShowsTheRunningBuildSelectably()
    {
        AboutView about;
        auto *line = about.findChild<QLabel *>(QStringLiteral("versionLine"));
        QVERIFY(line);
        QCOMPARE(line->text(),
                 ProductInfo::versionLine(QStringLiteral(QUILLMAR_VERSION), QStringLiteral(QUILLMAR_BUILD_NUMBER)));
        QVERIFY(line->textInteractionFlags() & Qt::TextSelectableByMouse);
        QCOMPARE(line->textFormat(), Qt::PlainText);
    }

    // The image is compiled in; a rounded clip leaves the corners clear and the middle drawn.
    void brandMarkIsBundledAndRounded()
    {
        const QImage mark = AboutView::brandMark(112).toImage();
        QCOMPARE(mark.size(), QSize(112, 112));
        QCOMPARE(qAlpha(mark.pixel(0, 0)), 0);
        QCOMPARE(qAlpha(mark.pixel(111, 111)), 0);
        QCOMPARE(qAlpha(mark.pixel(56, 56)), 255);
    }

    // The About window's mail carries a subject; the privacy sheet's does not.
    void supportMailsDiffer()
    {
        QCOMPARE(ProductInfo::supportMail(true).toString(QUrl::FullyEncoded),
                 QStringLiteral("mailto:%1?subject=Quillmar%20Support").arg(ProductInfo::publisherSupportAddress()));
        QCOMPARE(ProductInfo::supportMail(false).toString(QUrl::FullyEncoded),
                 QStringLiteral("mailto:%1").arg(ProductInfo::publisherSupportAddress()));
        QVERIFY(ProductInfo::publisherSite().toString().endsWith(QLatin1Char('/')));
        QCOMPARE(ProductInfo::publisherPrivacyPage(), ProductInfo::publisherSite().resolved(QUrl("privacy.html")));
    }

    void privacySheetListsItsLinksInOrder()
    {
        PrivacyInformation privacy;
        QStringList shown;
        for (const auto *label : privacy.findChildren<QLabel *>(QStringLiteral("privacyLink")))
            shown.append(label->text());
        const auto links = PrivacyInformation::links();
        QCOMPARE(shown.size(), 4);
        QCOMPARE(links.at(0).url, ProductInfo::publisherPrivacyPage());
        QCOMPARE(links.at(1).label, QStringLiteral("Support: ") + ProductInfo::publisherSupportAddress());
        QCOMPARE(links.at(1).url, ProductInfo::supportMail(false));
        for (qsizetype i = 0; i < links.size(); ++i)
            QVERIFY2(shown.at(i).contains(links.at(i).url.toString(QUrl::FullyEncoded).toHtmlEscaped()),
                     qPrintable(shown.at(i)));
        QCOMPARE(privacy.findChildren<QLabel *>(QStringLiteral("privacyParagraph")).size(), 4);
    }

    // The privacy text names every secret kept and the store that really holds them, the folders this
    // process uses, and promises nothing this build does not do; its last sentence reads plainly whatever
    // the store.
    void privacyTextSaysWhatThisBuildKeeps_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("store");
        QTest::addColumn<QString>("place");
        const QString files = QStringLiteral("~/.local/share/Quillmar/Secrets");
        QTest::newRow("Secret Service") << "secret-service"
                                        << "your keyring (the Secret Service)"
                                        << "your keyring";
        QTest::newRow("keyring and private files")
            << "secret-service+file"
            << "your keyring (the Secret Service) and, for the secrets it could not take (for example while it was "
               "locked), private files in " +
                   files + " that only you can read"
            << "your keyring and in " + files;
        QTest::newRow("private files") << "file"
                                       << "private files in " + files +
                                              " that only you can read, because no Secret Service keyring could be used"
                                       << files;
    }
    void privacyTextSaysWhatThisBuildKeeps()
    {
        QFETCH(QString, kind);
        QFETCH(QString, store);
        QFETCH(QString, place);
        const auto paragraphs = PrivacyInformation::paragraphs(kind);
        QCOMPARE(paragraphs.size(), 4);
        const auto &first = paragraphs.first();
        QVERIFY2(first.startsWith(QStringLiteral("Quillmar keeps the pairing token of each bridge you paired and, when "
                                                 "you set one, your relay server password as secrets. They are "
                                                 "stored in ") +
                                  store + QLatin1Char('.')),
                 qPrintable(first));
        QVERIFY(first.contains(QStringLiteral("~/.config/Quillmar")));
        QVERIFY(first.contains(QStringLiteral("stored on your relay server")));
        QVERIFY2(paragraphs.last().endsWith(
                     QStringLiteral(" Pairing tokens and the relay server password can remain in ") + place +
                     QStringLiteral(" after the app is removed; protect your paired "
                                    "devices.")),
                 qPrintable(paragraphs.last()));
        QCOMPARE(secretStoreDescription(kind), store);
        QCOMPARE(secretStorePlace(kind), place);
        const auto text = paragraphs.join(QLatin1Char(' '));
        for (const auto *word : {"Keychain", "iCloud", "CloudKit", "APNs", "Mac"})
            QVERIFY2(!text.contains(QRegularExpression(QStringLiteral("\\b%1\\b").arg(QLatin1String(word)))), word);
        for (const auto *untrue : {"no relay", "could be used after", "sends nothing anywhere"})
            QVERIFY2(!text.contains(QLatin1String(untrue)), untrue);
    }

    // The bundled guide describes this build: its relay chapter and its secrets, and none of the
    // statements that this build contradicts.
    void bundledGuideTellsWhatThisBuildDoes()
    {
        QPdfDocument document;
        QCOMPARE(document.load(QStringLiteral(QUILLMAR_RESOURCES_DIR "/Quillmar-User-Guide.pdf")),
                 QPdfDocument::Error::None);
        QString text;
        for (int page = 0; page < document.pageCount(); ++page)
            text += document.getAllText(page).text() + QLatin1Char(' ');
        // Lines of a paragraph break anywhere: compare words, not lines.
        text = text.simplified().replace(QChar(0x2019), QLatin1Char('\''));

        QStringList chapters;
        QPdfBookmarkModel outline;
        outline.setDocument(&document);
        for (int row = 0; row < outline.rowCount(); ++row)
            chapters.append(outline.index(row, 0).data().toString());
        QVERIFY2(chapters.contains(QStringLiteral("The relay server")), qPrintable(chapters.join(QLatin1Char('|'))));
        QVERIFY2(chapters.contains(QStringLiteral("Not in this build yet")),
                 qPrintable(chapters.join(QLatin1Char('|'))));

        const QStringList told{
            // How to set up the relay server and choose it.
            QStringLiteral("scripts/relay-server-setup DATABASE ROLE"),
            QStringLiteral("postgresql://ROLE@HOST:PORT/DATABASE"),
            QStringLiteral("Check connection"),
            QStringLiteral("Host my bridge through my relay server"),
            QStringLiteral("Use my relay server for commands and replies"),
            QStringLiteral("Find my bridges on the relay server"),
            QStringLiteral("Switch to direct Tailscale connection"),
            // Every secret kept.
            QStringLiteral("your relay server password"),
            QStringLiteral("pairing token of each bridge you paired"),
            // The alert titles as the windows give them.
            QStringLiteral("titled \u201cBridge\u201d while a machine's connection screen is open"),
        };
        for (const auto &phrase : told)
            QVERIFY2(text.contains(phrase), qPrintable(phrase));

        const QStringList untrue{
            QStringLiteral("has no relay server"),
            QStringLiteral("sends a test"),
            QStringLiteral("sends a desktop notification"),
            QStringLiteral("Errors of this computer's bridge appear in an alert titled"),
            QStringLiteral("USAGE LIMIT"),
            QStringLiteral("quillmar://project"),
        };
        for (const auto &phrase : untrue)
            QVERIFY2(!text.contains(phrase), qPrintable(phrase));
    }

    void missingGuideShowsUnavailable()
    {
        AppResources::setSearchFolders(QStringList{m_resources->path()});
        UserGuideView guide;
        QVERIFY(!guide.viewer());
        QVERIFY(guide.findChild<QWidget *>(QStringLiteral("guideUnavailable")));
        QVERIFY(labelTexts(&guide).contains(QStringLiteral("Guide unavailable")));
        QVERIFY(labelTexts(&guide).contains(
            QStringLiteral("The bundled PDF could not be found. Reinstall the latest Quillmar update.")));
        QVERIFY(!guide.findChild<QToolButton *>(QStringLiteral("shareButton")));
        QVERIFY(guide.findChild<QPushButton *>(QStringLiteral("doneButton")));
    }

    void bundledGuideOpensWithItsContents()
    {
        AppResources::setSearchFolders(QStringList{QStringLiteral(QUILLMAR_RESOURCES_DIR)});
        UserGuideView guide;
        QVERIFY(guide.viewer());
        QVERIFY(guide.findChild<QToolButton *>(QStringLiteral("shareButton")));
        QPdfDocument *document = guide.viewer()->document();
        QCOMPARE(document->status(), QPdfDocument::Status::Ready);
        QVERIFY(document->pageCount() > 3);

        // One click on a chapter in the contents moves the pages to it.
        guide.resize(820, 800);
        guide.show();
        QVERIFY(QTest::qWaitForWindowExposed(&guide));
        QTreeView *contents = guide.viewer()->contents();
        QVERIFY(!contents->isHidden());
        const int chapters = contents->model()->rowCount();
        QVERIFY(chapters >= 5);
        for (const int row : {chapters - 1, 1}) {
            const QModelIndex chapter = contents->model()->index(row, 0);
            const int page = chapter.data(int(QPdfBookmarkModel::Role::Page)).toInt();
            QVERIFY(page > 0);
            contents->scrollTo(chapter);
            QTest::mouseClick(contents->viewport(), Qt::LeftButton, {}, contents->visualRect(chapter).center());
            QCOMPARE(guide.viewer()->view()->pageNavigator()->currentPage(), page);
        }
    }

    // A file that is not a PDF leaves the viewer empty but can still be opened or saved elsewhere.
    void unreadableGuideKeepsItsShareMenu()
    {
        QFile broken(QDir(m_resources->path()).filePath(guideName));
        QVERIFY(broken.open(QIODevice::WriteOnly));
        broken.write("not a PDF at all");
        broken.close();
        AppResources::setSearchFolders(QStringList{m_resources->path()});

        UserGuideView guide;
        QVERIFY(guide.viewer());
        QCOMPARE(guide.viewer()->document()->pageCount(), 0);
        QVERIFY(guide.viewer()->contents()->isHidden());
        QVERIFY(guide.findChild<QToolButton *>(QStringLiteral("shareButton")));
    }

    void guideIsLookedUpEachTime()
    {
        const QString file = QDir(m_resources->path()).filePath(guideName);
        QVERIFY(QFile::copy(QStringLiteral(QUILLMAR_RESOURCES_DIR "/Quillmar-User-Guide.pdf"), file));
        AppResources::setSearchFolders(QStringList{m_resources->path()});
        QCOMPARE(UserGuideView::guideFile(), file);
        QVERIFY(QFile::remove(file));
        QCOMPARE(UserGuideView::guideFile(), QString());
    }

    void saveCopyReplacesAndReportsFailures()
    {
        const QString guide = QStringLiteral(QUILLMAR_RESOURCES_DIR "/Quillmar-User-Guide.pdf");
        const QString destination = QDir(m_resources->path()).filePath(QStringLiteral("copy.pdf"));
        QFile existing(destination);
        QVERIFY(existing.open(QIODevice::WriteOnly));
        existing.write("older");
        existing.close();

        QCOMPARE(UserGuideView::saveCopy(guide, destination), QString());
        QFile original(guide);
        QFile copy(destination);
        QVERIFY(original.open(QIODevice::ReadOnly) && copy.open(QIODevice::ReadOnly));
        QCOMPARE(copy.readAll(), original.readAll());

        QVERIFY(!UserGuideView::saveCopy(guide, m_resources->path() + QStringLiteral("/missing/copy.pdf")).isEmpty());
        QVERIFY(!UserGuideView::saveCopy(m_resources->path() + QStringLiteral("/gone.pdf"), destination).isEmpty());
    }

    void helpSectionOpensEachSheetAndOpensAgain()
    {
        AppResources::setSearchFolders(QStringList{m_resources->path()});
        Form form;
        auto *section = new UserGuideSection;
        form.addSection(section);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        QVERIFY(!section->showing() && !section->privacy() && !section->about());
        QVERIFY(!section->openSheet());

        struct Case
        {
            const char *button;
            bool (UserGuideSection::*flag)() const;
            const char *content;
        };
        const Case cases[] = {
            {"guideButton", &UserGuideSection::showing, "UserGuideView"},
            {"privacyButton", &UserGuideSection::privacy, "PrivacyInformation"},
            {"aboutButton", &UserGuideSection::about, "AboutView"},
        };
        for (const Case &c : cases) {
            for (int round = 0; round < 2; ++round) {
                QTest::mouseClick(section->findChild<QPushButton *>(QLatin1String(c.button)), Qt::LeftButton);
                QVERIFY2((section->*c.flag)(), c.button);
                QVERIFY(section->openSheet() && section->openSheet()->isVisible());
                bool found = false;
                for (const QObject *child : section->openSheet()->children())
                    found = found || QLatin1String(child->metaObject()->className()) == QLatin1String(c.content);
                QVERIFY2(found, c.content);

                pressDone(*section);
                QVERIFY(!(section->*c.flag)());
                // Done closes only the sheet; the window that holds the section stays.
                QVERIFY(form.isVisible());
            }
        }
    }

    void aboutCommandOpensTheAboutWindow()
    {
        QStringList asked;
        QPointer<QWidget> opened;
        QObject owner;
        QAction *action = AboutCommands::makeAboutAction(&owner, [&](WindowID identifier) {
            asked.append(windowIdentifier(identifier));
            opened = AboutView::createWindow();
            return opened.data();
        });
        QCOMPARE(action->text(), QStringLiteral("About Quillmar"));
        action->trigger();
        QCOMPARE(asked, QStringList{QStringLiteral("about")});
        QVERIFY(opened && opened->isVisible());
        QCOMPARE(opened->windowTitle(), QStringLiteral("About Quillmar"));

        // "Done" in the window closes the window.
        QTest::mouseClick(opened->findChild<QPushButton *>(QStringLiteral("doneButton")), Qt::LeftButton);
        QTRY_VERIFY(!opened);
    }

private:
    std::unique_ptr<QTemporaryDir> m_resources;
};

QUILLMAR_TEST(HelpScreensTest)
#include "HelpScreensTest.moc"
