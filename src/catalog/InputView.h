#pragma once

#include <QList>
#include <QString>
#include <QStringList>

namespace qv {

// Kinds of input control, chosen by the exact input_type of a field-list row.
enum class InputControlKind {
    TextBox,       // "Text", and any unknown value
    MaskEdit,      // "Mask Edit"
    SpinEdit,      // "Spin Edit"
    Memo,          // "Memo", "Custom pascal script" (nothing is run)
    RichText,      // "Rich Text"
    Calculator,    // "Integer", "Calulator Edit"
    CheckBox,      // "Checkbox"
    CheckListBox,  // "Check List Box"
    CheckComboBox, // "Check Combo Box"
    CheckGroup,    // "Check Group"
    RadioGroup,    // "Radio button"
    ComboBox,      // "Combo box"
    ListBox,       // "Listbox"
    DateTime,      // "Datetime"
    Date,          // "Date"
    Time,          // "Time"
    TrackBar,      // "Track Bar"
    ColorComboBox, // "Color Combo Box"
};

struct RadioChoice
{
    QString value;   // what is stored
    QString caption; // what is shown
    bool operator==(const RadioChoice &) const = default;
};

// One control of the input form, bound to the input dataset's field.
struct InputControlInfo
{
    QString name; // table_name + field_name
    InputControlKind kind = InputControlKind::TextBox;
    QString tableName;
    QString fieldName;
    QString caption;       // the layout item's caption and the radio group's (title)
    QString hint;          // title, replaced by input_hint when there is one
    bool showHint = false; // the hint bar shows the hint while the control is entered
    bool visible = true;   // false: bound and named, but taken out of the layout
    QList<RadioChoice> choices;
};

// One column of the input grid.
struct GridColumnInfo
{
    QString fieldName;
    QString caption;
    bool readOnly = false;
    bool operator==(const GridColumnInfo &) const = default;
};

// What an input script's view shows; the windows build their widgets from it.
struct InputView
{
    enum class Kind { None, Form, Grid };
    Kind kind = Kind::None; // None: no field list, the view stays as it was

    // Input form ("FORM_INPUT")
    QList<InputControlInfo> controls;
    QStringList recordSelectorFields; // the period key fields, in column order
    bool recordSelectorVisible = false;
    QString formLayoutFile; // tmp.ini when it was written, else empty

    // Input grid ("DATA_GRID")
    QList<GridColumnInfo> columns;
    bool navigatorVisible = false; // INCREASEABLE_RECORD is "YES"
    QString gridLayoutFile;        // tmp_gridlayout.ini when it was written, else empty

    // Both: the lines of the report notes.
    QStringList reportNotes;

    // Commands: with a field list, save shows and run hides; otherwise
    // run stays and save hides. Copying the SQL is always hidden.
    bool showSave() const { return kind != Kind::None; }
    bool showRun() const { return kind == Kind::None; }
};

} // namespace qv
