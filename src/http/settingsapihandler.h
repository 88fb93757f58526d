#pragma once

#include "abstracthttphandler.h"

// Reads and changes a few settings at "/api/settings": the backend host,
// EGAIS, the scale and the register's type and connection. Values are only
// stored; most modules take them at the next start.
class SettingsApiHandler : public AbstractHttpHandler
{
    Q_OBJECT
public:
    explicit SettingsApiHandler(QObject *parent = nullptr);

    void handle(HttpRequest *request, HttpResponse *response) override;

private:
    void setValues(const QJsonObject &values, HttpResponse *response);
};
