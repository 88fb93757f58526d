#include "cashboxwizard.h"

#include "backend/backendrequest.h"
#include "page1.h"
#include "page2.h"
#include "page3.h"
#include "settings/settings.h"

#include <QDebug>
#include <QJsonArray>
#include <QJsonObject>

namespace {
// Bounds on what a list may bring: a shop has tens of points of sale, an
// account tens of shops, never megabytes of them.
constexpr qsizetype MaxListBytes = 4 << 20;
constexpr qsizetype MaxListItems = 10000;
} // namespace

CashboxWizard::CashboxWizard(Settings *settings, QWidget *parent, Qt::WindowFlags flags)
    : CashboxWizard(DeviceWizard, settings, parent, flags)
{
    m_page1 = new Page1(this);
    m_page2 = new Page2(this);
    m_page3 = new Page3(this);
    setPage(LoginPage, m_page1);
    setPage(ShopPage, m_page2);
    setPage(PosPage, m_page3);
    connect(this, &QWizard::currentIdChanged, this, &CashboxWizard::pageChanged);
}

CashboxWizard::CashboxWizard(DeviceWizardTag, Settings *settings, QWidget *parent, Qt::WindowFlags flags)
    : QWizard(parent, flags)
    , m_settings(settings)
{
    setWindowTitle(QStringLiteral("Настройка кассы QUILLBOX"));
    setModal(true);
    resize(380, 139);
}

QString CashboxWizard::session() const
{
    return m_page1 ? m_page1->session() : QString();
}

QString CashboxWizard::shopListUrl() const
{
    return m_page1 ? m_page1->shopListUrl() : QString();
}

QString CashboxWizard::posListUrl() const
{
    return m_page1 ? m_page1->posListUrl() : QString();
}

QString CashboxWizard::ccmPosSetUrl() const
{
    return m_page1 ? m_page1->ccmPosSetUrl() : QString();
}

void CashboxWizard::pageChanged(int id)
{
    switch (id) {
    case LoginPage:
        m_page1->fillFromSettings();
        break;
    case ShopPage:
        m_page2->load();
        break;
    case PosPage:
        m_page3->load();
        break;
    default:
        break;
    }
}

void CashboxWizard::setDevicePage(QWizardPage *page, const QString &title)
{
    setPage(DevicePage, page);
    setStartId(DevicePage);
    setWindowTitle(title);
}

void CashboxWizard::saveSettings()
{
    QuillboxSettings *binding = m_settings->quillbox();
    binding->setLogin(field(QStringLiteral("login")).toString());
    binding->setPassword(field(QStringLiteral("password")).toString());
    binding->setClientId(field(QStringLiteral("client_id")).toString());
    binding->setPosId(field(QStringLiteral("pos_id")).toString());
    binding->setCcmPosSetUrlPattern(ccmPosSetUrl());
    binding->setOrgName(m_page2->choiceText());
    binding->setPosName(m_page3->choiceText());
    binding->sync();
    qDebug().noquote() << "Привязка сохранена: магазин" << binding->clientId() << "точка" << binding->posId();
}

BackendCall *CashboxWizard::fetchList(const QString &url, const QString &member, QObject *context, ListDone done)
{
    const QUrl target(url, QUrl::StrictMode);
    // The session goes only where the backend itself answers: a list URL
    // pointing elsewhere would hand the account's session to a stranger.
    if (!BackendClient::sameOrigin(target, m_settings->appServer()->backendUrl())) {
        qWarning().noquote() << "Адрес списка не на сервере QUILLBOX, запрос не отправлен:" << target.host();
        QMetaObject::invokeMethod(context, [done] { done({}, QStringLiteral("сервер не назвал адреса списка")); },
                                  Qt::QueuedConnection);
        return nullptr;
    }
    BackendRequest request = BackendRequest::toUrl("GET", target, m_requestTimeout);
    request.jsonBody = true;
    request.session = session();
    const int timeout = m_requestTimeout;
    return BackendClient::forUrl(target, m_settings->appServer()->sslConfiguration())
        .start(request, context, [member, done, timeout](const BackendReply &reply) {
            if (!reply.ok()) {
                done({}, reply.failure(timeout));
                return;
            }
            bool isObject = false;
            const QJsonObject object = reply.body.size() <= MaxListBytes ? reply.jsonObject(&isObject) : QJsonObject();
            const QJsonValue list = object.value(member);
            if (!isObject || !list.isArray() || list.toArray().size() > MaxListItems) {
                done({}, QStringLiteral("ответ сервера не похож на список"));
                return;
            }
            done(list.toArray(), QString());
        });
}
