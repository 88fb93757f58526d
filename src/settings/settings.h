#pragma once

#include <QUrl>

#include "appserversettings.h"
#include "cachesettings.h"
#include "chzsettings.h"
#include "cipherkeys.h"
#include "crmatol10settings.h"
#include "crmatolsettings.h"
#include "crmopossettings.h"
#include "crmpiritsettings.h"
#include "crmsettings.h"
#include "crmshtrihmsettings.h"
#include "customerdisplaysettings.h"
#include "egaissettings.h"
#include "httpserversettings.h"
#include "loggersettings.h"
#include "paycardsettings.h"
#include "possettings.h"
#include "proxyserversettings.h"
#include "quillboxsettings.h"
#include "referencessettings.h"
#include "scalesettings.h"
#include "shtrihmsettings.h"

#include <QObject>

// All configuration and small persistent state of the agent, one section per
// group of the store. Created once, right after the application object; the
// point-of-sale section and the cached values are fixed at that moment.
class Settings : public QObject
{
    Q_OBJECT
public:
    explicit Settings(const CipherKeys &keys = CipherKeys::load(), QObject *parent = nullptr);
    ~Settings() override;

    // The settings object of the running agent (the last one created).
    static Settings *global();

    LoggerSettings *logger() const { return m_logger; }
    HttpServerSettings *httpServer() const { return m_httpServer; }
    ProxyServerSettings *proxyServer() const { return m_proxyServer; }
    AppServerSettings *appServer() const { return m_appServer; }
    CRMSettings *crm() const { return m_crm; }
    CrmOposSettings *crmOpos() const { return m_crmOpos; }
    CrmAtolSettings *crmAtol() const { return m_crmAtol; }
    CrmAtol10Settings *crmAtol10() const { return m_crmAtol10; }
    EgaisSettings *egais() const { return m_egais; }
    QuillboxSettings *quillbox() const { return m_quillbox; }
    CacheSettings *cache() const { return m_cache; }
    ReferencesSettings *references() const { return m_references; }
    ScaleSettings *scale() const { return m_scale; }
    CustomerDisplaySettings *customerDisplay() const { return m_customerDisplay; }
    ShtrihmSettings *shtrihm() const { return m_shtrihm; }
    PaycardSettings *paycard() const { return m_paycard; }
    CrmPiritSettings *crmPirit() const { return m_crmPirit; }
    CrmShtrihmSettings *crmShtrihm() const { return m_crmShtrihm; }
    PosSettings *pos() const { return m_pos; }
    ChZSettings *chz() const { return m_chz; }

    // The page cache's key, shared by everything that reads or writes it.
    std::optional<quint64> cacheKey() const { return m_cacheKey; }

    // Where this point of sale's databases and cache live, per installed
    // version: CacheLocation/<pos_id>/<current_app_version>.
    // The front-end page of this point of sale at the agent's own address
    // (the window and the browser open it).
    QUrl frontEndUrl() const;
    QString dataDirectory() const;
    // The data directory another installed version of the agent uses.
    QString dataDirectoryFor(const QString &version) const;

    // Every declared key of every section.
    QList<const SettingKey *> keys() const;

    // Writes the cached values of every section and flushes the store.
    void saveAll();
    void syncAll();

private:
    QList<SettingsSection *> sections() const;

    LoggerSettings *m_logger;
    HttpServerSettings *m_httpServer;
    ProxyServerSettings *m_proxyServer;
    AppServerSettings *m_appServer;
    CRMSettings *m_crm;
    CrmOposSettings *m_crmOpos;
    CrmAtolSettings *m_crmAtol;
    CrmAtol10Settings *m_crmAtol10;
    EgaisSettings *m_egais;
    QuillboxSettings *m_quillbox;
    CacheSettings *m_cache;
    ReferencesSettings *m_references;
    ScaleSettings *m_scale;
    CustomerDisplaySettings *m_customerDisplay;
    ShtrihmSettings *m_shtrihm;
    PaycardSettings *m_paycard;
    CrmPiritSettings *m_crmPirit;
    PosSettings *m_pos;
    ChZSettings *m_chz;
    CrmShtrihmSettings *m_crmShtrihm;
    std::optional<quint64> m_cacheKey;
};
