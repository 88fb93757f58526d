#pragma once

#include <QRegularExpression>

class HttpRequest;

// How a handler recognises its requests: a method (or any, -1) and a path
// that must match the pattern as a whole. The captures are there for
// handle() to read again.
class RequestMatcher
{
public:
    RequestMatcher(int method, const QString &pathPattern);

    bool matches(const HttpRequest &request, QRegularExpressionMatch *match = nullptr) const;

private:
    int m_method;
    QRegularExpression m_path;
    // The pattern's literal start: most requests are turned away by it
    // without running the expression.
    QString m_prefix;
};
