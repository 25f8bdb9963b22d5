#pragma once

#include "Platform/DesktopSystem.h"

#include <memory>

class AtspiTree;

// Desktop control of an X11 display: windows by EWMH, capture through Composite and shared memory,
// input through XTest; accessible controls through the accessibility bus.
class X11DesktopSystem : public DesktopSystem
{
public:
    // The environment variable that names the desktop application's window class (tests use their own).
    static const char *const applicationClassVariable;

    // `optedIn`: the owner's choice, read on the main thread where the settings live.
    explicit X11DesktopSystem(bool optedIn);
    ~X11DesktopSystem() override;

    bool optedIn() const override { return m_optedIn; }
    bool hasX11Session() const override;
    bool accessibilityBusAnswers() override;

    std::optional<DesktopApplication> desktopApplication() override;
    bool isRunning(qint64 pid) override;
    bool requestQuit(qint64 pid) override;

    QList<DesktopWindow> windows(qint64 pid) override;
    void bringForward(qint64 pid) override;
    void activate(qint64 pid) override;
    void raise(const DesktopWindow &window) override;
    std::optional<qint64> frontmostPid() override;
    QImage capture(const DesktopWindow &window, QSize size) override;

    void click(QPointF point) override;
    void scroll(QPointF point, int dy) override;
    bool typeText(const QString &text) override;
    void pressKey(Key key) override;

    void setMessagingTimeout(std::chrono::milliseconds timeout) override;
    std::optional<QList<AccessibleElement>> accessibleWindows(qint64 pid) override;
    QVariant attribute(const AccessibleElement &element, const QString &name) override;
    quint64 unansweredCalls() const override;
    bool perform(const AccessibleElement &element, const QString &action) override;
    std::optional<AccessibleElement> focusedWindow(qint64 pid) override;
    std::optional<AccessibleElement> focusedElement(qint64 pid) override;
    bool setAttribute(const AccessibleElement &element, const QString &name, const QVariant &value) override;

private:
    struct Connection;
    bool m_optedIn;
    std::unique_ptr<Connection> m_x;
    std::unique_ptr<AtspiTree> m_tree;
};
