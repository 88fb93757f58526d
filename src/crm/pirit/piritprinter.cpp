/*
 * Stands between the driver and PiritApi: it converts texts to the register's code page, splits
 * raw replies into fields and turns numeric codes into Russian messages. The state it keeps is the
 * last recorded result and the three status words, so errorText() and the flag texts describe the
 * most recent recorded call or status query and must be read before the next one. Calls made
 * directly through api() leave that state alone unless their result is passed to record(). The
 * code tables are static functions and can be used without a register.
 */
#include "piritprinter.h"

#include <QDebug>
#include <QHash>
#include <QTextCodec>

// Opens nothing: the port name and speed are just kept for openPort(). The api pointer is borrowed
// and must outlive this object. The codec belongs to Qt, is not to be deleted here, and is null
// when Qt has no CP866 support, which encode() and decode() allow for.
PiritPrinter::PiritPrinter(PiritApi *api, const QString &portName, int baudRate)
    : m_api(api)
    , m_portName(portName)
    , m_baudRate(baudRate)
    , m_codec(QTextCodec::codecForName("CP866"))
{
}

// Neither closes the port nor deletes the api; a caller that opened the port has to call
// closePort() itself.
PiritPrinter::~PiritPrinter() = default;

// Without the codec the text falls back to Latin-1, which has no Cyrillic letters.
QByteArray PiritPrinter::encode(const QString &text) const
{
    return m_codec ? m_codec->fromUnicode(text) : text.toLatin1();
}

QString PiritPrinter::decode(const QByteArray &bytes) const
{
    return m_codec ? m_codec->toUnicode(bytes) : QString::fromLatin1(bytes);
}

// Cuts the reply's payload out of its frame: six leading bytes are skipped, the payload runs up to
// the first 0x03 byte, and 0x1C separates the fields. An empty list can mean a failed query, a
// malformed frame or a reply without data, so callers must test for it before taking first().
QList<QByteArray> PiritPrinter::fields(const MData &reply)
{
    QList<QByteArray> out;
    if (reply.errorCode != 0) {
        qDebug().noquote() << "MData error: " << reply.errorCode;
        return out;
    }
    // The length comes from the reply itself, so it is clamped to the buffer: a negative value
    // becomes 0 and one too large becomes the buffer's size.
    const int length = qBound(0, int(reply.dataLength), int(sizeof(reply.data)));
    const QByteArray data(reinterpret_cast<const char *>(reply.data), length);
    // Covers two cases at once: no end byte found (-1) and an end byte inside the six leading
    // bytes. Without this test the length given to mid() below would be negative.
    const int end = data.indexOf('\x03');
    if (end < 6)
        return out;
    // With "12", 0x1C, "0", 0x1C after the leading bytes, the end byte is at index 11, mid() takes
    // 5 bytes, and the split gives "12", "0" and an empty piece that is dropped. Empty pieces in
    // the middle are dropped too, so a field's index counts the non-empty fields before it.
    for (const QByteArray &piece : data.mid(6, end - 6).split('\x1c'))
        if (!piece.isEmpty())
            out << piece;
    return out;
}

// The port name is meant for the operating system and not for the register, so it is sent as UTF-8
// and does not pass through encode().
bool PiritPrinter::openPort()
{
    return record(m_api->openPort(m_portName.toUtf8(), m_baudRate)) == 0;
}

// The result is not recorded, so an error that led to the closing can still be read with
// errorText() afterwards.
void PiritPrinter::closePort()
{
    m_api->closePort();
}

// The library writes straight into the three members, which the accessors and the flag texts then
// read. Check the returned value before relying on them.
bool PiritPrinter::statusQuery()
{
    return record(m_api->getStatusFlags(&m_fatalStatus, &m_statusFlags, &m_documentStatus)) == 0;
}

// Code 8 gives "Конец бумаги (8)"; code 83, which the table lacks, gives " (83)", so the number is
// still shown.
QString PiritPrinter::errorText() const
{
    return mainText(m_lastError) + QStringLiteral(" (%1)").arg(m_lastError);
}

// Not const, because it may query the register and stores the extended code. It must run before
// other commands, while the last error is still the one to be explained.
QString PiritPrinter::errorTextWithExtension()
{
    QString text = errorText();
    if (m_lastError == 1) {
        // This query bypasses record(), so the last error stays 1 and a second call of this method
        // asks again. A reply whose first field is "20" yields "Функция невыполнима при данном
        // статусе ККТ (1) (Смена не открыта)".
        const QList<QByteArray> reply = fields(m_api->extendedError(1));
        // An empty list is tested first because first() needs at least one element. A missing or
        // non-numeric field counts as 0.
        m_extendedError = reply.isEmpty() ? 0 : reply.first().toInt();
        text += QStringLiteral(" (%1)").arg(extendedText(m_extendedError));
    }
    return text;
}

