/*
 * Drives the terminal through one blocking library call per operation. Each operation starts from
 * a fresh zeroed block, sets its operation code, adds the amount, currency or RRN where it needs
 * them, and hands the block to run(), which calls the library and gathers the result from the
 * block and the slip file. init() must have loaded the library first: until then run() answers
 * LibraryNotLoaded and nothing reaches the terminal. The block lives only for its call, so what
 * lasts between operations is the loaded library and the slip file on disk.
 */
#include "ingenicopaycard.h"

#include "arcuslibrary.h"
#include "settings/settings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QRegularExpression>
#include <cmath>

namespace {
// Texts are read in the machine's local 8-bit encoding, the one refund() writes the RRN in and
// readSlipFile() decodes the slip with. Change one and the others must follow.
QString fromBlock(const QByteArray &text)
{
    return QString::fromLocal8Bit(text);
}
} // namespace

IngenicoPaycard::IngenicoPaycard(const QString &arcusPath, const QString &libraryName, const QString &currencyCode,
                                 QObject *parent)
    : AbstractPaycard(parent)
    , m_arcusPath(arcusPath)
    , m_libraryName(libraryName)
    , m_currencyCode(currencyCode)
{
}

// Defined here, where ArcusLibrary is a complete type: the header only declares it, and unique_ptr
// cannot delete an incomplete type.
IngenicoPaycard::~IngenicoPaycard() = default;

// The object has no parent, so the caller owns it. The library is not touched yet; that waits for
// init().
IngenicoPaycard *IngenicoPaycard::fromSettings()
{
    const PaycardSettings *settings = Settings::global()->paycard();
    return new IngenicoPaycard(settings->ingenicoArcuslibPath(), settings->ingenicoLibraryName(),
                               settings->ingenicoCurrencyCode());
}

QString IngenicoPaycard::libraryFile() const
{
    // cleanPath() removes the doubled slash when the setting already ends in one: "/opt/arcus/"
    // and "lib.so" give "/opt/arcus/lib.so".
    return QDir::cleanPath(m_arcusPath + QLatin1Char('/') + m_libraryName);
}

QString IngenicoPaycard::slipFile() const
{
    // run() deletes this path before an operation and readSlipFile() reads it afterwards, so both
    // must take it from here.
    return QDir::cleanPath(m_arcusPath + QStringLiteral("/cheq.out"));
}

bool IngenicoPaycard::init()
{
    QString error;
    // A failed load leaves m_library null, even if an earlier init() had succeeded, and every
    // operation then reports LibraryNotLoaded.
    m_library = ArcusLibrary::load(libraryFile(), &error);
    if (!m_library) {
        qWarning().noquote() << QStringLiteral("Библиотека Arcus2 не загружена: ") + error;
        return false;
    }
    qDebug().noquote() << QStringLiteral("Библиотека Arcus2: ") + m_library->fileName();
    return true;
}

QJsonObject IngenicoPaycard::additionalInfo()
{
    // The members are present but empty, so a reader of the reply finds the same keys whichever
    // terminal is in use.
    return {{QStringLiteral("client_name"), QString()},
            {QStringLiteral("user_name"), QString()},
            {QStringLiteral("device_id"), QString()}};
}

// Puts the currency and the sum into the block and gives the sum back in kopecks, for pay() to
// report. The sum is rounded, not truncated: 0.29 * 100 is 28.999999999999996 as a double, which
// truncation would make 28 and llround() makes 29. A currency setting of " 0643 " is written as
// "643".
void IngenicoPaycard::writeAmount(ArcusBlock &block, double amount, int *kopecks)
{
    // The currency as the number it is, whatever padding the setting has.
    const QByteArray currency = QByteArray::number(m_currencyCode.trimmed().toInt());
    *kopecks = int(std::llround(amount * 100)); // the endpoint keeps amounts within int range
    const QByteArray sum = QByteArray::number(*kopecks);
    block.setText(ArcusBlock::Currency, currency);
    block.setText(ArcusBlock::Amount, sum);
    qDebug().noquote() << "transaction.currency:" << QString::fromLatin1(currency);
    qDebug().noquote() << "transaction.amount:" << QString::fromLatin1(sum);
}

// The description, e-mail and phone have no place in the block and are ignored. The call blocks,
// so `done` runs before pay() returns. A declined payment carries its amount too; without a
// library the amount stays 0.
void IngenicoPaycard::pay(double amount, const QString &, const QString &, const QString &, Done done)
{
    ArcusBlock block;
    block.setOperation(ArcusBlock::Payment);
    int kopecks = 0;
    if (m_library)
        writeAmount(block, amount, &kopecks);
    PayResult result = run(block, true);
    if (result.status != LibraryNotLoaded)
        result.amount = kopecks;
    done(result);
}

// Identifies the payment by its RRN. The field spans offsets 236 to 249, so 12 bytes fit beside
// the NUL; a 13-byte RRN ends in a plain Failed result before the library is called.
AbstractPaycard::PayResult IngenicoPaycard::refund(double amount, const QString &rrn)
{
    ArcusBlock block;
    block.setOperation(ArcusBlock::Refund);
    int kopecks = 0;
    if (m_library) {
        writeAmount(block, amount, &kopecks);
        qDebug().noquote() << "transaction.rrn:" << rrn;
        // Cut to the field, it would name another payment.
        if (!block.setText(ArcusBlock::Rrn, rrn.toLocal8Bit())) {
            qWarning().noquote() << QStringLiteral("RRN длиннее %1 знаков: возврат не отправлен терминалу")
                                        .arg(ArcusBlock::fieldEnd(ArcusBlock::Rrn) - ArcusBlock::Rrn - 1);
            return PayResult();
        }
    }
    return run(block, false);
}

