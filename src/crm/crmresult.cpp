/*
 * Turns a register operation's result into its JSON reply and into one line of text for the log.
 */
#include "crmresult.h"

#include <QJsonObject>

QJsonDocument CrmResult::toJson() const
{
    if (!document.isEmpty() && !document.isNull())
        return document;
    return QJsonDocument(QJsonObject{
        {QStringLiteral("error"), error},
        {QStringLiteral("message"), message},
        {QStringLiteral("description"), description},
        {QStringLiteral("doc_num"), doc_num},
        {QStringLiteral("doc_num_ccm"), doc_num_ccm},
        {QStringLiteral("doc_fpd"), doc_fpd},
    });
}

QString CrmResult::toLogString() const
{
    // Message "A", error 400 and description "B" read "A(400): B".
    return message + QLatin1Char('(') + QString::number(error) + QStringLiteral("): ") + description;
}
