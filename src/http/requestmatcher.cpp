#include "requestmatcher.h"

#include "httprequest.h"

RequestMatcher::RequestMatcher(int method, const QString &pathPattern)
    : m_method(method)
    , m_path(QRegularExpression::anchoredPattern(pathPattern))
{
    static const QString special = QStringLiteral("\\^$.|?*+()[]{}");
    // With an alternative the pattern has no one start.
    const QString literalFrom = pathPattern.contains(QLatin1Char('|')) ? QString() : pathPattern;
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
    // A pattern that is all literal matches one path only: that path's match
    // is worked out once, and a request is then only compared.
    if (m_prefix.size() == pathPattern.size()) {
        m_literal = true;
        m_literalMatch = m_path.match(m_prefix);
    }
}

std::optional<QRegularExpressionMatch> RequestMatcher::match(const HttpRequest &request) const
{
    if (m_method >= 0 && request.method() != m_method)
        return std::nullopt;
    const QString &path = request.path();
    if (m_literal)
        return path == m_prefix ? std::optional<QRegularExpressionMatch>(m_literalMatch) : std::nullopt;
    if (!path.startsWith(m_prefix))
        return std::nullopt;
    QRegularExpressionMatch m = m_path.match(path);
    if (!m.hasMatch())
        return std::nullopt;
    return m;
}
