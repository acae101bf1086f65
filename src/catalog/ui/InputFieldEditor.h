#pragma once

#include "catalog/InputView.h"
#include "data/DataTable.h"

#include <QVariant>
#include <QWidget>

class QLineEdit;

namespace qv::ui {

class FieldValidator;

// The control of one input field of the form, made after the field's input
// control kind: a text box, a spin box, a calendar date box, a radio group,
// and so on. The inner control carries the name table_name + field_name.
// It shows the field's value and reports what the user changes, already in
// the field's type.
class InputFieldEditor : public QWidget
{
    Q_OBJECT
public:
    InputFieldEditor(const InputControlInfo &info, const FieldDef &field, QWidget *parent = nullptr);

    const InputControlInfo &info() const { return m_info; }
    QString fieldName() const { return m_info.fieldName; }
    QWidget *control() const { return m_control; }

    // Shows a value of the row without reporting it as an edit.
    void showValue(const QVariant &value);
    // Why the text in the box cannot be stored yet (half typed); empty when it can.
    QString pendingProblem() const;

Q_SIGNALS:
    void edited(const QString &field, const QVariant &value);
    void refused(const QString &reason);
    void entered(const QString &hint, bool showHint);
    void left();

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QWidget *makeControl();
    QLineEdit *makeLineEdit();
    void watch(QWidget *widget);
    void report(const QVariant &value);
    void textEdited(const QString &text);

    InputControlInfo m_info;
    FieldDef m_field;
    QWidget *m_control = nullptr;
    QLineEdit *m_lineEdit = nullptr;
    FieldValidator *m_validator = nullptr;
    QString m_lastText; // of a multi-line box: put back when a change is refused
    bool m_showing = false;
};

} // namespace qv::ui
