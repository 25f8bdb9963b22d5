#pragma once

#include <functional>

// The owner's permission for paired devices to see and drive the desktop application on this computer.
// Putting the question is the screen's part; the answer is stored for the desktop-control mode to read.
class DesktopControlPermission
{
public:
    // Puts the question to the owner; true when they allow it.
    using Question = std::function<bool()>;

    explicit DesktopControlPermission(Question ask) : m_ask(std::move(ask)) {}

    // Asks the owner and stores the answer; without a question there is nothing to ask.
    void request() const;

private:
    Question m_ask;
};
