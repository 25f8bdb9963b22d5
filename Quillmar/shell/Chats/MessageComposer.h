#pragma once

#include <QPlainTextEdit>

// The multi-line plain-text field of the conversation screen. Return and keypad Enter ask to send;
// Shift, Ctrl or Alt with either adds a line; nothing is sent while an input method composes. It only
// reports the request: what a send does is the screen's business.
class MessageComposer : public QPlainTextEdit
{
    Q_OBJECT

public:
    static constexpr int minimumFieldHeight = 64;
    static constexpr int maximumFieldHeight = 120;

    explicit MessageComposer(QWidget *parent = nullptr);

    // Replaces the shown text only when it differs, so that a draft written back from each edit leaves
    // the cursor where it is.
    void showText(const QString &text);
    // An input method's composition is on the way.
    bool isComposing() const { return m_composing; }

Q_SIGNALS:
    // Every edit, with the whole text.
    void edited(const QString &text);
    // The user asked to send; edited() already carried the text as shown.
    void sendRequested();

protected:
    void keyPressEvent(QKeyEvent *event) override;
    void inputMethodEvent(QInputMethodEvent *event) override;

private:
    bool m_composing = false;
    bool m_showing = false;
};
