#pragma once

#include <QByteArray>

// Inflates a gzip (or zlib) stream, detecting the header; empty on damage.
QByteArray gUncompress(const QByteArray &data);
// Whether the data starts like a gzip stream with the deflate method.
bool looksGzipped(const QByteArray &data);
