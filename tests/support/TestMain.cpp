// Runs every registered test class of this executable. "--class Name" runs one class; the remaining
// arguments go to Qt Test (a test function name, -v2, ...).

#include "TestEnvironment.h"
#include "TestRegistry.h"

#include <QApplication>
#include <QTest>

#include <iostream>

int main(int argc, char **argv)
{
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    qputenv("QUILLMAR_SECRET_STORE", "file");
    QApplication app(argc, argv);

    QStringList arguments = app.arguments();
    QString only;
    const auto classFlag = arguments.indexOf(QStringLiteral("--class"));
    if (classFlag > 0 && classFlag + 1 < arguments.size()) {
        only = arguments.at(classFlag + 1);
        arguments.remove(classFlag, 2);
    }

    int failed = 0;
    int ran = 0;
    for (const auto &registration : testRegistry()) {
        if (!only.isEmpty() && only != QLatin1String(registration.name))
            continue;
        TestEnvironment environment;
        auto test = registration.create();
        if (QTest::qExec(test.get(), arguments) != 0)
            ++failed;
        ++ran;
    }
    std::cout << "classes: " << (ran - failed) << " passed, " << failed << " failed" << std::endl;
    return failed == 0 && ran > 0 ? 0 : 1;
}
