/*
 * Posts one cheque document to the UTM as a multipart form and reports a single Result through a
 * callback. A timer and a size check may abort the exchange; both only set a flag and abort, and
 * the finished handler alone turns flags, network error and HTTP status into an outcome.
 */
#include "utmupload.h"

#include <QDebug>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QTimer>
#include <QUrlQuery>
#include <memory>

// The delimiter is two dashes plus the boundary named in the Content-Type header, and the closing
// one has two more dashes at its end. Both places must use the same Boundary, or the receiver
// cannot find the part.
QByteArray UtmUpload::multipart(const QByteArray &xml)
{
    const QByteArray delimiter = QByteArrayLiteral("--") + Boundary;
    return delimiter + "\r\n"
           + "Content-Disposition: form-data; name=\"xml_file\"; filename=\"egais.xml\"\r\n"
           + "Content-Type: application/xml\r\n\r\n" + xml + "\r\n" + delimiter + "--\r\n";
}

void UtmUpload::post(QNetworkAccessManager *network, const QUrl &url, const QByteArray &xml, int timeoutMs,
                     std::function<void(const Result &)> done)
{
    QUrl target = url;
    QUrlQuery query(target);
    query.addQueryItem(QStringLiteral("type"), QStringLiteral("ChequeV3"));
    target.setQuery(query);
    const QByteArray body = multipart(xml);
    QNetworkRequest request(target);
    request.setHeader(QNetworkRequest::ContentTypeHeader,
                      QByteArrayLiteral("multipart/form-data; boundary=") + Boundary);
    request.setHeader(QNetworkRequest::ContentLengthHeader, body.size());
    request.setRawHeader("Expect", "100-continue");
    // Asks for an uncompressed body: once this header is set by hand, Qt no longer decompresses
    // the answer itself.
    request.setRawHeader("Accept-Encoding", "identity");
    // A redirect would send the cheque somewhere we did not configure.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
    qDebug().noquote() << "Отправляю запрос в УТМ " + target.toString();
    QNetworkReply *reply = network->post(request, body);

    struct State
    {
        bool timedOut = false;
        bool tooLong = false;
    };
    // Shared by the three callbacks below, since it has to outlive this function.
    auto state = std::make_shared<State>();
    // A child of the reply, so it goes away together with it.
    auto *timer = new QTimer(reply);
    timer->setSingleShot(true);
    QObject::connect(timer, &QTimer::timeout, reply, [reply, state] {
        // The flag is set before abort, because abort makes the reply emit finished, whose handler
        // reads it.
        state->timedOut = true;
        reply->abort();
    });
    // A zero or negative timeout becomes 1 ms, so the exchange is always bounded.
    timer->start(qMax(1, timeoutMs));
    QObject::connect(reply, &QNetworkReply::downloadProgress, reply, [reply, state](qint64 received, qint64) {
        // The limit is 1048576 bytes: an answer of exactly that size passes, one byte more is cut
        // off.
        if (received > MaxAnswerBytes && !state->tooLong) {
            state->tooLong = true;
            reply->abort();
        }
    });
    QObject::connect(reply, &QNetworkReply::finished, reply, [reply, state, done = std::move(done)] {
        // Deferred, because the reply is still emitting its signal here.
        reply->deleteLater();
        Result result;
        // Stays 0 when no HTTP response came at all.
        result.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
        result.networkError = state->timedOut ? QStringLiteral("timeout")
                              : state->tooLong ? QStringLiteral("answer too long")
                                               : reply->errorString();
        const QNetworkReply::NetworkError error = reply->error();
        qDebug().noquote() << "Получен ответ от УТМ. Error: " + (error == QNetworkReply::NoError ? QStringLiteral("нет") : result.networkError)
                                  + ", status code: " + QString::number(result.status);
        // The flags come first, so an aborted exchange is never taken for an answer. Other
        // statuses fall through to Failed with an empty body, including a redirect, which is not
        // followed.
        if (state->timedOut || state->tooLong) {
            result.outcome = Outcome::Failed;
        } else if (error == QNetworkReply::NoError && result.status == 200) {
            result.outcome = Outcome::Answered;
            result.body = reply->readAll();
        } else if (error == QNetworkReply::InternalServerError && result.status == 500) {
            result.outcome = Outcome::Refused;
            result.body = reply->readAll();
        } else {
            result.outcome = Outcome::Failed;
        }
        done(result);
    });
}
