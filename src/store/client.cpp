/*
 * Stores buyers in the `clients` table and answers filtered, paged queries over them. A request's
 * items pass through filterOf(), which turns them into one set of conditions with bound values;
 * count() and search() both use it, so the total and the pages follow the same filter. upsert()
 * writes the whole buyer as JSON beside the columns the filter can test, and search() hands that
 * JSON back as stored. The shop id is read from the settings at each query or insert.
 */
#include "client.h"

#include "settings/settings.h"
#include "statement.h"

#include <QDebug>
#include <QJsonDocument>
#include <QSqlRecord>

namespace {
const QString Table = QStringLiteral("clients");

// The binding's shop id; never NULL, which would match no row.
QString currentShop()
{
    const QString id = Settings::global()->quillbox()->clientId();
    return id.isNull() ? QStringLiteral("") : id;
}

// The WHERE clause of a count or search and its values, every one bound.
struct Filter
{
    QString where;
    QList<QPair<QString, QString>> values;
};

// Builds the conditions in step with their values, joined by AND. Items pid=7 and search=ann give
// "client_id = :client_id AND id = :pid AND (code LIKE :search_code OR ...)", with :pid bound to 7
// and each search placeholder to %ann%. A missing or empty item adds no condition, so with no
// items the whole shop matches.
Filter filterOf(const Client::Items &items)
{
    Filter filter;
    QStringList conditions{QStringLiteral("client_id = :client_id")};
    filter.values.append({QStringLiteral(":client_id"), currentShop()});
    const QString pid = Client::item(items, QStringLiteral("pid"));
    if (!pid.isEmpty()) {
        conditions << QStringLiteral("id = :pid");
        filter.values.append({QStringLiteral(":pid"), pid});
    }
    const QString uid = Client::item(items, QStringLiteral("uid"));
    if (!uid.isEmpty()) {
        conditions << QStringLiteral("uid = :uid");
        filter.values.append({QStringLiteral(":uid"), uid});
    }
    const QString search = Client::item(items, QStringLiteral("search"));
    if (!search.isEmpty()) {
        // One placeholder per column: each is bound on its own.
        QStringList columns;
        const QString pattern = QLatin1Char('%') + search + QLatin1Char('%');
        for (const char *column : {"code", "name", "email", "phone", "description"}) {
            const QString placeholder = QStringLiteral(":search_") + QLatin1String(column);
            columns << QLatin1String(column) + QStringLiteral(" LIKE ") + placeholder;
            filter.values.append({placeholder, pattern});
        }
        // AND binds tighter than OR in SQL: without the brackets a match on name alone would bring
        // in other shops' rows.
        conditions << QLatin1Char('(') + columns.join(QStringLiteral(" OR ")) + QLatin1Char(')');
    }
    filter.where = conditions.join(QStringLiteral(" AND "));
    return filter;
}

void bindAll(Statement &statement, const Filter &filter)
{
    for (const auto &[name, value] : filter.values)
        statement.bind(name, value);
}

// The fallback covers an absent, empty, non-numeric or int-overflowing item; a negative number
// parses and is returned as it stands.
int intItem(const Client::Items &items, const QString &name, int fallback)
{
    bool ok = false;
    const int value = Client::item(items, name).toInt(&ok);
    return ok ? value : fallback;
}

// Takes strings only: a code sent as the number 15 gives a null string here, though the stored
// JSON still has it.
QString textMember(const QJsonObject &buyer, const QString &name)
{
    const QJsonValue value = buyer.value(name);
    return value.isString() ? value.toString() : QString();
}
} // namespace

// uid alone is the primary key, across shops, and upsert() relies on it to replace a row; id has
// no uniqueness rule.
TableSchema Client::schema()
{
    return TableSchema::looked(
        Table,
        QStringLiteral("Client::init_table"),
        QStringLiteral("CREATE TABLE clients ("
                       "id TEXT, uid TEXT PRIMARY KEY, client_id TEXT, code TEXT, name TEXT, "
                       "email TEXT, phone TEXT, description TEXT, json TEXT);"),
        QStringLiteral("Обнаружена существующая таблица клиентов"),
        QStringLiteral("Создается таблица пользователей"),
        QStringLiteral("Ошибка создания таблицы клиентов:"),
        true,
        QStringLiteral("Ошибка создания таблицы клиентов"));
}

QString Client::item(const Items &items, const QString &name)
{
    for (const auto &[key, value] : items) {
        // A present but null value comes back as empty, non-null text, so a null result means the
        // item is absent.
        if (key == name)
            return value.isNull() ? QStringLiteral("") : value;
    }
    return QString();
}

