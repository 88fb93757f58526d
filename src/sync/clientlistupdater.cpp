/*
 * Downloads the changed clients page by page and stores each page in the reference database.
 * update() starts a run, requestPage() asks for a page, pageArrived() checks the reply, and
 * savePage() stores it and either asks for the next page or ends the run. Between these steps
 * control is back in the event loop, so the page number, the parsed clients and the attempt count
 * live in members, and m_running keeps a second run from overwriting them. Every run that has
 * started must finish by clearing m_running and emitting finishUpdate().
 */
#include "clientlistupdater.h"

#include "backend/backendrequest.h"
#include "settings/settings.h"
#include "store/client.h"
#include "store/transaction.h"

#include <QDebug>
#include <QJsonDocument>
#include <QJsonObject>
#include <QJsonParseError>
#include <QTimer>
#include <cmath>

namespace {
const QString LockName = QStringLiteral("Client::upsert");

// Rounds up, so a partly filled last page counts: were PageSize 100, a length of 250 would give
// (250 + 99) / 100 = 3. Zero and the failure value -1 both give 0.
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
    // The flag stays set across requests and retry pauses, not just during this call. A call
    // turned away here emits neither signal.
    if (m_running) {
        qDebug().noquote() << "Обновление списка клиентов уже выполняется";
        return;
    }
    m_running = true;
    emit startUpdate();
    const Settings *settings = Settings::global();
    // Session and shop are read once, so all pages of a run are asked for with the same ones. The
    // shop is the client id without its first two characters: id42 would give 42, and
    // requestPage() puts "id" back in the path.
    m_session = settings->pos()->lastSession();
    m_shop = settings->quillbox()->clientId().mid(2);
    if (m_session.isEmpty()) {
        qWarning().noquote() << "Невозможно обновить справочник клиентов, пустая сессия!";
        m_running = false;
        qDebug().noquote() << "Закончил обновление списка клиентов";
        emit finishUpdate();
        return;
    }
    qDebug().noquote() << QStringLiteral("Обновляю справочник клиентов для ") + m_shop + QStringLiteral("; session: ")
                              + QString::number(m_session.size());
    m_serverTime.clear();
    m_page = 1;
    requestPage();
}

void ClientListUpdater::requestPage()
{
    // The mark is written only when a run ends well, so this run's pages all ask for changes from
    // the same point, and the page numbers refer to one selection.
    const QString changedFrom = Settings::global()->pos()->lastUpdateClients();
    BackendRequest request = BackendRequest::get(QStringLiteral("/id%1/data/clients.php").arg(m_shop), m_timeout);
    request.session = m_session;
    request.query = QStringLiteral("page_size=%1&page_num=%2&search=&type=5&with_debts=1&show_archive=1&ch_from=%3")
                        .arg(PageSize)
                        .arg(m_page)
                        .arg(changedFrom);
    const BackendClient backend;
    const QString url = backend.urlFor(request.path, request.query).toString();
    qDebug().noquote() << QStringLiteral("Обновляю список клиентов для пользователя ") + m_shop
                              + QStringLiteral(" со страницы ") + QString::number(m_page)
                       << url;
    backend.start(request, this, [this, url](const BackendReply &reply) { pageArrived(reply, url); });
}

