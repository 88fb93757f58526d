#include "testmain.h"

#include "testenv.h"

#include <QCoreApplication>
#include <QtTest>

#ifdef QB_TEST_WIDGETS
#include <QApplication>
using TestApplication = QApplication;
#else
using TestApplication = QCoreApplication;
#endif

namespace {
struct Entry
{
    const char *name;
    std::function<QObject *()> factory;
};
TestEnv *g_env = nullptr;

QList<Entry> &registry()
{
    static QList<Entry> entries;
    return entries;
}
} // namespace

TestEnv &testEnv()
{
    return *g_env;
}

int registerTestClass(const char *name, std::function<QObject *()> factory)
{
    registry().append({name, std::move(factory)});
    return registry().size();
}

int main(int argc, char *argv[])
{
    TestEnv env;
    g_env = &env;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QCoreApplication::setOrganizationName(QStringLiteral("QUILLBOX"));
    QCoreApplication::setApplicationName(QStringLiteral("Quillbox"));
    QCoreApplication::setApplicationVersion(QStringLiteral("4.25.3"));
    TestApplication app(argc, argv);

    int failures = 0;
    for (const Entry &entry : registry()) {
        QScopedPointer<QObject> test(entry.factory());
        failures += QTest::qExec(test.data(), argc, argv);
    }
    return failures == 0 ? 0 : 1;
}
