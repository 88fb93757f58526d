#include "clientlistupdater.h"

#include "backend/backendrequest.h"
#include "settings/settings.h"
#include "store/client.h"
#include "store/transaction.h"
#include "sync/threadrest.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QMetaEnum>
#include <cmath>

namespace {
const QString LockName = QStringLiteral("Client::upsert");
constexpr int SaveAttempts = 3;

int pagesOf(int length)
{
    return length <= 0 ? 0 : (length + ClientListUpdater::PageSize - 1) / ClientListUpdater::PageSize;
}
} // namespace

ClientListUpdater::ClientListUpdater(ThreadDb *referenceDb, QObject *parent)
    : QObject(parent)
    , m_reference(referenceDb)
{
}

void ClientListUpdater::update()
{
    qDebug().noquote() << "Запускаю обновление списка клиентов";
    if (m_running) {
        qDebug().noquote() << "Обновление списка клиентов уже выполняется";
        return;
    }
    m_running = true;
    emit startUpdate();
    Settings *settings = Settings::global();
    const QString session = settings->pos()->lastSession();
    const QString shop = settings->quillbox()->clientId().mid(2);
    if (session.isEmpty()) {
        qWarning().noquote() << "Невозможно обновить справочник клиентов, пустая сессия!";
    } else {
        qDebug().noquote() << QStringLiteral("Обновляю справочник клиентов для ") + shop
                                  + QStringLiteral("; session: ") + QString::number(session.size());
        m_serverTime.clear();
        int page = 1;
        int result = -1;
        for (;; ++page) {
            result = loadPage(session, shop, page);
            if (result < 1 || page >= pagesOf(result))
                break;
        }
        qDebug().noquote() << QStringLiteral("Закончил обновление списка клиентов: ") + shop
                                  + QStringLiteral(", последняя страница:") + QString::number(page)
                                  + QStringLiteral(", всего страниц:") + QString::number(pagesOf(result))
                                  + QStringLiteral(", всего клиентов: ") + QString::number(result);
        // A failed page leaves the mark where it was: the next run asks for
        // the same changes again (pages saved meanwhile are saved again, to
        // the same rows).
        if (result != -1) {
            qDebug().noquote() << "Set LastUpdateClients:" + m_serverTime;
            settings->pos()->setLastUpdateClients(m_serverTime);
            settings->pos()->sync();
        }
    }
    qDebug().noquote() << "Закончил обновление списка клиентов";
    m_running = false;
    emit finishUpdate();
}

int ClientListUpdater::loadPage(const QString &session, const QString &shop, int page)
{
    const QString changedFrom = Settings::global()->pos()->lastUpdateClients();
    BackendRequest request = BackendRequest::get(QStringLiteral("/id%1/data/clients.php").arg(shop), m_timeout);
    request.session = session;
    request.query = QStringLiteral("page_size=%1&page_num=%2&search=&type=5&with_debts=1&show_archive=1&ch_from=%3")
                        .arg(PageSize)
                        .arg(page)
                        .arg(changedFrom);
    BackendClient backend;
    const QString url = backend.urlFor(request.path, request.query).toString();
    qDebug().noquote() << QStringLiteral("Обновляю список клиентов для пользователя ") + shop
                              + QStringLiteral(" со страницы ") + QString::number(page)
                       << url;

    // This thread is the updater's own: waiting for the page holds up
    // nothing else.
    const BackendReply reply = backend.send(request);
    if (reply.timedOut) {
        qWarning().noquote() << "Ошибка получения справочника клиентов: timeout" << url;
        return -1;
    }
    if (!reply.ok()) {
        const char *errorName = QMetaEnum::fromType<QNetworkReply::NetworkError>().valueToKey(reply.error);
        qCritical().noquote() << QStringLiteral("Ошибка загрузки списка клиентов. Error: ")
                                     + QString::fromLatin1(errorName) + QStringLiteral(", status code: ")
                                     + QString::number(reply.status);
        return -1;
    }
    qInfo().noquote() << "Парсим список клиентов со страницы " << url;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &parseError);
    if (!doc.isObject()) {
        qWarning().noquote() << "Ошибка загрузки списка клиентов: похоже, что в ответе не JSON";
        qWarning().noquote() << QStringLiteral("Error: ") + parseError.errorString() + QStringLiteral("; offset: ")
                                    + QString::number(parseError.offset);
        return -1;
    }
    const QJsonObject object = doc.object();
    const QJsonValue partners = object.value(QStringLiteral("partners"));
    if (!partners.isArray()) {
        qWarning().noquote() << "Ошибка загрузки списка клиентов: аттрибут partners должен быть массивом";
        return -1;
    }
    const QJsonValue length = object.value(QStringLiteral("length"));
    if (!length.isDouble()) {
        qWarning().noquote() << "Ошибка загрузки списка клиентов: аттрибут length должен быть числом";
        return -1;
    }
    const double serverTime = object.value(QStringLiteral("server_time")).toDouble();
    m_serverTime = std::isfinite(serverTime) ? QString::number(qint64(serverTime)) : QStringLiteral("0");
    qDebug().noquote() << QStringLiteral("Парсинг завершён. Кол-во клиентов:") + QString::number(partners.toArray().size())
                              + QStringLiteral(", общее количество клиентов:") + QString::number(length.toInt());

    for (int attempt = 1;; ++attempt) {
        if (savePage(partners.toArray())) {
            qDebug().noquote() << "Список клиентов сохранён в БД";
            break;
        }
        // A page that cannot be saved fails the run: were the mark moved on,
        // its buyers would never be asked for again.
        if (attempt >= SaveAttempts) {
            qCritical().noquote() << "Список клиентов не сохранён после" << SaveAttempts << "попыток";
            return -1;
        }
        qDebug().noquote() << "Ошибка при сохранении клиентов, повторим через 15 сек ...";
        if (!restInThisThread(m_retryPause))
            return -1;
    }
    return length.toInt();
}

bool ClientListUpdater::savePage(const QJsonArray &partners)
{
    Transaction transaction(m_reference, LockName);
    if (!transaction.inTransaction())
        return false;
    const Client clients(m_reference);
    for (const QJsonValue &partner : partners) {
        // A buyer without uid cannot be stored and is passed over; a
        // statement that fails fails the page.
        if (partner.isObject() && !Client::uidOf(partner.toObject()).isEmpty()
            && !clients.upsert(partner.toObject(), transaction))
            return false;
    }
    return transaction.commit();
}
