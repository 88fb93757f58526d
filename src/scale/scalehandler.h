#pragma once

#include "abstractscale.h"
#include "devices/devicehandler.h"

// The scale as JSON commands under /api/scale, for any method: the
// information ("/api/scale", "/api/scale/") and a weighing
// ("/api/scale/get"). Both only read the scale, so neither is behind the
// origin guard. The scale lives in a device worker of its own: a weighing
// that waits for the load to settle holds back no other page, and a second
// one waits for its turn.
//
// Every reply but an unknown command's (400) is HTTP 200; its "error" says
// what came of it: 0, 100 (no scale set up), 500 (the scale did not answer
// or could not be read) or 503 (the scale was busy with earlier weighings
// longer than a command may wait for its turn), the weighing's members then
// zeros. A browser's OPTIONS preflight gets the device kit's 204 with the
// CORS headers.
class ScaleHandler : public DeviceHandler
{
    Q_OBJECT
public:
    // The "error" of a weighing that waited too long for its turn.
    static constexpr int Busy = 503;

    // `scale` lives in `worker`'s thread; both null: no scale is set up (the
    // information says so, a weighing answers 100).
    ScaleHandler(AbstractScale *scale, DeviceWorker *worker, QObject *parent = nullptr);

protected:
    Job jobFor(const Command *command, const HttpRequest &request) override;
    Refusal refusals() const override;
    bool answerHere(const Command *command, HttpRequest *request, HttpResponse *response) override;

private:
    AbstractScale *m_scale;
};
