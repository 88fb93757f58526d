/*
 * Redirects a home page request whose ids differ from the bound ones to the bound page; any other
 * request passes on.
 */
#include "clientposidupdatemiddleware.h"

#include "settings/settings.h"
#include "httprequest.h"
#include "httpresponse.h"

#include <QRegularExpression>

bool ClientPosIdUpdateMiddleware::processRequest(HttpRequest *request, HttpResponse *response)
{
    if (!request->path().endsWith(QLatin1String("/home.php")))
        return false;
    static const QRegularExpression home(QStringLiteral("^/(id[0-9]+)/addons/rorero_varori/([0-9]+)/home.php$"));
    const QRegularExpressionMatch match = home.match(request->path());
    if (!match.hasMatch())
        return false;
    const QuillboxSettings *bound = Settings::global()->quillbox();
    const QString clientId = bound->clientId();
    const QString posId = bound->posId();
    // Equal ids must pass, or the redirect target would be redirected to itself without end. With
    // id7 and 12 bound, /id5/addons/rorero_varori/12/home.php goes to
    // /id7/addons/rorero_varori/12/home.php, which then passes.
    if (match.captured(1) == clientId && match.captured(2) == posId)
        return false;
    response->setStatus(302);
    response->setHeader(QStringLiteral("Content-Type"), QStringLiteral("text/html; charset=UTF-8"));
    response->setHeader(QStringLiteral("Location"),
                        QLatin1Char('/') + clientId + QStringLiteral("/addons/rorero_varori/") + posId
                            + QStringLiteral("/home.php"));
    return true;
}