AbstractPaycard::PayResult IngenicoPaycard::cancel(qint32)
{
    // The terminal cancels its own last operation: the id is not its to take.
    ArcusBlock block;
    block.setOperation(ArcusBlock::Cancellation);
    return run(block, false);
}

// Takes no input but the operation code; the totals come back as the slip, in the result's lines.
AbstractPaycard::PayResult IngenicoPaycard::reconciliationReport()
{
    ArcusBlock block;
    block.setOperation(ArcusBlock::Reconciliation);
    return run(block, false);
}

// The order matters: remove the old slip, call the library, then read the block and the new slip.
// `payment` only allows the RRN to be looked for in the slip.
AbstractPaycard::PayResult IngenicoPaycard::run(ArcusBlock &block, bool payment)
{
    PayResult result;
    if (!m_library) {
        qWarning().noquote() << "IngenicoPaycard::pay вызван без инициализированной библиотеки";
        result.status = LibraryNotLoaded;
        return result;
    }
    // The library writes the slip of this operation; one left from the last
    // would otherwise be printed again for an operation that wrote none.
    QFile::remove(slipFile());
    // Blocks until the terminal is done. The block is input and output at once, so the answer
    // fields mean something only after this line.
    const int owResult = m_library->process(block);
    qDebug().noquote() << "Transaction result:";
    qDebug().noquote() << "owResult:" << owResult;
    qDebug().noquote() << "transaction.responseCode:" << fromBlock(block.text(ArcusBlock::ResponseCode));
    qDebug().noquote() << "transaction.text_message:" << fromBlock(block.text(ArcusBlock::Message));
    qDebug().noquote() << "transaction.currency:" << fromBlock(block.text(ArcusBlock::Currency));
    qDebug().noquote() << "transaction.amount:" << fromBlock(block.text(ArcusBlock::Amount));
    qDebug().noquote() << "transaction.rrn:" << fromBlock(block.text(ArcusBlock::Rrn));
    qDebug().noquote() << "transaction.authCode:" << fromBlock(block.text(ArcusBlock::AuthCode));
    // The return value alone decides success; the response code and message are just logged. The
    // fields below are filled for a failure as well.
    result.status = owResult == 0 ? Success : Failed;
    result.terminal = fromBlock(block.text(ArcusBlock::Terminal));
    result.pan = fromBlock(block.text(ArcusBlock::Pan));
    result.rrn = fromBlock(block.text(ArcusBlock::Rrn));
    result.authCode = fromBlock(block.text(ArcusBlock::AuthCode));
    // A constant, which does no harm to a later cancel(): it ignores the id it is given.
    result.transactionId = QStringLiteral("0");
    result.lines = slipLines(readSlipFile());
    if (payment && result.rrn.isEmpty())
        result.rrn = rrnFromSlip(result.lines);
    return result;
}

// A file that cannot be opened gives an empty list, the normal case for an operation that wrote no
// slip.
QStringList IngenicoPaycard::readSlipFile() const
{
    QFile file(slipFile());
    if (!file.open(QIODevice::ReadOnly))
        return {};
    // At most 65536 bytes are read; anything left after that means the slip was longer, and its
    // last line may be cut short.
    QByteArray text = file.read(MaxSlipBytes);
    if (!file.atEnd()) {
        qWarning().noquote() << QStringLiteral("Слип-чек терминала %1 длиннее %2 байт: напечатано только начало")
                                    .arg(file.fileName())
                                    .arg(MaxSlipBytes);
    }
    // "A\r\nB\r\n" splits into "A\r", "B\r" and "", which become "A" and "B". Blank lines inside
    // the slip are kept, since just one empty entry is dropped from the end.
    QStringList lines;
    for (QByteArray line : text.split('\n')) {
        if (line.endsWith('\r'))
            line.chop(1);
        lines << QString::fromLocal8Bit(line);
    }
    // The file's last line ends with a line break: nothing follows it.
    if (!lines.isEmpty() && lines.last().isEmpty())
        lines.removeLast();
    return lines;
}

// A slip of 3 lines becomes 3 + 4 + 1 + 3 = 11 entries; an empty one still gives the 5 in the
// middle.
QStringList IngenicoPaycard::slipLines(const QStringList &fileLines)
{
    QStringList lines = fileLines;
    for (int i = 0; i < 4; ++i)
        lines << QStringLiteral("\r\n");
    lines << QString(QChar(0x01));
    lines << fileLines;
    return lines;
}

// Takes the digits after the label: "RRN: 123456789012 OK" gives "123456789012". The first line
// with the label ends the search, with an empty result if no digits follow it. The slip holds its
// text twice, so the first copy answers.
QString IngenicoPaycard::rrnFromSlip(const QStringList &lines)
{
    static const QRegularExpression rrn(QStringLiteral("RRN:\\s*(\\d*).*"));
    for (const QString &line : lines) {
        const QRegularExpressionMatch match = rrn.match(line);
        if (match.hasMatch())
            return match.captured(1);
    }
    return QString();
}
