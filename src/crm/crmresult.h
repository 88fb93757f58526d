#pragma once

#include <QJsonDocument>
#include <QString>

// What every register operation answers. Its JSON form is the reply of most
// printer commands; a filled `document` replaces that form entirely.
struct CrmResult
{
    int error = 0;
    QString message;
    QString description = QStringLiteral("OK");
    QString doc_num;
    QString doc_num_ccm;
    QString doc_fpd;
    QJsonDocument document;

    bool ok() const { return error == 0; }
    QJsonDocument toJson() const;
    // "message(error): description", as every warning about a failed
    // register operation reads.
    QString toLogString() const;
};
