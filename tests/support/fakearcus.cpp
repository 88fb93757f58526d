// A stand-in for the Arcus2 card terminal library: the one entry point the
// agent calls, with the exchange block, answering as a terminal would and
// leaving the slip in "cheq.out". It lives at <folder>/dll/ like the real
// one; in <folder> it reads "standin.json" (how to answer) and appends each
// call to "calls.log" (one JSON object per line: the operation and what the
// block carried in), so the tests and the demo see every charge.
//
// standin.json: {"decline": true} refuses; {"rrn_in_block": false} leaves
// the block's RRN empty (the slip still has one); {"slip": false} writes no
// slip; {"slip_rrn": "..."} the slip's RRN text; {"delay_ms": n} the buyer
// taking n ms over the card.
#include "paycard/ingenico/arcusblock.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QThread>
#include <atomic>

#ifdef Q_OS_WIN
#include <windows.h>
#else
#include <dlfcn.h>
#endif

extern "C" Q_DECL_EXPORT int ProcessOw(void *block);

namespace {
QString ownFolder()
{
#ifdef Q_OS_WIN
    HMODULE module = nullptr;
    GetModuleHandleExW(GET_MODULE_HANDLE_EX_FLAG_FROM_ADDRESS | GET_MODULE_HANDLE_EX_FLAG_UNCHANGED_REFCOUNT,
                       reinterpret_cast<LPCWSTR>(&ProcessOw), &module);
    wchar_t path[MAX_PATH] = {};
    GetModuleFileNameW(module, path, MAX_PATH);
    const QString file = QString::fromWCharArray(path);
#else
    Dl_info info{};
    dladdr(reinterpret_cast<void *>(&ProcessOw), &info);
    const QString file = QString::fromLocal8Bit(info.dli_fname);
#endif
    // <folder>/dll/<library>
    return QFileInfo(QFileInfo(file).absolutePath()).absolutePath();
}

QString operationName(int code)
{
    switch (code) {
    case ArcusBlock::Payment:
        return QStringLiteral("ОПЛАТА");
    case ArcusBlock::Cancellation:
        return QStringLiteral("ОТМЕНА");
    case ArcusBlock::Refund:
        return QStringLiteral("ВОЗВРАТ");
    case ArcusBlock::Reconciliation:
        return QStringLiteral("СВЕРКА ИТОГОВ");
    }
    return QStringLiteral("НЕИЗВЕСТНАЯ ОПЕРАЦИЯ %1").arg(code);
}
} // namespace

int ProcessOw(void *raw)
{
    // How many calls are inside at once: the agent makes one at a time.
    static std::atomic<int> inside{0};
    const int concurrent = ++inside;
    struct Leave
    {
        ~Leave() { --inside; }
    } leave;
    auto *block = static_cast<ArcusBlock *>(raw);
    const QDir folder(ownFolder());
    QJsonObject control;
    QFile controlFile(folder.filePath(QStringLiteral("standin.json")));
    if (controlFile.open(QIODevice::ReadOnly))
        control = QJsonDocument::fromJson(controlFile.readAll()).object();

    const int operation = block->operation();
    QJsonObject call{{QStringLiteral("op"), operation},
                     {QStringLiteral("amount"), QString::fromLatin1(block->text(ArcusBlock::Amount))},
                     {QStringLiteral("currency"), QString::fromLatin1(block->text(ArcusBlock::Currency))},
                     {QStringLiteral("rrn"), QString::fromLatin1(block->text(ArcusBlock::Rrn))},
                     {QStringLiteral("concurrent"), concurrent}};
    QFile calls(folder.filePath(QStringLiteral("calls.log")));
    if (!calls.open(QIODevice::Append))
        return 99;
    calls.write(QJsonDocument(call).toJson(QJsonDocument::Compact) + '\n');
    calls.close();
    int count = 0;
    if (calls.open(QIODevice::ReadOnly))
        count = int(calls.readAll().count('\n'));

    if (const int delay = control.value(QStringLiteral("delay_ms")).toInt(); delay > 0)
        QThread::msleep(ulong(delay));

    const bool approved = !control.value(QStringLiteral("decline")).toBool();
    const QByteArray terminal = "10012345";
    const QByteArray pan = "220015******1234";
    const QByteArray rrn = QByteArray::number(100000000000LL + count);
    block->setText(ArcusBlock::Terminal, terminal);
    block->setText(ArcusBlock::Pan, pan);
    block->setText(ArcusBlock::ResponseCode, approved ? "00" : "05");
    block->setText(ArcusBlock::Message, (approved ? QStringLiteral("ОДОБРЕНО") : QStringLiteral("ОТКАЗ")).toLocal8Bit());
    if (approved) {
        block->setText(ArcusBlock::AuthCode, "A" + QByteArray::number(count).rightJustified(5, '0'));
        if (operation != ArcusBlock::Refund)
            block->setText(ArcusBlock::Rrn, control.value(QStringLiteral("rrn_in_block")).toBool(true) ? rrn : "");
    }

    if (control.value(QStringLiteral("slip")).toBool(true)) {
        const QString slipRrn = control.contains(QStringLiteral("slip_rrn"))
                                    ? control.value(QStringLiteral("slip_rrn")).toString()
                                    : QString::fromLatin1(rrn);
        const QByteArray amount = block->text(ArcusBlock::Amount);
        const QStringList slip = {
            QStringLiteral("      ДЕМО-БАНК"),
            operationName(operation),
            QStringLiteral("Терминал: %1").arg(QString::fromLatin1(terminal)),
            QStringLiteral("Сумма (коп.): %1").arg(QString::fromLatin1(amount)),
            QStringLiteral("Карта: %1").arg(QString::fromLatin1(pan)),
            QStringLiteral("RRN: %1").arg(slipRrn),
            approved ? QStringLiteral("ОДОБРЕНО") : QStringLiteral("ОТКАЗ"),
        };
        QFile file(folder.filePath(QStringLiteral("cheq.out")));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write((slip.join(QStringLiteral("\r\n")) + QStringLiteral("\r\n")).toLocal8Bit());
    }
    return approved ? 0 : 1;
}
