#include "TestRegistry.h"

std::vector<TestRegistration> &testRegistry()
{
    static std::vector<TestRegistration> registry;
    return registry;
}
