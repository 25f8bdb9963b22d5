#pragma once

#include "Kit/Sheet.h"

#include <QCloseEvent>
#include <functional>

// A sheet that Escape and the window's close button leave open while its guard says no (an operation
// runs); when the guard allows it, the guard also does what closing means.
class GuardedSheet : public Sheet
{
public:
    using Sheet::Sheet;

    void setCloseGuard(std::function<bool()> guard) { m_guard = std::move(guard); }

    void reject() override
    {
        if (!m_guard || m_guard())
            Sheet::reject();
    }

protected:
    void closeEvent(QCloseEvent *event) override
    {
        if (m_guard && !m_closing && !m_guard()) {
            event->ignore();
            return;
        }
        Sheet::closeEvent(event);
    }

public:
    // Closes the sheet from the program's side, past the guard.
    void closeNow()
    {
        m_closing = true;
        Sheet::done(QDialog::Rejected);
        close();
    }

private:
    std::function<bool()> m_guard;
    bool m_closing = false;
};
