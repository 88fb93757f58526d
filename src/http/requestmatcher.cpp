/*
 * Matches a request by method, then by a literal prefix, and runs the anchored expression only
 * when both agree.
 */
#include "requestmatcher.h"

#include "httprequest.h"

RequestMatcher::RequestMatcher(int method, const QString &pathPattern)
    : m_method(method)
    , m_path(QRegularExpression::anchoredPattern(pathPattern))
{
    static const QString special = QStringLiteral("\\^$.|?*+()[]{}");
    // With an alternative the pattern has no one start.
    const QString literalFrom = pathPattern.contains(QLatin1Char('|')) ? QString() : pathPattern;
    // "/item/(\d+)" gives the prefix "/item/". For "/items?" the loop collects "/items" and the
    // step after it drops the "s", since "/item" must match too.
    for (const QChar c : literalFrom) {
        if (special.contains(c))
            break;
        m_prefix += c;
    }
    // A quantifier makes the character before it optional.
    if (!m_prefix.isEmpty() && m_prefix.size() < pathPattern.size()
        && QStringLiteral("?*{").contains(pathPattern.at(m_prefix.size())))
        m_prefix.chop(1);
    m_path.optimize();
}

bool RequestMatcher::matches(const HttpRequest &request, QRegularExpressionMatch *match) const
{
    // A negative method accepts any.
    if (m_method >= 0 && request.method() != m_method)
        return false;
    const QString &path = request.path();
    if (!path.startsWith(m_prefix))
        return false;
    QRegularExpressionMatch m = m_path.match(path);
    if (!m.hasMatch())
        return false;
    // Written only on success; a failed match leaves the caller's object untouched.
    if (match)
        *match = m;
    return true;
}
