#pragma once

#include <QObject>
#include <QPointer>

class QWidget;

// Puts its main window into full screen once, the first time the window is shown, when enabled at
// that moment. The decision is taken once per showing: leaving full screen by hand is not undone,
// and changing the setting later does not touch the window; closing the window makes it undecided.
class FullScreenOnOpen : public QObject
{
    Q_OBJECT

public:
    FullScreenOnOpen(QWidget *window, bool enabled);

    bool enabled() const { return m_enabled; }
    // Refreshes the setting, then decides if the window is waiting for a decision.
    void setEnabled(bool enabled);
    bool applied() const { return m_applied; }

    void apply();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    bool m_enabled = false;
    QPointer<QWidget> m_trackedWindow;
    bool m_applied = false;
};
