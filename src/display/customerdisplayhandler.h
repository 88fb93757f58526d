#pragma once

#include "devices/devicehandler.h"

class AbstractCustomerDisplay;

// The customer display as commands under /api/display/customer: what it
// is, clear, and print a text given in the query item "msg". The display
// lives in a device worker of its own, so a display that is slow, unplugged
// or silent holds no other request back.
class CustomerDisplayHandler : public DeviceHandler
{
    Q_OBJECT
public:
    // `display` lives in `worker`'s thread; both null: no display (a stub).
    CustomerDisplayHandler(AbstractCustomerDisplay *display, DeviceWorker *worker, QObject *parent = nullptr);

    // A longer text is refused rather than left writing for minutes at the
    // line's speed: two lines of twenty, many times over.
    static constexpr int MaxTextLength = 1000;

protected:
    Job jobFor(const Command *command, const HttpRequest &request) override;
    Refusal refusals() const override;
    bool answerHere(const Command *command, HttpRequest *request, HttpResponse *response) override;

private:
    AbstractCustomerDisplay *m_display;
    QString m_driver;
    QString m_vendor;
    QString m_model;
};
