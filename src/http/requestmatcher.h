#pragma once

#include <QRegularExpression>
#include <optional>

class HttpRequest;

// How a handler recognises its requests: a method (or any, -1) and a path
// that must match the pattern as a whole. The captures are there for
// handle() to read again.
class RequestMatcher
{
public:
    RequestMatcher(int method, const QString &pathPattern);

    // The captures when the request is one of ours. Most requests are not:
    // they cost a comparison, no match object.
    std::optional<QRegularExpressionMatch> match(const HttpRequest &request) const;

private:
    int m_method;
    QRegularExpression m_path;
    // The pattern's literal start: most requests are turned away by it
    // without running the expression.
    QString m_prefix;
    // All of the pattern is its literal start, and this is its one match.
    bool m_literal = false;
    QRegularExpressionMatch m_literalMatch;
};
