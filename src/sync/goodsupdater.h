#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include "backend/backendrequest.h"

#include <QPointer>
#include <memory>
#include <optional>

class QEventLoop;
class ThreadDb;

// Keeps the local goods catalogue in step with the backend: the whole
// catalogue the first time, then the changes since the last complete run,
// page by page, one transaction per page. Lives in a thread of its own, so
// it may wait for each page; the till's searches wait at most for one
// page's writes.
class GoodsUpdater : public QObject
{
    Q_OBJECT
public:
    explicit GoodsUpdater(ThreadDb *goodsDb, QObject *parent = nullptr);

    // A page that does not arrive within this time fails the run.
    void setTimeout(int ms) { m_timeout = ms; }

    // "|" + every normalised barcode + "|" after each: a whole barcode is
    // found by looking for "|code|".
    static QString barcodeList(const QJsonValue &barcode, const QJsonValue &barcodes);
    // Lower case without non-word characters, as searches compare.
    static QString normalised(const QString &text);

signals:
    void startUpdate();
    void finishUpdate();

public slots:
    void update();

private:
    // A page asked for and not yet waited for.
    struct PendingPage
    {
        struct State
        {
            std::optional<BackendReply> reply;
            QEventLoop *loop = nullptr;
        };
        QPointer<BackendCall> call;
        std::shared_ptr<State> state;
    };

    void download(const QString &shop, const QString &session);
    PendingPage requestPage(const QString &shop, const QString &session, int pageSize, const QString &changedFrom,
                            int page);
    BackendReply awaitPage(const PendingPage &pending);
    // The total number of goods the backend announced (the page's goods in
    // `goods`), or -1.
    int receivePage(const BackendReply &reply, int page, QJsonArray *goods);
    bool storePage(const QString &shop, const QJsonArray &goods);

    ThreadDb *m_goods;
    int m_timeout = 60000;
    bool m_running = false;
    QString m_serverTime;
};
