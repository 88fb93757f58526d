#pragma once

#include "paycard/abstractpaycard.h"

#include <QVariantMap>
#include <memory>

class SberServer;

// An Ingenico terminal run through the Sberbank server (SBRFSRV): every
// operation is a call of the server that returns when the terminal is done,
// so the payment's result is given within the call. The server is made by
// init(), in the terminal's thread, and used there only.
class IngenicoSberPaycard : public AbstractPaycard
{
    Q_OBJECT
public:
    IngenicoSberPaycard(bool simulator, QVariantMap simulatorSettings, QObject *parent = nullptr);
    ~IngenicoSberPaycard() override;

    bool init() override;
    QString name() const override { return QStringLiteral("ingenico_sbrflib"); }
    double minPaymentAmount() override { return 0; }
    double maxPaymentAmount() override { return 99999999; }
    QJsonObject additionalInfo() override;
    void pay(double amount, const QString &description, const QString &email, const QString &phone,
             Done done) override;
    PayResult refund(double amount, const QString &rrn) override;
    PayResult cancel(qint32 transactionId) override;
    PayResult reconciliationReport() override;

    // The server init() made; null before it, or when it could not be made.
    SberServer *server() const { return m_server.get(); }

private:
    PayResult noServer(const char *operation) const;
    PayResult operationResult(int code);

    const bool m_simulator;
    const QVariantMap m_simulatorSettings;
    std::unique_ptr<SberServer> m_server;
};
