#include "settingsapihandler.h"

#include "settings/settings.h"
#include "httpmethod.h"
#include "httprequest.h"
#include "httpresponse.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <functional>
#include <map>

namespace {
// One API key: how its setting is read as JSON and written from JSON. The
// table is the whole API; its keys are kept in ascending order, the order in
// which a request's values are stored.
struct ApiKey
{
    enum Kind { Text, Flag, Number };
    Kind kind;
    std::function<QJsonValue(Settings *)> read;
    std::function<void(Settings *, const QJsonValue &)> write;
};

const std::map<QString, ApiKey> &apiKeys()
{
    static const std::map<QString, ApiKey> keys = {
        {QStringLiteral("backend/host"),
         {ApiKey::Text,
          [](Settings *s) { return QJsonValue(s->appServer()->host()); },
          [](Settings *s, const QJsonValue &v) { s->appServer()->setHost(v.toString()); }}},
        {QStringLiteral("ccm/enabled"),
         {ApiKey::Flag,
          [](Settings *s) { return QJsonValue(s->crm()->crmEnabled()); },
          [](Settings *s, const QJsonValue &v) { s->crm()->setCrmEnabled(v.toBool()); }}},
        {QStringLiteral("ccm/settings"),
         {ApiKey::Text,
          [](Settings *s) { return QJsonValue(s->crm()->connectionSettings()); },
          [](Settings *s, const QJsonValue &v) {
              s->crm()->setConnectionSettings(v.toString());
              s->crm()->save();
          }}},
        {QStringLiteral("ccm/type"),
         {ApiKey::Number,
          [](Settings *s) { return QJsonValue(int(s->crm()->driver())); },
          [](Settings *s, const QJsonValue &v) { s->crm()->setDriver(uint(v.toInt())); }}},
        {QStringLiteral("egais/enabled"),
         {ApiKey::Flag,
          [](Settings *s) { return QJsonValue(s->egais()->enabled()); },
          [](Settings *s, const QJsonValue &v) { s->egais()->setEnabled(v.toBool()); }}},
        {QStringLiteral("egais/fsrar"),
         {ApiKey::Text,
          [](Settings *s) { return QJsonValue(s->egais()->fsrarId()); },
          [](Settings *s, const QJsonValue &v) { s->egais()->setFsrarId(v.toString()); }}},
        {QStringLiteral("egais/ignore_slip_error"),
         {ApiKey::Flag,
          [](Settings *s) { return QJsonValue(s->egais()->ignoreSlipError()); },
          [](Settings *s, const QJsonValue &v) { s->egais()->setIgnoreSlipError(v.toBool()); }}},
        {QStringLiteral("egais/utm_address"),
         {ApiKey::Text,
          [](Settings *s) { return QJsonValue(s->egais()->utmAddress()); },
          [](Settings *s, const QJsonValue &v) { s->egais()->setUtmAddress(v.toString()); }}},
        {QStringLiteral("scale/enabled"),
         {ApiKey::Flag,
          [](Settings *s) { return QJsonValue(s->scale()->scaleEnabled()); },
          [](Settings *s, const QJsonValue &v) { s->scale()->setScaleEnabled(v.toBool()); }}},
        {QStringLiteral("scale/port_name"),
         {ApiKey::Text,
          [](Settings *s) { return QJsonValue(s->scale()->port()); },
          [](Settings *s, const QJsonValue &v) { s->scale()->setPort(v.toString()); }}},
        {QStringLiteral("scale/type"),
         {ApiKey::Number,
          [](Settings *s) { return QJsonValue(int(s->scale()->scaleType())); },
          [](Settings *s, const QJsonValue &v) { s->scale()->setScaleType(uint(qMax(0, v.toInt()))); }}},
    };
    return keys;
}

// A value given for a key, in the key's JSON type; what does not convert
// becomes the empty string, false or 0.
QJsonValue converted(ApiKey::Kind kind, const QJsonValue &given)
{
    switch (kind) {
    case ApiKey::Flag:
        return given.toBool();
    case ApiKey::Number:
        return given.toInt();
    case ApiKey::Text:
        break;
    }
    return given.toString();
}

const QString ClaimLog = QStringLiteral("Получен HTTP запрос для работы с настройками приложения");
} // namespace

// Reading is open; writes come only from the till's own pages.
SettingsApiHandler::SettingsApiHandler(QObject *parent)
    : AbstractHttpHandler({{HttpMethods::HTTP_GET, QStringLiteral("/api/settings"), ClaimLog},
                           {-1, QStringLiteral("/api/settings"), ClaimLog, Route::Guarded}},
                          parent)
{
}

void SettingsApiHandler::handle(HttpRequest *request, HttpResponse *response)
{
    Settings *settings = Settings::global();
    if (request->method() == HttpMethods::HTTP_GET) {
        QJsonObject all;
        for (const auto &[key, api] : apiKeys())
            all.insert(key, api.read(settings));
        response->setJson(200, QJsonDocument(all));
        return;
    }
    if (request->method() != HttpMethods::HTTP_POST) {
        response->setText(400, QStringLiteral("Недопустимый HTTP метод."));
        return;
    }
    const QJsonDocument doc = QJsonDocument::fromJson(request->body());
    const QJsonValue action = doc.object().value(QStringLiteral("action"));
    if (!action.isString()) {
        qDebug().noquote() << "Field not found: action";
        qDebug().noquote() << doc.toJson(QJsonDocument::Compact);
        response->setText(500, QStringLiteral("Некорректный формат запроса: Нет валидного поля 'action'."));
        return;
    }
    if (action.toString() != QLatin1String("set_value")) {
        response->setJson(200, QJsonDocument(QJsonObject()));
        return;
    }
    const QJsonValue values = doc.object().value(QStringLiteral("values"));
    if (!values.isObject()) {
        response->setText(400, QStringLiteral("Неправильно составлен запрос: поле values должно быть массивом"));
        return;
    }
    setValues(values.toObject(), response);
}

void SettingsApiHandler::setValues(const QJsonObject &values, HttpResponse *response)
{
    Settings *settings = Settings::global();
    QJsonObject reply{{QStringLiteral("action"), QStringLiteral("set_value")}};
    // QJsonObject keeps its members in ascending order of their names.
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        const auto api = apiKeys().find(it.key());
        if (api == apiKeys().end())
            continue;
        const QJsonValue requested = converted(api->second.kind, it.value());
        if (it.key() == QLatin1String("ccm/type") && requested.toInt() != 6 && requested.toInt() != 7) {
            // The names before this one are stored already and stay stored.
            response->setText(400, QStringLiteral("Неправильно составлен запрос: тип ККТ должен быть равен одному из [6, 7]"));
            return;
        }
        api->second.write(settings, requested);
        settings->syncAll();
        const QJsonValue stored = api->second.read(settings);
        reply.insert(it.key(), QJsonObject{{QStringLiteral("success"), stored == requested},
                                           {QStringLiteral("new_value"), stored}});
    }
    response->setJson(200, QJsonDocument(reply));
}
