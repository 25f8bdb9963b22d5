#include "Chats/MessageComposer.h"
#include "TestRegistry.h"

#include <QInputMethodEvent>
#include <QSignalSpy>
#include <QTest>

using namespace Qt::Literals::StringLiterals;

// The composer's keys: which ones ask to send and which ones keep editing the text.
class MessageComposerTest : public QObject
{
    Q_OBJECT

private Q_SLOTS:
    void keysSendOrAddALine_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("composing");
        QTest::addColumn<bool>("sends");
        QTest::addColumn<QString>("textAfter");

        const int plain = Qt::NoModifier;
        QTest::newRow("Return") << int(Qt::Key_Return) << plain << false << true << u"draft "_s;
        QTest::newRow("keypad Enter") << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << false << true << u"draft "_s;
        QTest::newRow("Meta+Return") << int(Qt::Key_Return) << int(Qt::MetaModifier) << false << true << u"draft "_s;
        QTest::newRow("Shift+Return") << int(Qt::Key_Return) << int(Qt::ShiftModifier) << false << false
                                      << u"draft \n"_s;
        QTest::newRow("Ctrl+Return") << int(Qt::Key_Return) << int(Qt::ControlModifier) << false << false
                                     << u"draft \n"_s;
        QTest::newRow("Alt+Return") << int(Qt::Key_Return) << int(Qt::AltModifier) << false << false << u"draft \n"_s;
        QTest::newRow("Shift+keypad Enter") << int(Qt::Key_Enter) << int(Qt::ShiftModifier | Qt::KeypadModifier)
                                            << false << false << u"draft \n"_s;
        QTest::newRow("Return while composing") << int(Qt::Key_Return) << plain << true << false << QString();
        QTest::newRow("keypad Enter while composing")
            << int(Qt::Key_Enter) << int(Qt::KeypadModifier) << true << false << QString();
    }

    void keysSendOrAddALine()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, composing);
        QFETCH(bool, sends);
        QFETCH(QString, textAfter);

        MessageComposer composer;
        composer.show();
        QVERIFY(QTest::qWaitForWindowExposed(&composer));
        composer.setFocus();
        QString bound;
        connect(&composer, &MessageComposer::edited, this, [&](const QString &text) { bound = text; });
        QSignalSpy sent(&composer, &MessageComposer::sendRequested);
        // A trailing space is part of what is sent.
        QTest::keyClicks(&composer, u"draft "_s);
        if (composing) {
            QInputMethodEvent preedit(u"にほ"_s, {});
            QCoreApplication::sendEvent(&composer, &preedit);
            QVERIFY(composer.isComposing());
        }
        QTest::keyClick(&composer, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(sent.count(), sends ? 1 : 0);
        if (!composing) {
            QCOMPARE(composer.toPlainText(), textAfter);
            QCOMPARE(bound, textAfter);
        }
        if (composing) {
            // The composition ends with its commit; then Return sends.
            QInputMethodEvent commit;
            commit.setCommitString(u"日本"_s);
            QCoreApplication::sendEvent(&composer, &commit);
            QVERIFY(!composer.isComposing());
            QTest::keyClick(&composer, Qt::Key_Return);
            QCOMPARE(sent.count(), 1);
            QCOMPARE(bound, u"draft 日本"_s);
        }
    }

    void theDraftFromOutsideReplacesTheField()
    {
        MessageComposer composer;
        composer.setPlaceholderText(u"Send a message…"_s);
        QString bound = u"unchanged"_s;
        connect(&composer, &MessageComposer::edited, this, [&](const QString &text) { bound = text; });
        composer.showText(u"restored draft"_s);
        QCOMPARE(composer.toPlainText(), u"restored draft"_s);
        // Showing the bound value is not an edit.
        QCOMPARE(bound, u"unchanged"_s);
        composer.showText(QString());
        QVERIFY(composer.toPlainText().isEmpty());
        QVERIFY(composer.minimumHeight() >= 64 && composer.maximumHeight() <= 120);
    }
};

QUILLMAR_TEST(MessageComposerTest)
#include "MessageComposerTest.moc"
