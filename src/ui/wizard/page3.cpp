#include "page3.h"

#include "cashboxwizard.h"
#include "settings/settings.h"

#include <QJsonValue>
#include <QRegularExpression>
#include <QUrl>
#include <cmath>

namespace {
// A point of sale's id is a whole number, kept as its decimal text. It
// names the folder of the agent's databases too, so nothing else passes:
// an id that is not one gives an item without data.
QString posIdText(const QJsonValue &id)
{
    if (id.isDouble()) {
        const double value = id.toDouble();
        return value >= 0 && value < 9e15 && value == std::floor(value) ? QString::number(qint64(value)) : QString();
    }
    static const QRegularExpression digits(QStringLiteral("^[0-9]{1,15}$"));
    return digits.match(id.toString()).hasMatch() ? id.toString() : QString();
}
} // namespace

Page3::Page3(CashboxWizard *wizard)
    : ListPage(wizard, {QStringLiteral("Выбор точки продаж"), QStringLiteral("pos_id"), QStringLiteral("poses"),
                        QStringLiteral("Загружаю список точек продаж..."),
                        QStringLiteral("Не удалось загрузить список точек продаж: ")})
{
}

QString Page3::listUrl() const
{
    // The shop's id goes into the URL's path: escaped, so that whatever the
    // list said cannot change where the request goes.
    const QString shop = QString::fromLatin1(QUrl::toPercentEncoding(field(QStringLiteral("client_id")).toString()));
    QString url = cashboxWizard()->posListUrl();
    url.replace(QStringLiteral("%7B%2A%7D"), shop);
    return url;
}

QString Page3::storedChoice() const
{
    return cashboxWizard()->settings()->quillbox()->posId();
}

QPair<QString, QString> Page3::itemOf(const QJsonObject &pos) const
{
    return {pos.value(QStringLiteral("name")).toString(), posIdText(pos.value(QStringLiteral("id")))};
}