// A reply that fails any check ends the run with -1 before anything of its page is stored.
// Downloads are not tried again within a run; only saving is.
void ClientListUpdater::pageArrived(const BackendReply &reply, const QString &url)
{
    if (reply.timedOut) {
        qWarning().noquote() << "Ошибка получения справочника клиентов: timeout" << url;
        endRun(-1);
        return;
    }
    if (!reply.ok()) {
        qCritical().noquote() << QStringLiteral("Ошибка загрузки списка клиентов. Error: ") + reply.errorName()
                                     + QStringLiteral(", status code: ") + QString::number(reply.status);
        endRun(-1);
        return;
    }
    qInfo().noquote() << "Парсим список клиентов со страницы " << url;
    QJsonParseError parseError;
    const QJsonDocument doc = QJsonDocument::fromJson(reply.body, &parseError);
    if (!doc.isObject()) {
        qWarning().noquote() << "Ошибка загрузки списка клиентов: похоже, что в ответе не JSON";
        qWarning().noquote() << QStringLiteral("Error: ") + parseError.errorString() + QStringLiteral("; offset: ")
                                    + QString::number(parseError.offset);
        endRun(-1);
        return;
    }
    const QJsonObject object = doc.object();
    const QJsonValue partners = object.value(QStringLiteral("partners"));
    if (!partners.isArray()) {
        qWarning().noquote() << "Ошибка загрузки списка клиентов: аттрибут partners должен быть массивом";
        endRun(-1);
        return;
    }
    const QJsonValue length = object.value(QStringLiteral("length"));
    if (!length.isDouble()) {
        qWarning().noquote() << "Ошибка загрузки списка клиентов: аттрибут length должен быть числом";
        endRun(-1);
        return;
    }
    const double serverTime = object.value(QStringLiteral("server_time")).toDouble();
    // A missing or non-numeric server_time reads as 0, and a fraction is cut off, so 1234.9
    // becomes "1234". The finite check comes first because converting an infinite or NaN double to
    // an integer is undefined.
    m_serverTime = std::isfinite(serverTime) ? QString::number(qint64(serverTime)) : QStringLiteral("0");
    m_partners = partners.toArray();
    m_length = length.toInt();
    qDebug().noquote() << QStringLiteral("Парсинг завершён. Кол-во клиентов:") + QString::number(m_partners.size())
                              + QStringLiteral(", общее количество клиентов:") + QString::number(m_length);
    // Each page starts with its full number of attempts. Its clients stay in m_partners until the
    // next page or the end of the run, so a retry needs no new download.
    m_attempt = 1;
    savePage();
}

void ClientListUpdater::savePage()
{
    if (!storePartners()) {
        // A page that cannot be saved fails the run: were the mark moved on,
        // its buyers would never be asked for again.
        if (m_attempt >= SaveAttempts) {
            qCritical().noquote() << "Список клиентов не сохранён после" << SaveAttempts << "попыток";
            endRun(-1);
            return;
        }
        qDebug().noquote() << "Ошибка при сохранении клиентов, повторим через 15 сек ...";
        ++m_attempt;
        // A timer keeps the thread's event loop running during the pause, and the call is dropped
        // if the updater is destroyed meanwhile.
        QTimer::singleShot(m_retryPause, this, &ClientListUpdater::savePage);
        return;
    }
    qDebug().noquote() << "Список клиентов сохранён в БД";
    // The length comes anew with each reply, so the last page can shift during a run. A length of
    // 0 ends the run as a success after the first page, and the mark still moves.
    if (m_length < 1 || m_page >= pagesOf(m_length)) {
        endRun(m_length);
        return;
    }
    ++m_page;
    requestPage();
}

// Takes the total number of clients, or -1 for a failed run.
void ClientListUpdater::endRun(int result)
{
    qDebug().noquote() << QStringLiteral("Закончил обновление списка клиентов: ") + m_shop
                              + QStringLiteral(", последняя страница:") + QString::number(m_page)
                              + QStringLiteral(", всего страниц:") + QString::number(pagesOf(result))
                              + QStringLiteral(", всего клиентов: ") + QString::number(result);
    // A failed page leaves the mark where it was: the next run asks for the
    // same changes again (pages saved meanwhile are saved again, to the same
    // rows).
    if (result != -1) {
        qDebug().noquote() << "Set LastUpdateClients:" + m_serverTime;
        PosSettings *pos = Settings::global()->pos();
        pos->setLastUpdateClients(m_serverTime);
        pos->sync();
    }
    m_partners = QJsonArray();
    qDebug().noquote() << "Закончил обновление списка клиентов";
    // Cleared before the signal, so a slot called directly by finishUpdate() can start the next
    // run at once.
    m_running = false;
    emit finishUpdate();
}

bool ClientListUpdater::storePartners()
{
    Transaction transaction(m_reference, LockName);
    // When no transaction can be started nothing is held, and the page counts as not saved, which
    // savePage() answers with another attempt.
    if (!transaction.inTransaction())
        return false;
    const Client clients(m_reference);
    // Returning from the loop lets the guard roll back, so a page is stored whole or not at all.
    // Array elements that are not objects are passed over as well.
    for (const QJsonValue &partner : std::as_const(m_partners)) {
        // A buyer without uid cannot be stored and is passed over; a
        // statement that fails fails the page.
        if (partner.isObject() && !Client::uidOf(partner.toObject()).isEmpty()
            && !clients.upsert(partner.toObject(), transaction))
            return false;
    }
    // An empty page commits too and counts as saved. A commit that fails returns false, so the
    // whole page is stored again on the next attempt.
    return transaction.commit();
}
