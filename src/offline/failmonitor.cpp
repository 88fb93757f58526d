/*
 * Retries sales left as files in the failed-requests folder. Each scan picks the files of the
 * current shop, hands them one by one to an OutcomeHandler together with the last known session,
 * and moves those judged Rejected into a subfolder. Files left in place are met again by the next
 * scan.
 */
#include "failmonitor.h"

#include <QDateTime>
#include "offline/outcomehandler.h"
#include "settings/settings.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>

FailMonitor::FailMonitor(EventQueue *queue, const DatabaseSet &databases, QObject *parent)
    : QObject(parent)
    , m_queue(queue)
    , m_databases(databases)
{
}

QString FailMonitor::rejectedDirectory()
{
    return OutcomeHandler::failedRequestsDirectory() + QStringLiteral("/rejected");
}

void FailMonitor::scan()
{
    qDebug().noquote() << "Сканирую папку со сбоями при сохранении документов";
    // A plain flag, so it stops a scan entered again on the same thread while a replay is running;
    // it is no lock between threads.
    if (m_busy) {
        qDebug().noquote() << "Предыдущая итерация сканера ещё не завершена, выходим";
        return;
    }
    const QDir dir(OutcomeHandler::failedRequestsDirectory());
    if (!dir.exists())
        return;
    m_busy = true;
    {
        OutcomeHandler handler(m_queue, m_databases);
        const Settings *settings = Settings::global();
        // Drops the two leading characters of the client id: id57 becomes 57, the form compared
        // with the file names below.
        const QString shop = settings->quillbox()->clientId().mid(2);
        const QString session = settings->pos()->lastSession();
        // Without a session nothing is replayed and the files stay, yet the pass still ends with
        // scanned().
        if (session.isEmpty()) {
            qWarning().noquote() << "Невозможно обновить справочник продаж, пустая сессия!";
        } else {
            qDebug().noquote() << QStringLiteral("Выгружаю продажи из файла для ") + shop + QStringLiteral("; session: ")
                                      + QString::number(session.size());
            // Oldest first: sales reach the queue in the order they were made.
            const QFileInfoList files = dir.entryInfoList(QDir::Files, QDir::Time | QDir::Reversed);
            for (const QFileInfo &file : files) {
                // The shop is the third part of the name: a_b_57_c.json gives 57. A name with
                // fewer parts gives an empty string instead of failing.
                if (file.completeBaseName().split(QLatin1Char('_')).value(2) != shop)
                    continue; // another shop's sale waits for that shop
                if (handler.replay(file.absoluteFilePath(), session) == OutcomeHandler::Replay::Rejected)
                    setAside(file.absoluteFilePath());
            }
        }
    }
    m_busy = false;
    emit scanned();
}

void FailMonitor::setAside(const QString &filePath)
{
    // The target lies inside the scanned folder, but the scan lists only plain files and does not
    // descend, so a file set aside is not picked up again.
    const QString target = rejectedDirectory() + QLatin1Char('/') + QFileInfo(filePath).fileName();
    // An earlier file of the same name is never overwritten; the new one then stays where it was.
    if (!QDir().mkpath(rejectedDirectory()) || QFile::exists(target) || !QFile::rename(filePath, target)) {
        qWarning().noquote() << "Не удалось отложить файл, в котором нет продажи:" << filePath;
        return;
    }
    qWarning().noquote() << "Файл без продажи отложен, повторяться не будет:" << target;
}
