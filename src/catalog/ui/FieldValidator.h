#pragma once

#include "data/DataTable.h"

#include <QValidator>

namespace qv::ui {

// Lets into a text box only what its input field can hold, and says why a
// keystroke was refused (too long, not a number, not a date), so what the
// box shows is always what the row will store. Half-typed numbers, dates
// and times ("-", "2014-1") stay allowed until they are finished.
class FieldValidator : public QValidator
{
    Q_OBJECT
public:
    FieldValidator(const FieldDef &field, QObject *parent = nullptr);

    State validate(QString &input, int &pos) const override;
    // The reason the text cannot be stored, or an empty text.
    QString problem(const QString &text) const;

Q_SIGNALS:
    void refused(const QString &reason) const;

private:
    bool mayBeUnfinished(const QString &text) const;

    FieldDef m_field;
};

} // namespace qv::ui
