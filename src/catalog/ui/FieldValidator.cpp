/*
 * Judges text by trying the same conversion the editor uses to make the value it reports. Text
 * that converts is acceptable, text that could still grow into a value is intermediate, and the
 * rest is announced through refused() and rejected.
 */
#include "catalog/ui/FieldValidator.h"

#include "catalog/InputValue.h"
#include "util/Error.h"

#include <QRegularExpression>

namespace qv::ui {

FieldValidator::FieldValidator(const FieldDef &field, QObject *parent) : QValidator(parent), m_field(field) {}

QString FieldValidator::problem(const QString &text) const
{
    try {
        inputValueFromText(m_field, text);
    } catch (const Error &e) {
        return e.message();
    }
    return {};
}

bool FieldValidator::mayBeUnfinished(const QString &text) const
{
    static const QRegularExpression sign(QStringLiteral("^[+-]?$"));
    // Lets "1e-" or "." stand while typing; "1e5" does not need this, as it already converts.
    static const QRegularExpression number(QStringLiteral("^[+-]?\\d*\\.?\\d*([eE][+-]?)?$"));
    static const QRegularExpression dateTime(QStringLiteral("^[0-9:T -]*$"));
    switch (m_field.kind) {
    case FieldKind::SmallInt:
    case FieldKind::Integer:
    case FieldKind::LargeInt: return sign.match(text).hasMatch();
    case FieldKind::Float: return number.match(text).hasMatch();
    // "2014-1" has 6 characters and may go on; at 10 the date is complete and must convert.
    case FieldKind::Date: return text.size() < 10 && dateTime.match(text).hasMatch();
    case FieldKind::DateTime: return text.size() < 19 && dateTime.match(text).hasMatch();
    case FieldKind::Time: return text.size() < 8 && dateTime.match(text).hasMatch();
    default: return false;
    }
}

QValidator::State FieldValidator::validate(QString &input, int &) const
{
    const QString reason = problem(input);
    if (reason.isEmpty())
        return Acceptable;
    if (mayBeUnfinished(input))
        return Intermediate;
    Q_EMIT refused(reason);
    return Invalid;
}

} // namespace qv::ui
