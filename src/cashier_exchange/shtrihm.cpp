/*
 * Exchanges files between a cashier program's folder and the backend, each run being a chain of
 * callbacks. A download goes pull, logIn, the request, writeSettings, endPull; an upload goes
 * push, logIn, collect, moveNext, sendNext, endPush, the last two steps before the end repeating
 * themselves file by file. m_pulling and m_pushing mark a run in progress and are cleared only in
 * endPull and endPush, so a path that ends elsewhere would block later runs. The session and the
 * remaining files travel in lambda captures, while m_stopped, m_seen and m_lastStamp outlive a
 * run.
 */
#include "shtrihm.h"

#include "backend/backendrequest.h"
#include "http/logbody.h"

#include <QDebug>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QJsonDocument>
#include <QJsonObject>
#include <QRandomGenerator>
#include <QSaveFile>
#include <QStringEncoder>
#include <QTimer>
#include <filesystem>
#include <system_error>

namespace {
void logReply(const BackendReply &reply, const char *prefix)
{
    qDebug().noquote() << QString::fromUtf8(prefix) + reply.errorName() + QStringLiteral(", status code: ")
                              + QString::number(reply.status)
                       << (reply.timedOut ? "(время ожидания истекло)" : "");
}

// The backend's stop answer: HTTP 500 with {"error_code": 301}. Its message
// when it gives one as a string.
bool isStopAnswer(const BackendReply &reply, QString *message)
{
    // Status and numeric code both have to match: a 500 with "301" as text is an ordinary failure.
    // *message stays untouched unless the answer has a string, so callers pass an empty one.
    if (reply.status != 500)
        return false;
    bool isObject = false;
    const QJsonObject body = reply.jsonObject(&isObject);
    const QJsonValue code = body.value(QStringLiteral("error_code"));
    if (!isObject || !code.isDouble() || code.toDouble() != 301)
        return false;
    const QJsonValue text = body.value(QStringLiteral("error_message"));
    if (text.isString())
        *message = text.toString();
    return true;
}

// A rename that never copies: the source and the target are in one file
// system, or the rename fails.
bool renameOnly(const QString &from, const QString &to)
{
    // The error_code overload returns a failure instead of throwing. QFile::rename may fall back
    // to copying across disks, which could leave half a file under a name that is sent; moveNext
    // does that copy itself, under a ".part" name.
    std::error_code error;
    std::filesystem::rename(std::filesystem::path(from.toStdU16String()), std::filesystem::path(to.toStdU16String()),
                            error);
    return !error;
}

// Does not end in ".rep", so transactionFiles passes over a copy that is not finished.
const QString PartSuffix = QStringLiteral(".part");
} // namespace

Shtrihm::Shtrihm(const Config &config, QObject *parent)
    : QObject(parent)
    , m_config(config)
{
}

QString Shtrihm::dataPath(const QString &pattern, const QString &clientId, int posId)
{
    QString path = pattern;
    path.replace(QStringLiteral("{client}"), clientId);
    path.replace(QStringLiteral("{pos}"), QString::number(posId));
    return path;
}

// Lines end in a bare LF. Each delimiter is two hyphens plus Boundary, the last with two more
// after it; the Content-Type header in sendNext names Boundary without them, so both places must
// change together.
QByteArray Shtrihm::multipartBody(const QString &fileName, const QByteArray &content)
{
    const QByteArray delimiter = QByteArrayLiteral("--") + Boundary;
    return delimiter + '\n' + "Content-Disposition: form-data; name=\"data\"; filename=\"" + fileName.toUtf8() + "\"\n"
           + "Content-Type: application/octet-stream\n\n" + content + '\n' + delimiter + "--";
}

// Has to run in the object's own thread, as a QTimer must be started in the thread it belongs to.
// The first push comes one pushDelay later, not at once.
void Shtrihm::start()
{
    m_timer = new QTimer(this);
    connect(m_timer, &QTimer::timeout, this, &Shtrihm::push);
    m_timer->start(m_config.pushDelay);
}

