#pragma once

#include <QByteArray>
#include <QString>
#include <QUrl>
#include <functional>

class QNetworkAccessManager;

// One cheque document posted to the UTM as the file upload it takes,
// answered later on the calling thread (whose event loop carries it). The
// UTM is outside our control: the whole exchange is bounded in time and the
// answer in size, so a UTM that hangs or floods ends as "no answer".
class UtmUpload
{
public:
    enum class Outcome
    {
        Answered, // HTTP 200
        Refused,  // HTTP 500: the UTM read the document and said no
        Failed,   // anything else: no answer, cut off, too slow, too long
    };
    struct Result
    {
        Outcome outcome = Outcome::Failed;
        int status = 0;
        QString networkError;
        QByteArray body;
    };

    static constexpr qint64 MaxAnswerBytes = 1 << 20;
    static constexpr const char *Boundary = "------------------------9b4cade204ba50fa";

    static void post(QNetworkAccessManager *network, const QUrl &url, const QByteArray &xml, int timeoutMs,
                     std::function<void(const Result &)> done);
    static QByteArray multipart(const QByteArray &xml);
};
