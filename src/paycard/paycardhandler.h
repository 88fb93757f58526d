#pragma once

#include "abstractpaycard.h"
#include "devices/devicehandler.h"
#include "devices/devicelink.h"

// Card payments as JSON commands under /api/paycard: the information the
// till asks before offering the card, payment, cancellation, refund and the
// end-of-day reconciliation. The terminal lives in a device worker of its
// own: a payment that takes two minutes at the terminal holds back no other
// page, and a second one waits for its turn. After every terminal operation
// its slip goes to the register, in turn with the register's other
// commands; the print's outcome changes neither the reply nor the payment.
//
// A payment, cancellation or refund with a request key is done once: a
// repeat with the key gets the first answer and never reaches the terminal.
class PaycardHandler : public DeviceHandler
{
    Q_OBJECT
public:
    // `terminal` lives in `worker`'s thread; both null: card payment is off
    // (the information says so, every operation answers 100). `slips` is the
    // register (unset: no slip is printed).
    PaycardHandler(AbstractPaycard *terminal, DeviceWorker *worker, DeviceLink slips, SharedDatabases databases,
                   QObject *parent = nullptr);

    // The largest amount the endpoint takes, whatever a terminal allows:
    // its kopecks still fit the 32-bit amounts the terminals and the
    // register's slip carry.
    static constexpr double MaxAmount = 21474836.47;

    // What an operation needs in the terminal's thread, carried there by
    // value: the handler may be gone when the terminal answers.
    struct Context
    {
        AbstractPaycard *terminal = nullptr;
        DeviceLink slips;
        QString acquiring;
        bool testEnvironment = false;
        bool offline = false;
    };

protected:
    LaterJob laterJobFor(const Command *command, const HttpRequest &request) override;
    Refusal refusals() const override;
    bool answerHere(const Command *command, HttpRequest *request, HttpResponse *response) override;

private:
    Context context() const;

    AbstractPaycard *m_terminal;
    DeviceLink m_slips;
    QString m_acquiring;
    bool m_testEnvironment = false;
};
