#pragma once

#include <QObject>

#include <functional>
#include <memory>
#include <vector>

// Every test class of a folder's executable registers itself; the shared main runs them all, each
// in a fresh TestEnvironment.
struct TestRegistration
{
    const char *name;
    std::function<std::unique_ptr<QObject>()> create;
};

std::vector<TestRegistration> &testRegistry();

struct TestRegistrar
{
    TestRegistrar(const char *name, std::function<std::unique_ptr<QObject>()> create)
    {
        testRegistry().push_back({name, std::move(create)});
    }
};

#define QUILLMAR_TEST(Class)                                                                                           \
    static const TestRegistrar registrar_##Class(#Class, [] { return std::make_unique<Class>(); });