int Client::count(const Items &items) const
{
    const Filter filter = filterOf(items);
    Statement statement(m_db, QStringLiteral("Client::count"),
                        QStringLiteral("SELECT COUNT(*) FROM ") + Table + QStringLiteral(" WHERE ") + filter.where
                            + QLatin1Char(';'));
    bindAll(statement, filter);
    QSqlRecord row;
    // COUNT(*) without GROUP BY yields a row even when nothing matches, so only an error is
    // handled apart.
    if (statement.one(&row) == ThreadDb::Found::Error) {
        qWarning().noquote() << "Ошибка запроса к БД в обработчике списка клиентов (запрос количества)"
                             << statement.error();
        return 0;
    }
    return row.value(0).toInt();
}

QStringList Client::search(const Items &items) const
{
    const int pageSize = intItem(items, QStringLiteral("page_size"), 20);
    const int pageNum = intItem(items, QStringLiteral("page_num"), 0);
    // Page 3 of size 20 starts at 2 * 20 = 40; page 0 gives -20, raised to 0. The product is taken
    // in 64 bits so that a large page number does not overflow int.
    const qint64 offset = qMax<qint64>(0, qint64(pageNum - 1) * pageSize);
    const Filter filter = filterOf(items);
    const QString sql = QStringLiteral("SELECT * FROM ") + Table + QStringLiteral(" WHERE ") + filter.where
                        + QStringLiteral(" ORDER BY id ASC LIMIT :limit OFFSET :offset;");
    Statement statement(m_db, QStringLiteral("Client::search"), sql);
    bindAll(statement, filter);
    statement.bind(QStringLiteral(":limit"), pageSize).bind(QStringLiteral(":offset"), offset);
    QList<QSqlRecord> rows;
    if (!statement.all(&rows)) {
        qWarning().noquote() << "Ошибка запроса к БД в обработчике списка клиентов " << statement.error();
        qWarning().noquote() << sql;
        return {};
    }
    QStringList found;
    found.reserve(rows.size());
    for (const QSqlRecord &row : std::as_const(rows))
        found << row.value(QStringLiteral("json")).toString();
    return found;
}

QString Client::uidOf(const QJsonObject &buyer)
{
    const QJsonValue uid = buyer.value(QStringLiteral("uid"));
    // A numeric uid becomes text, 42 giving "42"; a missing or null one ends as an empty string,
    // which upsert() refuses.
    return uid.isString() ? uid.toString() : uid.toVariant().toString();
}

bool Client::upsert(const QJsonObject &buyer, const Transaction &within) const
{
    const QString uid = uidOf(buyer);
    if (uid.isEmpty())
        return false;
    const QJsonValue fdel = buyer.value(QStringLiteral("fdel"));
    // Only these two forms delete: the text "1" or the number 2 takes the insert branch.
    const bool remove = (fdel.isBool() && fdel.toBool()) || (fdel.isDouble() && fdel.toDouble() == 1);
    QString sql;
    if (remove) {
        sql = QStringLiteral("DELETE FROM ") + Table + QStringLiteral(" WHERE uid = :uid;");
    } else {
        // A conflict on uid drops the old row and inserts a new one, so a field absent from this
        // buyer loses its earlier value.
        sql = QStringLiteral("INSERT OR REPLACE INTO ") + Table
              + QStringLiteral(" ('id', 'uid', 'client_id', 'code', 'name', 'email', 'phone', 'description', 'json') "
                               "VALUES (:id, :uid, :client_id, :code, :name, :email, :phone, :description, :json);");
    }
    // Under the caller's transaction; without one, on its own under the lock.
    Statement statement(m_db, QStringLiteral("Client::upsert"), sql);
    statement.within(within).bind(QStringLiteral(":uid"), uid);
    // The delete has :uid as its sole placeholder; the others exist in the insert text only. The
    // shop comes from the settings, not from the buyer's own fields.
    if (!remove) {
        statement.bind(QStringLiteral(":id"), textMember(buyer, QStringLiteral("id")))
            .bind(QStringLiteral(":client_id"), currentShop())
            .bind(QStringLiteral(":code"), textMember(buyer, QStringLiteral("code")))
            .bind(QStringLiteral(":name"), textMember(buyer, QStringLiteral("name")))
            .bind(QStringLiteral(":email"), textMember(buyer, QStringLiteral("email")))
            .bind(QStringLiteral(":phone"), textMember(buyer, QStringLiteral("phone")))
            .bind(QStringLiteral(":description"), textMember(buyer, QStringLiteral("description")))
            .bind(QStringLiteral(":json"), QString::fromUtf8(QJsonDocument(buyer).toJson(QJsonDocument::Indented)));
    }
    if (!statement.write()) {
        qWarning().noquote() << "Client" << QString::fromUtf8(QJsonDocument(buyer).toJson(QJsonDocument::Compact))
                             << "DB insert error";
        qWarning().noquote() << sql;
        qWarning().noquote() << statement.error();
        return false;
    }
    return true;
}
