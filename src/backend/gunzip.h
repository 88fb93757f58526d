#pragma once

#include <QByteArray>

// Inflates a gzip (or zlib) stream, detecting the header; empty on damage.
// Inflating stops past `limit` bytes of output: empty, with `tooLarge` set
// (a small stream may inflate to gigabytes).
QByteArray gUncompress(const QByteArray &data, qsizetype limit = 16 * 1024 * 1024, bool *tooLarge = nullptr);
// Whether the data starts like a gzip stream with the deflate method.
bool looksGzipped(const QByteArray &data);
