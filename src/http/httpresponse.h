#pragma once

#include "abstracthttp.h"

class QJsonDocument;

// The answer a handler fills in. The status stays 500 until a handler sets
// it, so a request nobody answered reads as a server error.
class HttpResponse : public AbstractHttp
{
    Q_OBJECT
public:
    explicit HttpResponse(QObject *parent = nullptr);

    int status() const { return m_status; }
    void setStatus(int code) { m_status = code; }
    QString statusText() const;
    static QString reasonPhrase(int code);

    // The one way handlers answer with JSON: status, content type and body.
    void setJson(int status, const QJsonDocument &doc);
    // A short plain answer (a refusal's reason): status and body, as text.
    void setText(int status, const QString &text);

    // A handler that cannot answer yet (it waits its turn for a device)
    // defers the response and completes it later; the connection writes it
    // then. A deferred response whose client went away is simply destroyed
    // with its connection, so keep it in a QPointer.
    void defer() { m_deferred = true; }
    bool isDeferred() const { return m_deferred; }
    void complete() { emit completed(); }

    // Form kept in the page cache: status line, header lines, blank line, body.
    QByteArray toByteArray() const;
    void fromByteArray(const QByteArray &stored);

signals:
    void completed();

private:
    int m_status = 500;
    bool m_deferred = false;
};
