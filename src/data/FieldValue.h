#pragma once

#include "data/DataTable.h"

#include <QByteArray>
#include <QDate>
#include <QDateTime>
#include <QString>
#include <QStringView>
#include <QTime>
#include <QVariant>
#include <optional>

namespace qv {

// Cell values of the data-packet code: how each field kind is kept inside a
// table, compared, read from the file's text and written back. Shared by the
// table, the readers and the writer; the rest of the program goes through
// DataTable.

// The type name every data-packet failure is reported with.
inline const QString DataPacketErrorType = QStringLiteral("EDBClient");

constexpr qint64 MsPerDay = 86400000;

// Date-times are kept inside the table as one number: Julian day * ms per day
// + ms of the day (see FieldValue.cpp).
qint64 packDateTime(const QDate &date, const QTime &time);
QDateTime unpackDateTime(qint64 packed);
// "yyyyMMdd" or "yyyy-MM-dd", optionally followed by 'T' or ' ' and a time.
std::optional<qint64> parseDateTimeText(QStringView s);

// XML names and characters.
bool isXmlChar(char32_t c);
bool isXmlName(QStringView n);
bool isFieldNameWritable(const QString &n);
void appendEscaped(QByteArray &out, QStringView s, bool plain);
void appendName(QByteArray &out, const QString &name);

// Widths count characters (code points), not UTF-16 units.
qsizetype characterCount(const QString &s);
QString cutToWidth(const QString &s, int width);

bool isTextKind(FieldKind k);
// Null first, then by value; values in the table's own representation.
int compareValues(FieldKind kind, const QVariant &a, const QVariant &b);

QString kindTypeName(FieldKind k);
std::optional<FieldKind> kindFromType(QStringView type, QStringView subtype);

// One cell from the file's text (nullopt: not a value of that kind), and back.
std::optional<QVariant> parseCell(FieldKind kind, QStringView s);
void appendCell(QByteArray &out, FieldKind kind, const QVariant &v, bool plain);

} // namespace qv
