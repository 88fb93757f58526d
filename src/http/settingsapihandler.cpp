#include "settingsapihandler.h"

#include "settings/settings.h"
#include "httpmethod.h"
#include "httprequest.h"
#include "httpresponse.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMap>
#include <QStringList>

namespace {
// The API is every declared setting that names its place in it. Keyed by
// the API name: a request's values are stored in ascending order of their
// names, and the reply lists them in that order too.
QMap<QString, const SettingKey *> apiKeys(const Settings *settings)
{
    QMap<QString, const SettingKey *> keys;
    for (const SettingKey *key : settings->keys()) {
        if (key->inApi())
            keys.insert(QString::fromUtf8(key->api().name), key);
    }
    return keys;
}

// A setting's value as the API shows it: text, a flag or a number.
QJsonValue apiValue(const SettingKey *key)
{
    const QVariant value = key->read();
    switch (key->type()) {
    case SettingType::Bool:
        return value.toBool();
    case SettingType::Int:
        return value.toInt();
    case SettingType::UInt:
        return int(value.toUInt());
    default:
        break;
    }
    return value.toString();
}

// A value given for a key, in the key's JSON type; what does not convert
// becomes the empty string, false or 0.
QJsonValue converted(const SettingKey *key, const QJsonValue &given)
{
    switch (key->type()) {
    case SettingType::Bool:
        return given.toBool();
    case SettingType::Int:
    case SettingType::UInt:
        return given.toInt();
    default:
        break;
    }
    return given.toString();
}

// The requested value (already in the key's JSON type) as the setter takes
// it; a negative number for an unsigned setting is stored as 0.
QVariant storedForm(const SettingKey *key, const QJsonValue &requested)
{
    if (key->type() == SettingType::UInt)
        return uint(qMax(0, requested.toInt()));
    return requested.toVariant();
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
        const QMap<QString, const SettingKey *> keys = apiKeys(settings);
        for (auto it = keys.cbegin(); it != keys.cend(); ++it)
            all.insert(it.key(), apiValue(it.value()));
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
    const QMap<QString, const SettingKey *> keys = apiKeys(settings);
    // QJsonObject keeps its members in ascending order of their names.
    for (auto it = values.constBegin(); it != values.constEnd(); ++it) {
        const SettingKey *key = keys.value(it.key());
        if (!key)
            continue;
        const QJsonValue requested = converted(key, it.value());
        const QList<int> &accepted = key->api().accepted;
        if (!accepted.isEmpty() && !accepted.contains(requested.toInt())) {
            // The names before this one are stored already and stay stored.
            QStringList numbers;
            for (int n : accepted)
                numbers << QString::number(n);
            response->setText(400, QStringLiteral("Неправильно составлен запрос: %1 должен быть равен одному из [%2]")
                                       .arg(QString::fromUtf8(key->api().label), numbers.join(QStringLiteral(", "))));
            return;
        }
        key->write(storedForm(key, requested));
        settings->syncAll();
        const QJsonValue stored = apiValue(key);
        reply.insert(it.key(), QJsonObject{{QStringLiteral("success"), stored == requested},
                                           {QStringLiteral("new_value"), stored}});
    }
    response->setJson(200, QJsonDocument(reply));
}
