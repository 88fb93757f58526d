#include "requestmatcher.h"

#include "httprequest.h"

RequestMatcher::RequestMatcher(int method, const QString &pathPattern)
    : m_method(method)
    , m_path(QRegularExpression::anchoredPattern(pathPattern))
{
}

bool RequestMatcher::matches(const HttpRequest &request, QRegularExpressionMatch *match) const
{
    if (m_method >= 0 && request.method() != m_method)
        return false;
    QRegularExpressionMatch m = m_path.match(request.path());
    if (!m.hasMatch())
        return false;
    if (match)
        *match = m;
    return true;
}