void Shtrihm::send(const BackendRequest &request, std::function<void(const BackendReply &)> done)
{
    BackendClient(m_config.backendUrl, m_config.tls).start(request, this, std::move(done));
}

BackendRequest Shtrihm::dataRequest(const QString &session) const
{
    BackendRequest request;
    request.path = dataPath(m_config.dataUrl, m_config.clientId, m_config.posId);
    request.session = session;
    request.timeoutMs = m_config.requestTimeoutMs;
    return request;
}

// Calls done for success and failure alike, an empty session standing for failure, so a caller can
// end its run on isEmpty() alone. A refused password emits authError first and then still reaches
// done.
void Shtrihm::logIn(SessionDone done)
{
    qDebug().noquote() << "Авторизация на сервере";
    const BackendRequest request = BackendRequest::postJson(
        QStringLiteral("/webapi/login.php"),
        QJsonDocument(QJsonObject{{QStringLiteral("login"), m_config.login}, {QStringLiteral("password"), m_config.password}}),
        m_config.requestTimeoutMs);
    send(request, [this, done](const BackendReply &reply) {
        logReply(reply, "Ответ авторизации: ");
        if (reply.ok()) {
            // The member names only: the values may carry tokens.
            qDebug().noquote() << "Ответ от сервера, поля:" << reply.jsonObject().keys();
            const QString session = BackendClient::sessionFromSetCookie(reply.headerValues("Set-Cookie"));
            qDebug().noquote() << "Успешная авторизация";
            done(session);
            return;
        }
        if (reply.error == QNetworkReply::AuthenticationRequiredError || reply.status == 401) {
            qCritical().noquote() << "Неверный логин или пароль";
            emit authError();
        }
        qCritical().noquote() << "Ошибка авторизации";
        done(QString());
    });
}

void Shtrihm::pull()
{
    qDebug().noquote() << "Начинаю загрузку Штрих-М";
    if (m_pulling) {
        qDebug().noquote() << "Загрузка Штрих-М уже выполняется";
        return;
    }
    m_pulling = true;
    logIn([this](const QString &session) {
        if (session.isEmpty()) {
            qWarning().noquote() << "Остановил загрузку Штрих-М - нет сессии";
            endPull(false);
            return;
        }
        const BackendRequest request = dataRequest(session);
        qDebug().noquote() << "Загружаю файл с сервера"
                           << BackendClient(m_config.backendUrl, m_config.tls).urlFor(request.path).toString();
        send(request, [this](const BackendReply &reply) {
            logReply(reply, "Получен ответ от сервера. Error: ");
            if (reply.ok()) {
                writeSettings(reply.body, false);
                return;
            }
            qWarning().noquote() << "Ошибка загрузки файла";
            qDebug().noquote() << bodyForLog(reply.body, 2000);
            // Only the text of a stop answer is used here: m_stopped is not set, so uploads go on.
            // Other failures emit an empty message.
            QString message;
            isStopAnswer(reply, &message);
            emit pushError(message);
            endPull(true);
        });
    });
}

