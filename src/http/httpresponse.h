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
    // The same for a document serialized already (kept, or indented).
    void setJson(int status, const QByteArray &json);
    // A short plain answer (a refusal's reason): status and body, as text.
    void setText(int status, const QString &text);

    // A handler that cannot answer yet (it waits its turn for a device)
    // defers the response and completes it later; the connection writes it
    // then. A deferred response whose client went away is simply destroyed
    // with its connection, so keep it in a QPointer.
    void defer() { m_deferred = true; }
    bool isDeferred() const { return m_deferred; }
    // A response the server deferred while the request waited for its turn,
    // handed to the handler undecided: whether it is answered later is
    // then the handler's own call (the server completes it otherwise).
    void resume() { m_deferred = false; }
    void complete()
    {
        m_completed = true;
        emit completed();
    }
    // A deferred response may be completed (or its stream started) before
    // the handler even returns; whoever takes it over after handle() looks
    // here instead of waiting for a signal that has gone already.
    bool isCompleted() const { return m_completed; }

    // A handler that passes a body on as it arrives (the proxy) starts a
    // stream once status and headers are final: that completes the head
    // (middlewares see it, the connection writes it) and the body follows
    // in parts. The head carries a Content-Length when the body's size is
    // known; otherwise the connection frames the parts itself.
    void startStream();
    bool isStreamed() const { return m_streamed; }
    void writeBody(const QByteArray &part);
    // `complete` false: the source broke off, the client must not take what
    // it got for the whole body (the connection is closed, not ended cleanly).
    void endStream(bool complete = true);
    bool streamEnded() const { return m_streamEnded; }

    // Back pressure: the producer reads more from its source only while the
    // bytes handed over but not yet sent stay under the high mark; drained()
    // tells it when they have fallen to the low mark again.
    static constexpr qint64 StreamHighMark = 256 * 1024;
    static constexpr qint64 StreamLowMark = 64 * 1024;
    bool wantsMore() const { return m_unsent < StreamHighMark; }
    // The connection's side: what is still waiting to go out.
    void setUnsent(qint64 bytes);

    // Form kept in the page cache: status line, header lines, blank line, body.
    QByteArray toByteArray() const;
    void fromByteArray(const QByteArray &stored);

signals:
    void completed();
    void bodyWritten(const QByteArray &part);
    void streamFinished(bool complete);
    void drained();

private:
    int m_status = 500;
    bool m_deferred = false;
    bool m_completed = false;
    bool m_streamed = false;
    bool m_streamEnded = false;
    qint64 m_unsent = 0;
};
