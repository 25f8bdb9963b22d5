#pragma once

#include <QTemporaryDir>

// A fresh temporary HOME with its own XDG folders; the real home folder is never touched.
// The test runner gives every test class one; call renew() for a fresh one within a class.
class TestEnvironment
{
public:
    TestEnvironment();
    ~TestEnvironment();

    void renew();
    QString home() const { return m_home->path(); }

    static TestEnvironment *current();

private:
    void apply();
    std::unique_ptr<QTemporaryDir> m_home;
};
