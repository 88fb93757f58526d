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

    // Test functions named on the command line (with or without ":tag")
    // pick the classes that have them; without any, every class runs.
    QStringList functions;
    for (int i = 1; i < argc; ++i) {
        const QString arg = QString::fromLocal8Bit(argv[i]);
        if (!arg.startsWith(QLatin1Char('-')) && (i == 1 || !QString::fromLocal8Bit(argv[i - 1]).startsWith(QLatin1String("-o"))))
            functions << arg.section(QLatin1Char(':'), 0, 0);
    }
    auto hasAny = [&functions](const QObject *test) {
        const QMetaObject *meta = test->metaObject();
        for (const QString &f : functions) {
            if (meta->indexOfMethod(QMetaObject::normalizedSignature(qPrintable(f + QStringLiteral("()")))) >= 0)
                return true;
        }
        return false;
    };

    int failures = 0;
    for (const Entry &entry : registry()) {
        QScopedPointer<QObject> test(entry.factory());
        if (!functions.isEmpty() && !hasAny(test.data()))
            continue;
        failures += QTest::qExec(test.data(), argc, argv);
    }
    // What the last test left in flight (a connectivity probe aborted at
    // exit, deferred deletions) ends before the process does, so the leak
    // check reports leaks, not work cut short.
    QTest::qWait(100);
    return failures == 0 ? 0 : 1;
}
