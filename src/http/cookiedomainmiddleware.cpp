#include "cookiedomainmiddleware.h"

#include "httpresponse.h"

#include <QRegularExpression>

bool CookieDomainMiddleware::processRequest(HttpRequest *, HttpResponse *)
{
    return false;
}

QString CookieDomainMiddleware::rewrite(const QString &setCookie)
{
    static const QRegularExpression domain(QStringLiteral(" domain=.*;"),
                                           QRegularExpression::InvertedGreedinessOption);
    QString value = setCookie;
    value.remove(domain);
    value.remove(QStringLiteral("secure;"));
    return value;
}

void CookieDomainMiddleware::processResponse(HttpResponse *response)
{
    // Every cookie of the reply: a second one left with the backend's domain
    // (the session, say) would be dropped by the browser.
    response->rewriteHeaders(QStringLiteral("Set-Cookie"), &CookieDomainMiddleware::rewrite);
}