QString PiritPrinter::mainText(int code)
{
    // Built once, on the first call, and shared afterwards. The keys have gaps, and value()
    // returns an empty string for a code that is not listed.
    static const QHash<int, QString> texts = {
        {0, QStringLiteral("Команда выполнена без ошибок")},
        {1, QStringLiteral("Функция невыполнима при данном статусе ККТ")},
        {2, QStringLiteral("В команде указан неверный номер функции")},
        {3, QStringLiteral("Некорректный формат или параметр команды")},
        {4, QStringLiteral("Переполнение буфера коммуникационного порта")},
        {5, QStringLiteral("Таймаут при передаче байта информации")},
        {6, QStringLiteral("В протоколе указан неверный пароль")},
        {7, QStringLiteral("Ошибка контрольной суммы в команде")},
        {8, QStringLiteral("Конец бумаги")},
        {9, QStringLiteral("Принтер не готов")},
        {10, QStringLiteral("Текущая смена больше 24 часов. Установка даты времени больше чем на 24 часа.")},
        {11, QStringLiteral("Разница во времени, ККТ и указанной в команде начала работы, больше 8 минут")},
        {12, QStringLiteral("Вводимая дата более ранняя, чем дата последней фискальной операции")},
        {13, QStringLiteral("Неверный пароль доступа к ФП")},
        {14, QStringLiteral("Отрицательный результат")},
        {15, QStringLiteral("Для выполнения команды необходимо закрыть смену")},
        {16, QStringLiteral("Нет данных в журнале")},
        {17, QStringLiteral("Ошибка при работе с SD-картой")},
        {18, QStringLiteral("Ошибка посылки данных в ОФД")},
        {32, QStringLiteral("Фатальная ошибка ККТ. Причины возникновения данной ошибки можно уточнить в ”Статусе фатальных ошибок ККТ”")},
        {33, QStringLiteral("Нет свободного места в фискальной памяти ККТ")},
        {65, QStringLiteral("Некорректный  формат или параметр команды ФН")},
        {66, QStringLiteral("Некорректное состояние ФН")},
        {67, QStringLiteral("Ошибка ФН")},
        {68, QStringLiteral("Ошибка КС (Криптографического сопроцессора) в составе ФН")},
        {69, QStringLiteral("Исчерпан временной ресурс использования ФН")},
        {70, QStringLiteral("ФН переполнен")},
        {71, QStringLiteral("Неверные дата или время")},
        {72, QStringLiteral("Нет запрошенных данных")},
        {73, QStringLiteral("Некорректные параметры команды")},
        {74, QStringLiteral("Нет ответа от ЭКЛЗ")},
        {75, QStringLiteral("Ошибка при обмене данными с ЭКЛЗ")},
        {80, QStringLiteral("Превышен размер данных TLV")},
        {81, QStringLiteral("Нет транспортного соединения")},
        {82, QStringLiteral("Исчерпан ресурс КС")},
        {84, QStringLiteral("Исчерпана память хранения документов для ОФД")},
        {96, QStringLiteral("Неверное сообщение от ОФД")},
        {97, QStringLiteral("Нет связи с ФН")},
        {98, QStringLiteral("Ошибка обмена с ФН")},
        {99, QStringLiteral("Слишком длинная команда для посылки в ФН")},
        {1001, QStringLiteral("При приёме: первый байт не STX")},
        {1002, QStringLiteral("При приёме: не совпадает ID пакета")},
        {1003, QStringLiteral("При приёме: не совпадает номер команды 1-ый байт")},
        {1004, QStringLiteral("При приёме: не совпадает номер команды 2-ой байт")},
        {1005, QStringLiteral("При приёме: последний байт не ETX")},
        {1006, QStringLiteral("При приёме: ошибка контрольной суммы CRC")},
        {1007, QStringLiteral("При отправке данных данные отправились не полностью")},
        {1008, QStringLiteral("При приёме: слишком короткий пакет")},
        {1100, QStringLiteral("Ошибка открытия/создания файла")},
        {1101, QStringLiteral("Ошибка чтения из файла")},
        {1102, QStringLiteral("Ошибка записи в файл")},
        {2000, QStringLiteral("Порт не открыт")},
    };
    return texts.value(code);
}