// The timer calls this again with retried set, which allows one wait only. m_pulling stays set
// meanwhile, so another pull is turned away.
void Shtrihm::writeSettings(const QByteArray &body, bool retried)
{
    const QString target = m_config.cashierDirectory + QLatin1Char('/') + m_config.pullFilename;
    qDebug().noquote() << "Файл успешно загружен" << target;
    if (QFile::exists(target) && !QFile::remove(target)) {
        if (!retried) {
            // The cashier program holds it open: once more in a minute, the
            // thread serving its events meanwhile.
            qDebug().noquote() << "Похоже, что файл заблокирован";
            QTimer::singleShot(m_config.lockedRetryMs, this, [this, body] { writeSettings(body, true); });
            return;
        }
        qWarning().noquote() << "Ошибка удаления файла" << target;
        endPull(false);
        return;
    }
    // Written whole under another name and then renamed: the cashier
    // program never reads half a settings file. Its text goes in the
    // system's 8-bit code page, as the program reads it.
    QSaveFile file(target);
    QStringEncoder encoder(QStringConverter::System);
    // The conditions run in this order: commit() puts the finished file under its real name, and
    // only then is the flag made, so no new flag announces a file that was not written.
    if (!file.open(QIODevice::WriteOnly) || file.write(encoder(QString::fromUtf8(body))) < 0 || !file.commit())
        qWarning().noquote() << "Ошибка записи в файл" << target;
    else
        ensureFlag(m_config.cashierDirectory + QLatin1Char('/') + m_config.pullFlagFilename,
                   "Файл-флаг настроек уже существует", "Создаю файл-флаг настроек");
    endPull(true);
}

// finishedLine only decides whether the closing line is logged. The mark is cleared before the
// signal, so a slot calling pull() directly can start the next run.
void Shtrihm::endPull(bool finishedLine)
{
    if (finishedLine)
        qDebug().noquote() << "Закончил загрузку Штрих-М";
    m_pulling = false;
    emit pullFinished();
}

void Shtrihm::ensureFlag(const QString &path, const char *exists, const char *creating)
{
    if (QFile::exists(path)) {
        qDebug().noquote() << QString::fromUtf8(exists);
        return;
    }
    qDebug().noquote() << QString::fromUtf8(creating);
    QFile flag(path);
    if (!flag.open(QIODevice::WriteOnly))
        qWarning().noquote() << "Ошибка записи в файл" << path;
}

void Shtrihm::push()
{
    qDebug().noquote() << "Начинаю выгрузку Штрих-М";
    if (m_pushing) {
        qDebug().noquote() << "Выгрузку Штрих-М уже выполняется";
        return;
    }
    m_pushing = true;
    // Nothing in the class clears m_stopped: after a stop each timer tick repeats the saved
    // message without logging in. m_pushing is already set, hence the endPush.
    if (m_stopped) {
        qDebug().noquote() << "Остановил выгрузку Штрих-М - когда-то уже была 301 ошибка";
        emit pushError(m_stopMessage);
        endPush(false);
        return;
    }
    logIn([this](const QString &session) {
        if (session.isEmpty()) {
            qWarning().noquote() << "Остановил выгрузку Штрих-М - нет сессии";
            endPush(false);
            return;
        }
        collect(session);
    });
}

QStringList Shtrihm::transactionFiles(const QString &directory) const
{
    const QStringList skipped{m_config.pullFilename, m_config.pullFlagFilename, m_config.pushFlagFilename};
    QStringList files;
    const QFileInfoList entries = QDir(directory).entryInfoList(
        QDir::Files | QDir::Hidden | QDir::NoSymLinks | QDir::NoDotAndDotDot, QDir::Name | QDir::IgnoreCase);
    for (const QFileInfo &entry : entries) {
        // The suffix is compared in lower case, so "A.REP" is taken too, while names ending in
        // ".part" or ".sent" are not.
        if (skipped.contains(entry.fileName()) || !entry.fileName().toLower().endsWith(QLatin1String(".rep")))
            continue;
        files << entry.absoluteFilePath();
    }
    return files;
}

bool Shtrihm::isSettled(const QFileInfo &file)
{
    // The cashier program may still be writing it: a file is taken once it
    // has not changed for the settle time, by its own time stamp or, when
    // the clocks disagree, by what an earlier run saw.
    const QDateTime now = QDateTime::currentDateTimeUtc();
    const QDateTime modified = file.lastModified().toUTC();
    // With settleMs at 2000, a file changed 2500 ms ago is taken at once. A time stamp one hour
    // ahead gives -3600000 and falls through to m_seen.
    if (modified.msecsTo(now) >= m_config.settleMs)
        return true;
    // A new path gets a default Seen, whose size of -1 matches no file, so the first sight starts
    // the wait. While the file stays unchanged seen.at is kept, and the wait counts from there.
    Seen &seen = m_seen[file.absoluteFilePath()];
    if (seen.size == file.size() && seen.modified == modified) {
        if (seen.at.msecsTo(now) >= m_config.settleMs)
            return true;
    } else {
        seen = {file.size(), modified, now};
    }
    qDebug().noquote() << "Файл ещё записывается, заберу его позже:" << file.fileName();
    return false;
}

