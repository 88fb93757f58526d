#pragma once

#include <QObject>
#include <functional>

// One test executable per subsystem: each test class registers itself here
// and the shared main runs them all, inside a private TestEnv, with the
// application object the subsystem needs.
class TestEnv;
// The private home the running test executable was given.
TestEnv &testEnv();

int registerTestClass(const char *name, std::function<QObject *()> factory);

#define QB_REGISTER_TEST(Class)                                                                    \
    static const int qbRegistered##Class = registerTestClass(#Class, [] { return new Class; });
