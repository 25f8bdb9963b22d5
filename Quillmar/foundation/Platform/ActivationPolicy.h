#pragma once

#include <QObject>

// How the application presents itself: with windows and a taskbar entry (regular), from the tray
// only (accessory), or not at all (prohibited). The shell applies the current policy.
class ActivationPolicy : public QObject
{
    Q_OBJECT

public:
    enum class Policy
    {
        Regular,
        Accessory,
        Prohibited
    };
    Q_ENUM(Policy)

    static ActivationPolicy &shared();

    Policy policy() const { return m_policy; }
    void setPolicy(Policy policy);

Q_SIGNALS:
    void policyChanged(ActivationPolicy::Policy policy);

private:
    ActivationPolicy() = default;
    Policy m_policy = Policy::Regular;
};
