#pragma once

#include <QDir>
#include <QFile>
#include <QJsonDocument>
#include <QJsonObject>
#include <QList>
#include <QTemporaryDir>

// The Arcus2 software's folder as a shop has it, with the tests' stand-in
// library under the vendor's file name: the folder the settings name, the
// library in dll/, the slip file and the stand-in's control and call log.
class ArcusFolder
{
public:
    ArcusFolder()
    {
        QDir(m_dir.path()).mkpath(QStringLiteral("dll"));
        m_installed = QFile::copy(QStringLiteral(QB_FAKE_ARCUS_LIBRARY), m_dir.filePath(libraryName()));
    }
    bool installed() const { return m_installed; }
    QString path() const { return m_dir.path(); }
    static QString libraryName() { return QStringLiteral("dll/") + QFileInfo(QStringLiteral(QB_FAKE_ARCUS_LIBRARY)).fileName(); }

    // How the stand-in answers the next calls.
    void control(const QJsonObject &how)
    {
        QFile file(m_dir.filePath(QStringLiteral("standin.json")));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(QJsonDocument(how).toJson());
    }
    // Every call the terminal got: the operation and what the block carried.
    QList<QJsonObject> calls() const
    {
        QList<QJsonObject> calls;
        QFile file(m_dir.filePath(QStringLiteral("calls.log")));
        if (!file.open(QIODevice::ReadOnly))
            return calls;
        for (const QByteArray &line : file.readAll().split('\n')) {
            if (!line.isEmpty())
                calls << QJsonDocument::fromJson(line).object();
        }
        return calls;
    }
    void writeSlip(const QByteArray &text)
    {
        QFile file(m_dir.filePath(QStringLiteral("cheq.out")));
        if (file.open(QIODevice::WriteOnly | QIODevice::Truncate))
            file.write(text);
    }

private:
    QTemporaryDir m_dir;
    bool m_installed = false;
};
