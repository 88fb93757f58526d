/*
 * Binds a vendor library by trying the configured folder before the bare name, and reports load
 * errors and missing functions as text. It also turns a simulator's settings text into a map,
 * which is empty when there is nothing usable.
 */
#include "vendorlibrary.h"

#include <QDir>
#include <QJsonDocument>
#include <QJsonObject>

QVariantMap simulatorSettings(const QString &family, const QString &device, const QString &text)
{
    // Blank text means no settings and passes without a warning.
    if (text.trimmed().isEmpty())
        return {};
    const QJsonDocument doc = QJsonDocument::fromJson(text.toUtf8());
    // A syntax error gives a null document, so it ends here just as an array does.
    if (!doc.isObject()) {
        qWarning().noquote() << family + QStringLiteral(": настройки симулятора ") + device + QStringLiteral(" не JSON-объект, не применены");
        return {};
    }
    qDebug().noquote() << family + QStringLiteral(": настройки симулятора ") + device + QStringLiteral(":") << text.simplified();
    return doc.object().toVariantMap();
}

bool VendorLibrary::load(const QString &folder, const QString &name, QString *error)
{
    QStringList tried;
    if (!folder.isEmpty()) {
        m_library.setFileName(QDir(folder).filePath(name));
        if (m_library.load())
            return true;
        tried << m_library.errorString();
    }
    m_library.setFileName(name);
    if (m_library.load())
        return true;
    // Both failures are kept, so the message shows why the folder's copy was refused as well.
    tried << m_library.errorString();
    *error = tried.join(QStringLiteral("; "));
    return false;
}

bool VendorLibrary::complete(QString *error) const
{
    // Only resolve() fills this list; functions bound by resolveOptional() never make the library
    // incomplete.
    if (m_missing.isEmpty())
        return true;
    *error = QStringLiteral("%1: нет функций %2").arg(m_library.fileName(), m_missing.join(QStringLiteral(", ")));
    return false;
}
