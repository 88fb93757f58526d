/*
 * Creates every settings section, hands the password sections their cipher keys and publishes the
 * object through global(). The sections are children of this object, so Qt deletes them with it.
 * Operations over the whole configuration, such as keys() and syncAll(), go through the list in
 * sections(), while the data directory and the front-end URL are put together from values of
 * several sections.
 */
#include "settings.h"

#include <QStandardPaths>

namespace {
Settings *g_settings = nullptr;
}

// Members are initialised in the order the header declares them. m_quillbox must stay ahead of
// m_pos there, because the point-of-sale group is named from m_quillbox->posId().
Settings::Settings(const CipherKeys &keys, QObject *parent)
    : QObject(parent)
    , m_logger(new LoggerSettings(this))
    , m_httpServer(new HttpServerSettings(this))
    , m_proxyServer(new ProxyServerSettings(this))
    , m_appServer(new AppServerSettings(this))
    , m_crm(new CRMSettings(this))
    , m_crmOpos(new CrmOposSettings(this))
    , m_crmAtol(new CrmAtolSettings(this))
    , m_crmAtol10(new CrmAtol10Settings(this))
    , m_egais(new EgaisSettings(this))
    , m_quillbox(new QuillboxSettings(keys.key(CipherKeys::QuillboxPasswordKey), this))
    , m_cache(new CacheSettings(this))
    , m_references(new ReferencesSettings(this))
    , m_scale(new ScaleSettings(this))
    , m_customerDisplay(new CustomerDisplaySettings(this))
    , m_shtrihm(new ShtrihmSettings(this))
    , m_paycard(new PaycardSettings(keys.key(CipherKeys::PaycardPasswordKey), this))
    , m_crmPirit(new CrmPiritSettings(this))
    , m_pos(new PosSettings(m_quillbox->posId(), this))
    , m_chz(new ChZSettings(keys.key(CipherKeys::ChZPasswordKey), this))
    , m_crmShtrihm(new CrmShtrihmSettings(keys.key(CipherKeys::ShtrihmPasswordKey), this))
    , m_cacheKey(keys.key(CipherKeys::CacheKey))
{
    g_settings = this;
}

Settings::~Settings()
{
    // An older object being destroyed must not clear the pointer to a newer one.
    if (g_settings == this)
        g_settings = nullptr;
}

Settings *Settings::global()
{
    return g_settings;
}

QList<SettingsSection *> Settings::sections() const
{
    // A new section has to be added here too, or keys() misses its settings and syncAll() does not
    // flush it.
    return {m_logger, m_httpServer, m_proxyServer, m_appServer, m_crm,    m_crmOpos, m_crmAtol,
            m_crmAtol10, m_egais, m_quillbox, m_cache, m_references, m_scale, m_customerDisplay,
            m_shtrihm, m_paycard, m_crmPirit, m_pos, m_chz, m_crmShtrihm};
}

QList<const SettingKey *> Settings::keys() const
{
    QList<const SettingKey *> all;
    for (const SettingsSection *section : sections())
        all += section->keys();
    return all;
}

QString Settings::dataDirectory() const
{
    return dataDirectoryFor(m_quillbox->currentAppVersion());
}

QString Settings::dataDirectoryFor(const QString &version) const
{
    return QStandardPaths::writableLocation(QStandardPaths::CacheLocation) + QLatin1Char('/')
           + m_quillbox->posId() + QLatin1Char('/') + version;
}

void Settings::saveAll()
{
    // These two sections are saved before the sync so that it also flushes what they write.
    m_crm->save();
    m_crmPirit->save();
    syncAll();
}

void Settings::syncAll()
{
    for (SettingsSection *section : sections())
        section->sync();
}

QUrl Settings::frontEndUrl() const
{
    QUrl url(appServer()->frontPage(quillbox()->posId()));
    url.setScheme(QStringLiteral("http"));
    const QString address = httpServer()->address().toString();
    url.setHost(address == QLatin1String("0.0.0.0") ? QStringLiteral("localhost") : address);
    url.setPort(httpServer()->port());
    return url;
}
