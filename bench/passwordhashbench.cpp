// What remembering and checking a cashier's password costs: the salted
// PBKDF2 hash at the agent's work factor against the unsalted Keccak-512 of
// earlier versions (the reference), medians over the given number of runs.
// The slow figure is the point: it is what every guess costs an attacker
// who has the settings file.
//   quillbox_passwordhashbench [runs, default 20]
#include "offline/passwordhash.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QTextStream>
#include <algorithm>

namespace {
template<typename F>
double medianMs(int runs, F work)
{
    QList<double> times;
    for (int i = 0; i < runs; ++i) {
        QElapsedTimer clock;
        clock.start();
        work();
        times << double(clock.nsecsElapsed()) / 1e6;
    }
    std::sort(times.begin(), times.end());
    return times.at(times.size() / 2);
}
} // namespace

int main(int argc, char *argv[])
{
    QCoreApplication app(argc, argv);
    const int runs = qMax(1, argc > 1 ? QString::fromLocal8Bit(argv[1]).toInt() : 20);
    const QString password = QStringLiteral("Кассир-2026");
    const QString stored = PasswordHash::make(password);
    const QString legacy = PasswordHash::legacy(password);
    bool ok = true;
    const double make = medianMs(runs, [&] { PasswordHash::make(password); });
    const double verify = medianMs(runs, [&] { ok = PasswordHash::verify(password, stored) && ok; });
    const double legacyVerify = medianMs(runs, [&] { ok = PasswordHash::verify(password, legacy) && ok; });
    QTextStream out(stdout);
    out << "password hash, " << runs << " runs each (medians)\n"
        << "PBKDF2-HMAC-SHA-256, " << PasswordHash::Iterations << " iterations: make " << QString::number(make, 'f', 1)
        << " ms, check " << QString::number(verify, 'f', 1) << " ms\n"
        << "Keccak-512 of earlier versions (reference): check " << QString::number(legacyVerify, 'f', 4) << " ms\n"
        << "a guess costs " << QString::number(verify / legacyVerify, 'f', 0) << " times more; all checks right: "
        << (ok ? "yes" : "no") << Qt::endl;
    return ok ? 0 : 1;
}
