#pragma once

#include <QJsonArray>
#include <QJsonValue>
#include <QObject>
#include <QString>

#include "backend/backendrequest.h"

#include <QPointer>

class ThreadDb;

// Keeps the local goods catalogue in step with the backend: the whole
// catalogue the first time, then the changes since the last complete run,
// page by page, one transaction per page. Lives in a thread of its own,
// where each page's answer continues the run; the till's searches wait at
// most for one page's writes.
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
    // The run under way: its pages come one after another as answers in
    // this thread's loop; nothing here waits for them.
    struct Run
    {
        QString shop;
        QString session;
        QString changedFrom;
        int pageSize = 1;
        int page = 1;
        int pages = 0;
        int total = 0;
    };

    void requestPage(int page);
    void pageArrived(int page, const BackendReply &reply);
    // The total number of goods the backend announced (the page's goods in
    // `goods`), or -1.
    int receivePage(const BackendReply &reply, int page, QJsonArray *goods);
    bool storePage(const QString &shop, const QJsonArray &goods);
    // The run's end: the mark moved on when it was complete.
    void endRun();
    void finishRun();

    ThreadDb *m_goods;
    int m_timeout = 60000;
    bool m_running = false;
    QString m_serverTime;
    Run m_run;
    QPointer<BackendCall> m_call; // the page on its way
};