// After stamp 1700000000005, a second file in the same millisecond gets 1700000000006, and a clock
// set back still yields a larger stamp than the last. The loop draws a new random part if the name
// is taken.
QString Shtrihm::temporaryName()
{
    // The time stamp leads and grows with every file, so the folder sends
    // them in the order they were taken (and earlier runs' files first);
    // the random part keeps two agents' names apart.
    m_lastStamp = std::max(QDateTime::currentMSecsSinceEpoch(), m_lastStamp + 1);
    QString path;
    do {
        path = m_config.temporaryDirectory + QLatin1Char('/') + QString::number(m_lastStamp)
               + QString::number(QRandomGenerator::global()->bounded(1000000)) + QStringLiteral(".rep");
    } while (QFile::exists(path));
    return path;
}

void Shtrihm::recoverParts()
{
    // Copies a crash interrupted (see moveNext): "<name>.rep.<source>.part".
    const QDir temporary(m_config.temporaryDirectory);
    for (const QString &part : temporary.entryList({QLatin1Char('*') + PartSuffix}, QDir::Files | QDir::Hidden)) {
        // For "170000000000542.rep.a.rep.part" the first ".rep." is at 15: the destination is
        // "170000000000542.rep" and the source "a.rep". The first match is the right one because
        // temporaryName puts only digits before it.
        const qsizetype at = part.indexOf(QLatin1String(".rep."));
        const QString destination = at > 0 ? part.left(at + 4) : QString();
        const QString source = at > 0 ? part.mid(at + 5).chopped(PartSuffix.size()) : QString();
        if (destination.isEmpty() || source.isEmpty()
            || QFile::exists(m_config.cashierDirectory + QLatin1Char('/') + source)) {
            // The source is still there: it is moved again, the copy goes.
            QFile::remove(temporary.filePath(part));
            continue;
        }
        qWarning().noquote() << "Восстановлен файл транзакций, прерванный при переносе:" << source;
        // The source is gone, so this is the only copy. Under its ".rep" name it can be sent; if
        // the rename fails it stays for the next run.
        renameOnly(temporary.filePath(part), temporary.filePath(destination));
    }
}

// Parts are dealt with before moveNext makes new ones, since a copy in progress looks just like an
// interrupted one, and before the temporary folder is listed, so a recovered file goes out in this
// same run.
void Shtrihm::collect(const QString &session)
{
    recoverParts();
    QStringList files;
    for (const QString &path : transactionFiles(m_config.cashierDirectory)) {
        if (isSettled(QFileInfo(path)))
            files << path;
    }
    moveNext(session, files, false);
}

