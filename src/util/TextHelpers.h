#pragma once

#include <QString>
#include <QStringList>

namespace qv {

using TArrayOfString = QStringList;

// Splits text at every occurrence of delimiter. A limit of 0 means no
// limit; when the number of pieces reaches the limit the rest is dropped.
TArrayOfString ExplodeText(const QString &delimiter, const QString &text, int limit = 0);

// "#.## GB" / "#.## MB" / "#.## KB" / "#.## bytes" in the largest unit exceeded.
QString FormatByteSize(qint64 bytes);

// FormatByteSize of the file's size, or "#unknow" when it cannot be read.
QString FileSizeText(const QString &path);

// [dd วัน ]hh:mm:ss:zzz
QString ElapsedText(qint32 ms);

} // namespace qv
