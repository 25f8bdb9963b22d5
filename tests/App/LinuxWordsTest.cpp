#include "App/AppComposition.h"
#include "App/QuillmarApp.h"
#include "App/ScreenRegistry.h"
#include "App/WindowRouter.h"
#include "BridgeClient/BridgeConnectionDriver.h"
#include "BridgeClient/Remote.h"
#include "Core/Async.h"
#include "ScreenTour.h"
#include "StandInBridge.h"
#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QAbstractButton>
#include <QAbstractItemView>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMenu>
#include <QPdfDocument>
#include <QPdfView>
#include <QPlainTextEdit>
#include <QRegularExpression>
#include <QTabBar>
#include <QTest>
#include <QTextDocument>
#include <QTextEdit>

namespace {
// The words of the platform table that name macOS or Apple's services on a Mac; on Linux the user
// reads their Linux form instead.
const QList<QRegularExpression> &macWords()
{
    static const QList<QRegularExpression> words = [] {
        QList<QRegularExpression> list;
        for (const auto *pattern :
             {"\\bMacs?\\b", "macOS", "Keychain", "iCloud", "CloudKit", "[Mm]enu[- ]bar", "\\bFinder\\b",
              "System Settings", "System Preferences", "\\bDock\\b", "\\bSafari\\b(?! on the iPhone)", "\\bChrome\\b",
              "\\bCommand[-\u2013]", "\\bOption[-\u2013]", "\u2318", "Mount Codex"})
            list.append(QRegularExpression(QString::fromUtf8(pattern)));
        return list;
    }();
    return words;
}

QString plain(const QString &text)
{
    if (!Qt::mightBeRichText(text))
        return text;
    QTextDocument document;
    document.setHtml(text);
    return document.toPlainText();
}

void addActions(const QList<QAction *> &actions, QStringList &texts)
{
    for (auto *action : actions) {
        texts << action->text() << action->toolTip();
        if (action->menu())
            addActions(action->menu()->actions(), texts);
    }
}

void addItems(const QAbstractItemModel *model, const QModelIndex &parent, QStringList &texts)
{
    for (int row = 0; row < model->rowCount(parent); ++row) {
        const auto index = model->index(row, 0, parent);
        texts << index.data(Qt::DisplayRole).toString() << index.data(Qt::ToolTipRole).toString();
        addItems(model, index, texts);
    }
}

// Every text a user can read in a screen: labels, buttons, fields, tabs, menus, lists, tool tips,
// accessible names and the pages of a document it shows.
QStringList readableTexts(QWidget *screen)
{
    QStringList texts;
    auto widgets = screen->findChildren<QWidget *>();
    widgets.prepend(screen);
    for (auto *widget : std::as_const(widgets)) {
        texts << widget->toolTip() << widget->accessibleName() << widget->statusTip();
        if (widget->isWindow())
            texts << widget->windowTitle();
        addActions(widget->actions(), texts);
        if (auto *label = qobject_cast<QLabel *>(widget))
            texts << plain(label->text());
        else if (auto *button = qobject_cast<QAbstractButton *>(widget))
            texts << button->text();
        else if (auto *line = qobject_cast<QLineEdit *>(widget))
            texts << line->text() << line->placeholderText();
        else if (auto *edit = qobject_cast<QPlainTextEdit *>(widget))
            texts << edit->toPlainText() << edit->placeholderText();
        else if (auto *rich = qobject_cast<QTextEdit *>(widget))
            texts << rich->toPlainText() << rich->placeholderText();
        else if (auto *group = qobject_cast<QGroupBox *>(widget))
            texts << group->title();
        else if (auto *combo = qobject_cast<QComboBox *>(widget))
            addItems(combo->model(), {}, texts);
        else if (auto *tabs = qobject_cast<QTabBar *>(widget)) {
            for (int index = 0; index < tabs->count(); ++index)
                texts << tabs->tabText(index) << tabs->tabToolTip(index);
        } else if (auto *pdf = qobject_cast<QPdfView *>(widget); pdf && pdf->document()) {
            for (int page = 0; page < pdf->document()->pageCount(); ++page)
                texts << pdf->document()->getAllText(page).text();
        } else if (auto *list = qobject_cast<QAbstractItemView *>(widget); list && list->model())
            addItems(list->model(), list->rootIndex(), texts);
    }
    texts.removeAll(QString());
    texts.removeDuplicates();
    return texts;
}
} // namespace

// What every screen of the shell says, read from its widgets as `make screenshots` opens them, with a
// connected stand-in bridge: none of it names macOS or Apple's services of a Mac.
class LinuxWordsTest : public QObject
{
    Q_OBJECT

    QList<std::pair<QString, QStringList>> m_screens;

private Q_SLOTS:
    void initTestCase()
    {
        TestEnvironment::current()->renew();
        StandInBridge bridge;
        const bool withBridge = StandInBridge::isAvailable() && bridge.start();

        QuillmarApp::installComponents();
        AppComposition composition;
        QuillmarApp app(composition);
        app.body();
        if (withBridge) {
            app.firstClient().setEndpoint(bridge.endpoint());
            app.firstClient().setToken(bridge.token());
        }
        app.router().open(WindowID::Main);
        if (withBridge)
            QTRY_VERIFY_WITH_TIMEOUT(app.firstClient().connected(), 20000);

        const bool toured = ScreenTour::run(app, [this](const QString &name, QWidget *screen) {
            m_screens.append({name, readableTexts(screen)});
            return true;
        });
        QVERIFY(toured);
        ScreenRegistry::current() = ScreenRegistry();
    }

    void noScreenNamesTheMac_data()
    {
        QTest::addColumn<QStringList>("texts");
        // The tour reaches the first-run sheet, every tab, the connection screen, the Help sheets, every
        // window and the tray menu.
        QVERIFY(m_screens.size() >= 20);
        for (const auto &[name, texts] : std::as_const(m_screens))
            QTest::newRow(qPrintable(name)) << texts;
    }

    void noScreenNamesTheMac()
    {
        QFETCH(QStringList, texts);
        QVERIFY(!texts.isEmpty());
        for (const auto &text : std::as_const(texts)) {
            for (const auto &word : macWords())
                QVERIFY2(!word.match(text).hasMatch(), qPrintable(word.pattern() + QStringLiteral(" in: ") + text));
        }
    }
};

QUILLMAR_TEST(LinuxWordsTest)
#include "LinuxWordsTest.moc"
