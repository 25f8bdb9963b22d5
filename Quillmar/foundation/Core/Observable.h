#pragma once

#include <QObject>
#include <concepts>

// Assigns a published property and emits its change signal, only when the value really changes.
// Returns whether it changed. The signal may be declared by a base of the owner.
template <typename Owner, typename Signaller, typename T, typename Value>
requires std::derived_from<Owner, Signaller>
bool assignProperty(Owner *owner, T &field, Value &&value, void (Signaller::*changed)())
{
    if (field == value)
        return false;
    field = std::forward<Value>(value);
    Q_EMIT(owner->*changed)();
    return true;
}
