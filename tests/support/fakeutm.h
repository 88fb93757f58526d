#pragma once

#include "fakebackend.h"

#include <QByteArray>
#include <QList>
#include <QObject>

// The shop's UTM as far as a sale sees it: POST /xml takes a cheque as a file
// upload and answers as scripted, one answer per document in order (the
// last one repeats). It keeps every document it received.
class FakeUtm : public QObject
{
    Q_OBJECT
public:
    enum class Answer
    {
        Accept,    // 200 with url and sign
        Refuse,    // 500 with an EGAIS error document
        Malformed, // 200, not XML
        NoSign,    // 200, url without sign
        NoUrl,     // 200, sign without url
        Silence,   // keeps the connection, never answers
        CutOff,    // 200 whose body breaks off
        Drop,      // closes the connection without a word
        Flood,     // 200 with an answer of megabytes
    };

    explicit FakeUtm(QObject *parent = nullptr);
    bool start(quint16 port = 0) { return m_server.start(false, port); }
    // The UTM's other resources (what the command loop asks for).
    FakeBackend &http() { return m_server; }
    // The "utm_address" setting that points here.
    QString address() const;

    void script(QList<Answer> answers) { m_script = std::move(answers); }

    // The XML files of the cheques received, in order.
    QList<QByteArray> documents() const { return m_documents; }
    // The raw requests (query, headers, multipart body).
    QList<FakeBackend::Request> requests() const { return m_server.requestsTo(QStringLiteral("/xml")); }

    static QByteArray acceptedBody(int n);
    static QString urlOf(int n);
    static QString signOf(int n);

private:
    FakeBackend::Reply answer(const FakeBackend::Request &request);

    FakeBackend m_server;
    QList<Answer> m_script{Answer::Accept};
    QList<QByteArray> m_documents;
};