void Shtrihm::moveNext(const QString &session, QStringList files, bool retried)
{
    // The flag is raised even when there was nothing to move. The whole temporary folder is then
    // listed, so files whose upload failed in an earlier run are sent again.
    if (files.isEmpty()) {
        ensureFlag(m_config.cashierDirectory + QLatin1Char('/') + m_config.pushFlagFilename,
                   "Файл-флаг транзакций уже существует", "Создаю файл-флаг транзакций");
        sendNext(session, transactionFiles(m_config.temporaryDirectory));
        return;
    }
    const QString source = files.first();
    const QString destination = temporaryName();
    qDebug().noquote() << "Перетаскиваю файл" << source << "в" << destination;
    bool moved = renameOnly(source, destination);
    if (!moved) {
        // Another disk: copied under a name no run sends, the source
        // removed, then renamed to be sent. A crash in between leaves either
        // the source (the copy is dropped at the next run) or the copy alone
        // (the next run sends it): never both, never neither.
        const QString part = destination + QLatin1Char('.') + QFileInfo(source).fileName() + PartSuffix;
        // Each step needs the one before it, so the source is removed only after a full copy. If
        // the last rename fails, the source is gone and the part is kept for recoverParts.
        moved = QFile::copy(source, part) && QFile::remove(source) && renameOnly(part, destination);
        if (!moved && QFile::exists(source))
            QFile::remove(part);
    }
    if (moved) {
        m_seen.remove(source);
        files.removeFirst();
        moveNext(session, files, false);
        return;
    }
    if (!retried) {
        qDebug().noquote() << "Похоже, что файл заблокирован";
        // The list drops a file only once it is moved, so the retry starts with the one that
        // failed.
        QTimer::singleShot(m_config.lockedRetryMs, this, [this, session, files] { moveNext(session, files, true); });
        return;
    }
    qWarning().noquote() << "Ошибка переименования файла" << m_config.temporaryDirectory;
    endPush(false);
}

// Sends one file at a time, the next only after the reply to the last. A file the backend did not
// accept stays in the folder for a later run.
void Shtrihm::sendNext(const QString &session, QStringList files)
{
    if (files.isEmpty() || m_stopped) {
        endPush(true);
        return;
    }
    const QString path = files.takeFirst();
    const QString name = QFileInfo(path).fileName();
    BackendRequest request = dataRequest(session);
    qDebug().noquote() << "Выгружаю файл" << name;
    qDebug().noquote() << QStringLiteral("Отпраляю файл на сервер ")
                              + BackendClient(m_config.backendUrl, m_config.tls).urlFor(request.path).toString();
    // Being local, it is closed when this method returns; the callback removes the file by path,
    // which Windows refuses while it is open.
    QFile file(path);
    if (file.size() > MaxFileBytes || !file.open(QIODevice::ReadOnly)) {
        // Left where it is for a person to look at; the others go on.
        qWarning().noquote() << "Файл не выгружен: не читается или больше" << MaxFileBytes << "байт:" << path;
        sendNext(session, files);
        return;
    }
    request.verb = QByteArrayLiteral("POST");
    request.body = multipartBody(name, file.read(MaxFileBytes));
    request.headers = {{QByteArrayLiteral("Content-Type"),
                        QByteArrayLiteral("multipart/form-data; boundary=") + Boundary}};
    send(request, [this, session, files, path, name](const BackendReply &reply) {
        logReply(reply, "Получен ответ от сервера. Error: ");
        if (reply.ok()) {
            qDebug().noquote() << "Файл успешно выгружен" << name;
            // Accepted: it must never go again. A file that cannot be
            // deleted is set aside under a name no run sends.
            if (!QFile::remove(path) && !QFile::rename(path, path + QStringLiteral(".sent")))
                qCritical().noquote() << "Не удалось убрать выгруженный файл, он будет выгружен повторно:" << path;
        } else {
            qWarning().noquote() << "Ошибка выгрузки файла";
            qDebug().noquote() << bodyForLog(reply.body, 2000);
            // An ordinary failure emits an empty message. A stop answer fills it and sets
            // m_stopped, on which the sendNext below ends the run.
            m_stopMessage.clear();
            QString message;
            if (isStopAnswer(reply, &message)) {
                qDebug().noquote() << "Останавливаем выгрузку файлов до лучших времен";
                m_stopped = true;
                m_stopMessage = message;
            }
            emit pushError(m_stopMessage);
        }
        qDebug().noquote() << "Закончил выгрузку файла" << name;
        sendNext(session, files);
    });
}

void Shtrihm::endPush(bool finishedLine)
{
    if (finishedLine)
        qDebug().noquote() << "Закончил выгрузку Штрих-М";
    m_pushing = false;
    emit pushFinished();
}