// These codes are a separate numbering: 8 means paper end in mainText() but an unopened document
// here. For an unlisted code such as 6 the text is empty, and errorTextWithExtension() then ends
// in " ()".
QString PiritPrinter::extendedText(int code)
{
    static const QHash<int, QString> texts = {
        {0, QStringLiteral("Ошибок не было.")},
        {1, QStringLiteral("Не была вызвана функция “Начало работы”")},
        {2, QStringLiteral("Нефискальный режим")},
        {3, QStringLiteral("Архив ФН закрыт")},
        {4, QStringLiteral("ФН не зарегистрирован")},
        {5, QStringLiteral("ФН уже зарегистрирован")},
        {7, QStringLiteral("Нет изменений для перерегистрации ФН")},
        {8, QStringLiteral("Документ не был открыт ")},
        {9, QStringLiteral("Предыдущий документ не закрыт")},
        {10, QStringLiteral("Сторнирование на копии документа")},
        {11, QStringLiteral("Состояние документа не равно 1 (см. Состояние документа)")},
        {12, QStringLiteral("Состояние документа не равно 1 или 2 (см. Состояние документа)")},
        {13, QStringLiteral("Состояние документа не равно 1 или 2 или 3 (см. Состояние документа)")},
        {14, QStringLiteral("Состояние документа не равно 4 (см. Состояние документа)")},
        {15, QStringLiteral("Документ закрыт в ФН")},
        {16, QStringLiteral("Документ не является продажей (приходом) или возвратом (возвратом прихода)")},
        {17, QStringLiteral("Документ не является внесением или изъятием")},
        {18, QStringLiteral("Документ не является сервисным ")},
        {19, QStringLiteral("Документ является сервисным")},
        {20, QStringLiteral("Смена не открыта")},
        {21, QStringLiteral("Фатальная ошибка ФН")},
        {22, QStringLiteral("ФН не в режиме получения документа для ОФД")},
    };
    return texts.value(code);
}

namespace {
// The position in the list is the bit number, and each text found is closed with a semicolon. A
// word of 0 gives an empty string.
QString bitTexts(int word, const QStringList &texts)
{
    QString out;
    // Both limits matter: bits above 8 are ignored, and so are bits for which the list has no
    // text.
    for (int bit = 0; bit <= 8 && bit < texts.size(); ++bit)
        if (word & (1 << bit))
            out += texts.at(bit) + QLatin1Char(';');
    return out;
}
} // namespace

// The reserved entries hold their places so that the later texts keep their bit numbers. A status
// of 64 is bit 6 and gives "Фатальная ошибка ФН;"; removing one placeholder would shift that text
// to bit 5.
QString PiritPrinter::fatalTexts(int fatalStatus)
{
    const QString reserved = QStringLiteral("Зарезервировано");
    return bitTexts(fatalStatus, {QStringLiteral("Неверная контрольная сумма NVR"),
                                  QStringLiteral("Неверная контрольная сумма в конфигурации"), reserved, reserved,
                                  reserved, QStringLiteral("ККТ не авторизовано"), QStringLiteral("Фатальная ошибка ФН"),
                                  reserved});
}

// Nine texts fill bits 0 to 8, right up to the limit in bitTexts(), so a tenth would need that
// limit raised. A value of 12 sets bits 2 and 3 and gives "Смена открыта;Смена больше 24 часов;".
QString PiritPrinter::flagTexts(int statusFlags)
{
    return bitTexts(statusFlags, {QStringLiteral("Не была вызвана функция “Начало работы”"),
                                  QStringLiteral("Нефискальный режим"), QStringLiteral("Смена открыта"),
                                  QStringLiteral("Смена больше 24 часов"), QStringLiteral("Архив ЭКЛЗ закрыт"),
                                  QStringLiteral("ЭКЛЗ не активирована"), QStringLiteral("Нет памяти для закрытия смены в ФП"),
                                  QStringLiteral("Был введен неверный пароль доступа к ФП"),
                                  QStringLiteral("Не было завершено закрытие смены, необходимо повторить операцию")});
}

// Translates the result of a marking code check, a numbering of its own that must not be mixed
// with the command errors of mainText(). Here too an unlisted code gives an empty string, without
// the number that errorText() would add.
QString PiritPrinter::markingCheckErrorText(int code)
{
    static const QHash<int, QString> texts = {
        {0, QStringLiteral("КМ проверен в ФН.")},
        {1, QStringLiteral("КМ данного типа не подлежит проверке в ФН.")},
        {2, QStringLiteral("ФН не содержит ключ проверки кода проверки этого КМ.")},
        {3, QStringLiteral("Проверка невозможна, так как отсутствуют теги 91 и/или 92 или их формат неверный.")},
        {4, QStringLiteral("Внутренняя ошибка в ФН при проверке этого КМ.")},
    };
    return texts.value(code);
}
