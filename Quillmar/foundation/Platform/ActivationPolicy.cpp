#include "Platform/ActivationPolicy.h"

ActivationPolicy &ActivationPolicy::shared()
{
    static ActivationPolicy *instance = new ActivationPolicy;
    return *instance;
}

void ActivationPolicy::setPolicy(Policy policy)
{
    if (m_policy == policy)
        return;
    m_policy = policy;
    Q_EMIT policyChanged(policy);
}
