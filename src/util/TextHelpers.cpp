/*
 * Splits text at a delimiter and puts byte counts, file sizes and running times into words for
 * display.
 */
#include "util/TextHelpers.h"

#include <QFileInfo>
#include <QLocale>

namespace qv {

// "a,b," gives a, b and an empty last piece; "a,b,c" with a limit of 2 gives a and b. Empty text
// or a negative limit gives no pieces, and an empty delimiter gives the whole text as one.
TextPieces explodeText(const QString &delimiter, const QString &text, int limit)
{
    TextPieces pieces;
    if (text.isEmpty() || limit < 0)
        return pieces;
    if (delimiter.isEmpty()) {
        pieces << text;
        return pieces;
    }
    const qsizetype dlen = delimiter.size();
    // Negative when the delimiter is longer than the text; the loop is then passed over and the
    // text comes back whole.
    const qsizetype last = text.size() - dlen; // last index where the delimiter fits
    qsizetype start = 0;
    qsizetype cursor = 0;
    while (cursor <= last) {
        if (text.at(cursor) == delimiter.at(0) && QStringView(text).mid(cursor, dlen) == QStringView(delimiter)) {
            pieces << text.mid(start, cursor - start);
            if (limit > 0 && pieces.size() == limit)
                return pieces;
            cursor += dlen;
            start = cursor;
        } else {
            ++cursor;
        }
    }
    pieces << text.mid(start);
    return pieces;
}

namespace {

// The "#.##" number pattern: up to two decimals, no trailing zeros, and no
// digit before the separator when the whole part is 0.
QString patternNumber(double value)
{
    const QLocale locale;
    // Rounding once, in hundredths, carries into the whole part: 1.999 gives 200 and is shown as
    // 2, while 1.5 gives 150 and keeps one decimal.
    qint64 hundredths = qRound64(value * 100.0);
    const qint64 whole = hundredths / 100;
    const int frac = int(hundredths % 100);
    QString text = whole == 0 ? QString() : QString::number(whole);
    if (frac != 0) {
        QString digits = QStringLiteral("%1").arg(frac, 2, 10, QLatin1Char('0'));
        while (digits.endsWith(QLatin1Char('0')))
            digits.chop(1);
        text += locale.decimalPoint() + digits;
    }
    return text;
}

} // namespace

QString formatByteSize(qint64 bytes)
{
    constexpr qint64 KB = 1024;
    constexpr qint64 MB = 1048576;
    constexpr qint64 GB = 1073741824;
    // The comparisons are strict: 1024 bytes stay "1024 bytes", and 1536 become "1.5 KB".
    if (bytes > GB)
        return patternNumber(double(bytes) / double(GB)) + QStringLiteral(" GB");
    if (bytes > MB)
        return patternNumber(double(bytes) / double(MB)) + QStringLiteral(" MB");
    if (bytes > KB)
        return patternNumber(double(bytes) / double(KB)) + QStringLiteral(" KB");
    return patternNumber(double(bytes)) + QStringLiteral(" bytes");
}

QString fileSizeText(const QString &path)
{
    const QFileInfo info(path);
    if (!info.exists() || !info.isFile())
        return QStringLiteral("#unknow");
    return formatByteSize(info.size());
}

// Hours wrap at 24 and full days go in front: 90061001 gives "01 วัน 01:01:01:001". Zero and
// negative times give 00:00:00:000.
QString elapsedText(qint32 ms)
{
    QString hours = QStringLiteral("00"), minutes = QStringLiteral("00"), seconds = QStringLiteral("00"),
            millis = QStringLiteral("000"), days;
    if (ms > 0) {
        auto two = [](qint64 v) { return QStringLiteral("%1").arg(v, 2, 10, QLatin1Char('0')); };
        millis = QStringLiteral("%1").arg(ms % 1000, 3, 10, QLatin1Char('0'));
        seconds = two((ms / 1000) % 60);
        minutes = two((ms / 60000) % 60);
        hours = two((ms / 3600000) % 24);
        const qint64 d = ms / 86400000;
        if (d > 0)
            days = two(d) + QStringLiteral(" วัน ");
    }
    return days + hours + QLatin1Char(':') + minutes + QLatin1Char(':') + seconds + QLatin1Char(':') + millis;
}

} // namespace qv
