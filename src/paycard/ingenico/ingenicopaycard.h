#pragma once

#include "paycard/abstractpaycard.h"

#include <memory>

struct ArcusBlock;
class ArcusLibrary;

// Ingenico terminals with the Arcus2 software: every operation is one call
// of the library's entry point with the exchange block, and the slip the
// library leaves in "cheq.out" in its folder.
class IngenicoPaycard : public AbstractPaycard
{
    Q_OBJECT
public:
    // `arcusPath` the Arcus2 folder, `libraryName` the library's file in it.
    IngenicoPaycard(const QString &arcusPath, const QString &libraryName, const QString &currencyCode,
                    QObject *parent = nullptr);
    ~IngenicoPaycard() override;
    static IngenicoPaycard *fromSettings();

    bool init() override;
    QString name() const override { return QStringLiteral("ingenico_arccomlib"); }
    double minPaymentAmount() override { return 0; }
    double maxPaymentAmount() override { return 99999999; }
    QJsonObject additionalInfo() override;
    void pay(double amount, const QString &description, const QString &email, const QString &phone,
             Done done) override;
    PayResult refund(double amount, const QString &rrn) override;
    PayResult cancel(qint32 transactionId) override;
    PayResult reconciliationReport() override;

    QString libraryFile() const;
    QString slipFile() const;
    // A slip file longer than this is read no further (and the cut is logged).
    static constexpr qint64 MaxSlipBytes = 64 * 1024;

    // The slip as the register prints it: the file's lines, four blank
    // lines, the cut mark, the file's lines again. The RRN a slip line
    // carries, for a library that left the block's empty.
    static QStringList slipLines(const QStringList &fileLines);
    static QString rrnFromSlip(const QStringList &lines);

private:
    PayResult run(ArcusBlock &block, bool payment);
    void writeAmount(ArcusBlock &block, double amount, int *kopecks);
    QStringList readSlipFile() const;

    QString m_arcusPath;
    QString m_libraryName;
    QString m_currencyCode;
    std::unique_ptr<ArcusLibrary> m_library;
};
