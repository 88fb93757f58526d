#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

// What we read in the UTM's answer to a cheque: the slip's URL and the
// signature (the last of each counts), or why the answer is unusable; and
// the error texts of a refusal.
class UtmReply
{
public:
    static UtmReply parse(const QByteArray &body);
    // The "error" elements of a refusal, for the log.
    static QStringList errors(const QByteArray &body);

    QString url;
    QString sign;
    QString ver;
    // Empty when the document is well-formed.
    QString xmlError;
    qint64 line = 0;
    qint64 column = 0;
};
