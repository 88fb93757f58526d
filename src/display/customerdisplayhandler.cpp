/*
 * Serves the customer display's HTTP commands. A request goes first to answerHere(), which replies
 * at once to information requests, unknown commands and bad print texts; for the rest it returns
 * false, and jobFor() supplies the driver call. Both paths build their JSON through answerFor(),
 * so the result is always in the "error" field.
 */
#include "customerdisplayhandler.h"

#include "abstractcustomerdisplay.h"
#include "http/httpmethod.h"
#include "http/httprequest.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QUrlQuery>

namespace {
using M = HttpMethods::HttpMethod;

enum CommandId { Information, Clear, Print };

// Walks the enum by number, so it takes in every value from HTTP_DELETE to HTTP_PURGE, both ends
// included.
QList<int> anyMethod()
{
    QList<int> methods;
    for (int m = M::HTTP_DELETE; m <= M::HTTP_PURGE; ++m)
        methods << m;
    return methods;
}

// Adding a display command is a row here.
QList<DeviceHandler::Command> commandTable()
{
    return {
        {anyMethod(), QStringLiteral("/api/display/customer"), false, false, false, Information},
        {anyMethod(), QStringLiteral("/api/display/customer/"), false, false, false, Information},
        {{M::HTTP_GET}, QStringLiteral("/api/display/customer/clear"), false, true, false, Clear},
        {{M::HTTP_GET}, QStringLiteral("/api/display/customer/print"), false, true, false, Print},
    };
}

DeviceHandler::Family displayFamily()
{
    DeviceHandler::Family family;
    family.scope = QStringLiteral("display");
    family.claims = QRegularExpression(QStringLiteral("/api/display/customer(/.*)?"));
    family.claimLog = QStringLiteral("HTTP-запрос должен быть передан обработчику дисплея покупателя");
    family.replyLog = QStringLiteral("Ответ от дисплея покупателя:");
    family.headers = {{QStringLiteral("Access-Control-Allow-Origin"), QStringLiteral("*")},
                      {QStringLiteral("Access-Control-Allow-Headers"),
                       QStringLiteral("Origin, X-Requested-With, Content-Type, Accept")}};
    family.json = true;
    family.busy = {504, QStringLiteral("Дисплей покупателя занят, команда не выполнена"), {}};
    family.notConfigured = {100, QStringLiteral("Дисплей покупателя не подключен"), {}};
    return family;
}

DeviceAnswer answerFor(const QJsonObject &body)
{
    DeviceAnswer answer;
    // Only error 400 changes the HTTP status. Any other code, such as 401 or 413 from the checks
    // below or 501 from the driver, travels with status 200, so a client has to read "error" to
    // learn of a failure.
    answer.status = body.value(QStringLiteral("error")).toInt() == 400 ? 400 : 200;
    answer.body = QJsonDocument(body).toJson(QJsonDocument::Indented);
    return answer;
}

DeviceAnswer error(int code)
{
    return answerFor({{QStringLiteral("error"), code}});
}

// The text of a print: "msg" decoded, the two characters backslash-n a line
// feed, then backslash-r a carriage return.
QString printedText(const HttpRequest &request)
{
    // Percent-decoding comes first, so an encoded backslash is recognised too: msg=A%5CnB becomes
    // A, backslash, n, B, and then A, line feed, B.
    QString text = QUrlQuery(request.url()).queryItemValue(QStringLiteral("msg"), QUrl::FullyDecoded);
    text.replace(QStringLiteral("\\n"), QStringLiteral("\n"));
    text.replace(QStringLiteral("\\r"), QStringLiteral("\r"));
    return text;
}
} // namespace

// Display and worker count only as a pair: if either is null, the other is dropped as well, and
// the handler behaves as having no display.
CustomerDisplayHandler::CustomerDisplayHandler(AbstractCustomerDisplay *display, DeviceWorker *worker, QObject *parent)
    : DeviceHandler(displayFamily(), commandTable(), display ? worker : nullptr, nullptr, parent)
    , m_display(worker ? display : nullptr)
{
    // The driver's constants, read before it went to its thread.
    if (m_display) {
        m_driver = m_display->driver();
        m_vendor = m_display->vendor();
        m_model = m_display->model();
    }
}

DeviceHandler::Refusal CustomerDisplayHandler::refusals() const
{
    // The function captures nothing, so it does not depend on this handler's lifetime. The
    // description goes to the log only; the client gets just the code.
    return [](const Failure &f) {
        qWarning().noquote() << f.message + (f.description.isEmpty() ? QString() : QLatin1Char(' ') + f.description);
        return error(f.error);
    };
}

// True means the reply has been sent and no device command is to follow; false leaves the request
// to the base class.
bool CustomerDisplayHandler::answerHere(const Command *command, HttpRequest *request, HttpResponse *response)
{
    if (!command) {
        qWarning().noquote() << "Неизвестная команда дисплею покупателя";
        reply(response, error(400));
        return true;
    }
    switch (command->id) {
    case Information:
        qDebug().noquote() << "Информация о дисплее покупателя";
        // A missing display is a normal answer here: "enabled" is false while "error" stays 0.
        if (!m_display) {
            reply(response, answerFor({{QStringLiteral("enabled"), false}, {QStringLiteral("error"), 0}}));
        } else {
            reply(response, answerFor({{QStringLiteral("enabled"), true},
                                       {QStringLiteral("driver"), m_driver},
                                       {QStringLiteral("vendor"), m_vendor},
                                       {QStringLiteral("model"), m_model},
                                       {QStringLiteral("error"), 0}}));
        }
        return true;
    case Clear:
        qDebug().noquote() << "Сборс дисплея покупателя";
        return false;
    case Print:
        qDebug().noquote() << "Вывод на дисплей покупателя";
        // Without a display the kit answers 100.
        if (!m_display)
            return false;
        // Only an absent msg is refused. An empty one (msg=) passes and prints an empty text.
        if (!QUrlQuery(request->url()).hasQueryItem(QStringLiteral("msg"))) {
            qWarning().noquote() << "Дисплею не передана строка";
            reply(response, error(401));
            return true;
        }
        // The length is taken after decoding, in UTF-16 units: %5Cn is four characters in the URL
        // but counts as one. A text of exactly MaxTextLength is accepted.
        if (const QString text = printedText(*request); text.size() > MaxTextLength) {
            qWarning().noquote() << QStringLiteral("Строка для дисплея длиннее %1 символов (%2): не выведена")
                                        .arg(MaxTextLength)
                                        .arg(text.size());
            reply(response, error(413));
            return true;
        }
        return false;
    }
    return false;
}

DeviceHandler::Job CustomerDisplayHandler::jobFor(const Command *command, const HttpRequest &request)
{
    AbstractCustomerDisplay *display = m_display;
    if (command && command->id == Print) {
        // The same function produced the text that answerHere() measured, so what is printed is
        // what was checked. The job keeps its own copy and does not refer to the request once this
        // call returns.
        const QString text = printedText(request);
        qDebug().noquote() << "Строка: " << text;
        // The driver's result becomes the reply's code unchanged: Done gives "error" 0,
        // ConnectionLost gives 503.
        return [display, text] { return error(display->print(text)); };
    }
    // Every command other than Print ends up here, so a new device command needs its own branch
    // above or it will clear the display.
    return [display] { return error(display->clear()); };
}
