#pragma once

#include <QObject>

// Assigns a published property and emits its change signal, only when the value really changes.
// Returns whether it changed.
template <typename Owner, typename T, typename Value>
bool assignProperty(Owner *owner, T &field, Value &&value, void (Owner::*changed)())
{
    if (field == value)
        return false;
    field = std::forward<Value>(value);
    Q_EMIT(owner->*changed)();
    return true;
}
