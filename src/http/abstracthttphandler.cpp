#include "abstracthttphandler.h"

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
