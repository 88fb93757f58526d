#pragma once

#include <QObject>
#include <QString>

class BackendCall;
class ThreadDb;
struct DatabaseSet;

// Refreshes what the offline expense form and the sales need from the
// shop's settings on the backend: the cash-expense categories and a few
// shop settings (currency name, stock rules, the update switches). Runs on
// the main thread and never waits there: both requests go out at once and
// their answers are taken as they come.
class EditnullUpdater : public QObject
{
    Q_OBJECT
public:
    static constexpr int DefaultTimeout = 60000;

    explicit EditnullUpdater(const DatabaseSet &databases, QObject *parent = nullptr);

    void setTimeout(int ms) { m_timeout = ms; }
    // Whether a request of either kind is still waiting for its answer.
    bool isBusy() const { return m_settingsCall || m_typesCall; }

signals:
    // After each answer has been taken (or its failure), for whoever waits.
    void settingsDone(bool changed);
    void finoptypesDone(bool changed);

public slots:
    void update();
    void updateSettings(const QString &session, const QString &shop);
    void updateFinoptypes(const QString &session, const QString &shop);

private:
    ThreadDb *m_reference;
    int m_timeout = DefaultTimeout;
    BackendCall *m_settingsCall = nullptr;
    BackendCall *m_typesCall = nullptr;
};
