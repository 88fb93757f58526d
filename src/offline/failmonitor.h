#pragma once

#include "store/databaseset.h"

#include <QObject>

class EventQueue;

// Picks up the sales that could not be stored when they were made: scans
// the failed-save folder and replays this shop's files through the sale
// endpoint, which stores and queues each sale and deletes its file. A file
// that can never be replayed goes to the "rejected" folder beside it, with
// a warning, instead of being tried again at every pass; nothing is deleted
// that did not become a queued sale. Lives in a thread of its own.
class FailMonitor : public QObject
{
    Q_OBJECT
public:
    FailMonitor(EventQueue *queue, const DatabaseSet &databases, QObject *parent = nullptr);

    // Where files that hold no sale are set aside.
    static QString rejectedDirectory();

signals:
    // After every pass that looked at the folder.
    void scanned();

public slots:
    void scan();

private:
    void setAside(const QString &filePath);

    EventQueue *m_queue;
    DatabaseSet m_databases;
    bool m_busy = false;
};
