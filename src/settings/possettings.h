#pragma once

#include "settingssection.h"

// Settings of one point of sale. The group is fixed when the section is
// created from the pos_id of that moment, so changing the binding takes
// effect at the next start.
class PosSettings : public SettingsSection
{
    Q_OBJECT
public:
    explicit PosSettings(const QString &posId, QObject *parent = nullptr)
        : SettingsSection(QStringLiteral("quillbox/pos_") + posId, parent) {}

    QB_SETTING_STRING(curName, setCurName, "cur_name", QString())
    QB_SETTING_BOOL(disableNegativeSales, setDisableNegativeSales, "disable_negative_sales", false)
    QB_SETTING_INT(noStoreSales, setNoStoreSales, "no_store_sales", 0)
    QB_SETTING_INT(serverTimeDelta, setServerTimeDelta, "server_time_delta", 0)
    QString lastSession() const;
    // Also stamps last_session_update (0 when the session is cleared).
    void setLastSession(const QString &session);
    QB_SETTING_KEY(String, lastSession, setLastSession, "last_session")
    QB_SETTING_UINT(lastSessionUpdate, setLastSessionUpdate, "last_session_update", 0)
    QB_SETTING_STRING(lastUpdateGoods, setLastUpdateGoods, "last_update_goods", QString())
    QB_SETTING_STRING(lastUpdateOutcomes, setLastUpdateOutcomes, "last_update_outcomes", QString())
    QB_SETTING_STRING(lastUpdateClients, setLastUpdateClients, "last_update_clients", QString())
    QB_SETTING_STRING(lastUser, setLastUser, "last_user", QString())

    // Cashiers who logged in here, one subgroup per login.
    QStringList userLogins() const;
    QString userPasswdHash(const QString &login) const;
    void setUserPasswdHash(const QString &login, const QString &hash);
    QString userLastSeen(const QString &login) const;
    void setUserLastSeen(const QString &login, const QString &date);
    void removeUser(const QString &login);

    // A login names a subgroup; the characters that would make it a path of
    // groups ("/", "\") or clash with the escape itself ("%") are escaped.
    static QString userGroupName(const QString &login);
    static QString loginFromGroupName(const QString &group);
};
