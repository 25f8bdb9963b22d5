#pragma once

#include "Platform/DesktopSystem.h"

#include <QString>
#include <chrono>
#include <functional>
#include <optional>

namespace DesktopControl {

// An attribute as text: a text unchanged, a link as its full address, anything else (or nothing) empty.
QString stringAttribute(DesktopSystem &system, const AccessibleElement &element, const QString &name);

// `root` and the elements under it, depth first with the last child first: at most `limit`, and none once
// the deadline has come. An element that `skip` names is left out with everything under it. `complete`,
// when given, says whether the walk reached every element: "exactly one" of a control is proof only then.
QList<AccessibleElement> walkElements(DesktopSystem &system, const AccessibleElement &root, qsizetype limit,
                                      std::chrono::steady_clock::time_point deadline,
                                      const std::function<bool(const AccessibleElement &)> &skip,
                                      bool *complete = nullptr);

// The elements under `root`, leaving out web pages of sites other than ChatGPT; at most 12000, and none
// once the deadline has come.
QList<AccessibleElement> trustedElements(DesktopSystem &system, const AccessibleElement &root,
                                         std::chrono::steady_clock::time_point deadline, bool *complete = nullptr);

// Whether every accessibility call since it was made was answered. Counting "exactly one" of a control is
// proof only when no read was lost: a read that timed out would hide a second one.
class AnsweredCalls
{
public:
    explicit AnsweredCalls(const DesktopSystem &system) : m_system(system), m_before(system.unansweredCalls()) {}
    bool all() const { return m_system.unansweredCalls() == m_before; }

private:
    const DesktopSystem &m_system;
    quint64 m_before;
};

bool isNewTabButton(DesktopSystem &system, const AccessibleElement &element);
// With `browserButton`, the Browser button; without, the project browser's address field.
bool isBrowserControl(DesktopSystem &system, const AccessibleElement &element, bool browserButton);

} // namespace DesktopControl

// Whether the link names the chat `threadId`; file links count only inside `folder`.
bool isThreadLink(const QString &link, const QString &threadId, const std::optional<QString> &folder);
