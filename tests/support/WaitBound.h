#pragma once

// Every test file sees this (it is among the tests' precompiled headers). A wait in a test bounds a hang,
// not speed: under the sanitizers, with the suite run side by side on a loaded machine, a step that takes
// milliseconds alone can take seconds. Qt's QTRY_* default of 5 s is too short for that, so the defaults
// here are a minute; a wait ends as soon as its condition holds, so a passing test is no slower.

#include <QTest>

namespace TestWait {
inline constexpr int hang = 60000;
}

#undef QTRY_VERIFY
#define QTRY_VERIFY(expr) QTRY_VERIFY_WITH_TIMEOUT(expr, TestWait::hang)
#undef QTRY_VERIFY2
#define QTRY_VERIFY2(expr, messageExpression) QTRY_VERIFY2_WITH_TIMEOUT(expr, messageExpression, TestWait::hang)
#undef QTRY_COMPARE
#define QTRY_COMPARE(expr, expected) QTRY_COMPARE_WITH_TIMEOUT(expr, expected, TestWait::hang)
