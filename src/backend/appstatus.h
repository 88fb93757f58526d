#pragma once

#include <QDateTime>
#include <QMutex>
#include <QObject>
#include <QString>
#include <QStringList>

struct DatabaseSet;

// Process-wide status of the agent, read by the status endpoint and written
// by the modules that learn it. Shared between threads.
class AppStatus : public QObject
{
    Q_OBJECT
public:
    // How the last reference-data update went, as the main window reports it.
    enum RefUpdateStatus { NoUpdateYet = 0, Updating = 1, Updated = 2, UpdateFailed = 3 };
    Q_ENUM(RefUpdateStatus)

    static AppStatus &instance();

    RefUpdateStatus referencesUpdateResultCode() const;
    QString referencesUpdateResultDescription() const;
    DatabaseSet *databaseSet() const { return m_databases; }
    void setDatabaseSet(DatabaseSet *set) { m_databases = set; }

    // What the start-up check found wrong in the databases, a line each
    // ("reference.db: ..."); empty when they are sound.
    QStringList databaseProblems() const;
    void setDatabaseProblems(const QStringList &problems);

    // The devices a simulator serves instead of the real one (empty: none).
    QStringList simulatedDevices() const;
    void setSimulatedDevices(const QStringList &devices);

    // Version of the front end's static files announced by the backend.
    QString staticVersion() const;
    void setStaticVersion(const QString &version);

    // The reference update as the application learns of it: a run has
    // begun; a run has ended with the goods list's mark (a null date-time
    // when the update failed or there is no session).
    void referencesUpdating();
    void referencesUpdated(const QDateTime &lastUpdate);

public slots:
    void setReferencesUpdateResultCode(AppStatus::RefUpdateStatus code);
    void setReferencesUpdateResultDescription(const QString &text);

signals:
    // The description changed (shown in the window's title).
    void referencesUpdateChanged(const QString &description);

private:
    mutable QMutex m_mutex;
    QString m_staticVersion;
    RefUpdateStatus m_refCode = NoUpdateYet;
    QString m_refDescription;
    QStringList m_databaseProblems;
    QStringList m_simulatedDevices;
    DatabaseSet *m_databases = nullptr;
};
