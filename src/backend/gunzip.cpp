/*
 * Recognises gzip data by its first bytes and inflates it in memory through zlib, up to a size the
 * caller sets.
 */
#include "gunzip.h"

#include <QDebug>
#include <zlib.h>

bool looksGzipped(const QByteArray &data)
{
    // The casts matter where char is signed: 0x8b would otherwise compare as a negative number.
    return data.size() >= 3 && quint8(data.at(0)) == 0x1f && quint8(data.at(1)) == 0x8b && quint8(data.at(2)) == 0x08;
}

QByteArray gUncompress(const QByteArray &data, qsizetype limit, bool *tooLarge)
{
    if (tooLarge)
        *tooLarge = false;
    if (data.size() <= 4) {
        qWarning().noquote() << "gUncompress: Input data is truncated";
        return {};
    }
    z_stream stream{};
    stream.next_in = reinterpret_cast<Bytef *>(const_cast<char *>(data.constData()));
    stream.avail_in = uInt(data.size());
    // 15 selects the largest window, and adding 32 makes zlib detect a gzip or zlib header by
    // itself. From here on each exit must call inflateEnd to free the stream's memory.
    if (inflateInit2(&stream, 15 + 32) != Z_OK)
        return {};

    QByteArray out;
    char chunk[1024];
    int status = Z_OK;
    do {
        stream.next_out = reinterpret_cast<Bytef *>(chunk);
        stream.avail_out = sizeof(chunk);
        status = inflate(&stream, Z_NO_FLUSH);
        if (status == Z_NEED_DICT || status == Z_DATA_ERROR || status == Z_MEM_ERROR || status == Z_STREAM_ERROR) {
            inflateEnd(&stream);
            return {};
        }
        out.append(chunk, qsizetype(sizeof(chunk) - stream.avail_out));
        // Checked after each chunk, so the output exceeds the limit by at most 1024 bytes before
        // it is dropped. With a limit of 1500, 1024 bytes pass and 2048 are refused; exactly 1500
        // would be accepted.
        if (out.size() > limit) {
            inflateEnd(&stream);
            if (tooLarge)
                *tooLarge = true;
            return {};
        }
        if (status == Z_BUF_ERROR && stream.avail_in == 0)
            break; // truncated input: what came out so far is all there is
    } while (status != Z_STREAM_END);
    inflateEnd(&stream);
    return out;
}
