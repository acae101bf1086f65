#pragma once

#include <QString>
#include <QStringList>

namespace qv {

using TextPieces = QStringList;

// Splits text at every occurrence of delimiter. A limit of 0 means no
// limit; when the number of pieces reaches the limit the rest is dropped.
TextPieces explodeText(const QString &delimiter, const QString &text, int limit = 0);

// "#.## GB" / "#.## MB" / "#.## KB" / "#.## bytes" in the largest unit exceeded.
QString formatByteSize(qint64 bytes);

// formatByteSize of the file's size, or "#unknow" when it cannot be read.
QString fileSizeText(const QString &path);

// [dd วัน ]hh:mm:ss:zzz
QString elapsedText(qint32 ms);

} // namespace qv
