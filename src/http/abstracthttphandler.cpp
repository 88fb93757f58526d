#include "abstracthttphandler.h"

#include "entrygate.h"
#include "httpresponse.h"

bool AbstractHttpHandler::canHandle(HttpRequest *)
{
    return false;
}

void AbstractHttpHandler::handle(HttpRequest *, HttpResponse *)
{
}

bool AbstractHttpHandler::isGuarded(const HttpRequest &) const
{
    return false;
}

int AbstractHttpHandler::databaseNeeds(const HttpRequest &) const
{
    return DatabaseNeed::None;
}

void AbstractHttpHandler::answerUnavailable(HttpRequest *, HttpResponse *response)
{
    response->setText(503, QStringLiteral("База данных занята другой программой, повторите запрос позже"));
}
