#include "scalehandler.h"

#include "http/httpmethod.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QMetaEnum>

namespace {
enum CommandId { Information, Weighing };

// Every method the server knows: the scale's commands answer whatever the
// till sends them with.
QList<int> anyMethod()
{
    const QMetaEnum methods = QMetaEnum::fromType<HttpMethods::HttpMethod>();
    QList<int> all;
    for (int i = 0; i < methods.keyCount(); ++i)
        all << methods.value(i);
    return all;
}

// Adding a scale command is a row here.
QList<DeviceHandler::Command> commandTable()
{
    const QList<int> any = anyMethod();
    return {
        {any, QStringLiteral("/api/scale"), false, false, false, Information},
        {any, QStringLiteral("/api/scale/"), false, false, false, Information},
        {any, QStringLiteral("/api/scale/get"), false, false, false, Weighing},
    };
}

DeviceHandler::Family scaleFamily()
{
    DeviceHandler::Family family;
    // No scale command is keyed: a weighing is a read, repeated at will.
    family.scope = QStringLiteral("scale");
    family.claims = QRegularExpression(QStringLiteral("/api/scale(/.*)?"));
    family.claimLog = QStringLiteral("HTTP-запрос должен быть передан обработчику торговых весов");
    family.handleLog = QStringLiteral("Обработка запроса торговых весов");
    family.replyLog = QStringLiteral("Ответ от весов:");
    family.headers = {{QStringLiteral("Access-Control-Allow-Origin"), QStringLiteral("*")},
                      {QStringLiteral("Access-Control-Allow-Headers"),
                       QStringLiteral("Origin, X-Requested-With, Content-Type, Accept")}};
    family.json = true;
    family.busy = {ScaleHandler::Busy, QStringLiteral("Весы заняты"), {}};
    family.notConfigured = {100, QStringLiteral("Весы не подключены"), {}};
    return family;
}

// The reply: HTTP 400 only for a command the endpoint does not know; every
// other outcome is in "error".
DeviceAnswer answerFor(const QJsonObject &body)
{
    const int error = body.value(QStringLiteral("error")).toInt();
    return DeviceAnswer{error == 400 ? 400 : 200, QJsonDocument(body).toJson(QJsonDocument::Indented)};
}

// A weighing that did not happen: the till finds zeros where it reads the
// weight.
DeviceAnswer noWeight(int error)
{
    return answerFor({{QStringLiteral("error"), error},
                      {QStringLiteral("stable"), false},
                      {QStringLiteral("weight"), 0},
                      {QStringLiteral("price"), 0},
                      {QStringLiteral("cost"), 0}});
}

// The commands as they run in the scale's thread.
DeviceAnswer information(AbstractScale *scale)
{
    return answerFor({{QStringLiteral("enabled"), scale->isEnabled()},
                      {QStringLiteral("driver"), scale->driver()},
                      {QStringLiteral("vendor"), scale->vendor()},
                      {QStringLiteral("model"), scale->model()},
                      {QStringLiteral("error"), 0}});
}

DeviceAnswer weighing(AbstractScale *scale)
{
    const ScaleReading reading = scale->getWeight();
    // The till reads the weight and the cost as text, six significant
    // digits, and the price as a number.
    return answerFor({{QStringLiteral("error"), reading.error},
                      {QStringLiteral("stable"), reading.stable},
                      {QStringLiteral("weight"), QString::number(reading.weight, 'g', 6)},
                      {QStringLiteral("price"), reading.price},
                      {QStringLiteral("cost"), QString::number(reading.cost, 'g', 6)}});
}

DeviceAnswer unknownCommand()
{
    qWarning().noquote() << "Неизвестная команда весам";
    return answerFor({{QStringLiteral("error"), 400}});
}
} // namespace

ScaleHandler::ScaleHandler(AbstractScale *scale, DeviceWorker *worker, QObject *parent)
    : DeviceHandler(scaleFamily(), commandTable(), scale ? worker : nullptr, SharedDatabases(), parent)
    , m_scale(worker ? scale : nullptr)
{
}

DeviceHandler::Refusal ScaleHandler::refusals() const
{
    return [](const Failure &f) {
        qWarning().noquote() << f.message;
        return noWeight(f.error);
    };
}

bool ScaleHandler::answerHere(const Command *command, HttpRequest *, HttpResponse *response)
{
    if (!command) {
        reply(response, unknownCommand());
        return true;
    }
    switch (command->id) {
    case Information:
        qDebug().noquote() << "Информация о весах";
        if (!m_scale) {
            reply(response, answerFor({{QStringLiteral("enabled"), false}, {QStringLiteral("error"), 0}}));
            return true;
        }
        return false;
    case Weighing:
        qDebug().noquote() << "Получение веса";
        if (!m_scale) {
            reply(response, noWeight(100));
            return true;
        }
        return false;
    }
    return false;
}

DeviceHandler::Job ScaleHandler::jobFor(const Command *command, const HttpRequest &)
{
    AbstractScale *scale = m_scale;
    const int id = command ? command->id : -1;
    return [scale, id] {
        switch (id) {
        case Information:
            return information(scale);
        case Weighing:
            return weighing(scale);
        }
        return unknownCommand();
    };
}
