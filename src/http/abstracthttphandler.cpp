#include "abstracthttphandler.h"

bool AbstractHttpHandler::canHandle(HttpRequest *)
{
    return false;
}

void AbstractHttpHandler::handle(HttpRequest *, HttpResponse *)
{
}
