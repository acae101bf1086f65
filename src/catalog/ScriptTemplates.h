#pragma once

#include "catalog/InputView.h"
#include "catalog/ScriptKind.h"
#include "data/DataTable.h"

#include <QString>

namespace qv {

class InputDataset;
class ScriptDocument;
class Script;

// The templates of an input script: its sections written to scratch files in
// the application folder, the field list ("cds_ReportFields") read back from
// tmp.xml, the input dataset rebuilt for it, and the description of its form
// or grid.
class ScriptTemplates
{
public:
    static const QString FieldListFile;  // "tmp.xml"       <- "#DATA_STUCTURE#"
    static const QString FormLayoutFile; // "tmp.ini"       <- "#FORM_LAYOUT#"
    static const QString GridLayoutFile; // "tmp_gridlayout.ini" <- "#GRID_LAYOUT#"
    static const QString TemplateFile;   // "tmp_template.xml"   <- "#DATA_TEMPLATE#"

    ScriptTemplates(InputDataset &input, const QString &appFolder);

    DataTable &cds_ReportFields() { return m_fields; }

    // For a script of kind FormInput or DataGrid: writes
    // the scratch files, loads the field list, rebuilds the input dataset and
    // fills the script's default-value list. Throws qv::Error when a period
    // key or a grid column names no field of the input dataset, or a control
    // name is not an identifier; the default-value list keeps what was
    // collected before.
    InputView show(Script &script, const ScriptDocument &document, ScriptKind kind);

    // Steps of show(), usable on their own.
    void writeScratchFiles(const ScriptDocument &document);
    void loadFieldList();

    // The section text as the scratch file holds it: its lines, each ended
    // by CR LF. Empty for an absent or empty section.
    static QString sectionFileText(const QString &section);

private:
    InputView buildForm(Script &script, const ScriptDocument &document);
    InputView buildGrid(Script &script, const ScriptDocument &document);
    QString path(const QString &file) const;
    void requireInputField(const QString &field) const;

    InputDataset &m_input;
    QString m_appFolder;
    DataTable m_fields{QStringLiteral("cds_ReportFields")};
};

// The control for a field-list row, bound to the input dataset's field and
// named table_name + field_name; its hint is the title until input_hint
// replaces it. Throws qv::Error when the name is not an identifier.
InputControlInfo MakeInputControl(const QString &input_type, const QString &table_name, const QString &input_value_list,
                                  const QString &title, const QString &field_name);

InputControlKind inputControlKind(const QString &inputType);

// Radio-group choices from input_value_list: only a list longer than 2
// characters gives any; each line longer than 2 characters gives one,
// "value|caption" (a second "|" ends the caption), a line without "|" a
// choice with an empty caption.
QList<RadioChoice> radioChoices(const QString &inputValueList);

} // namespace qv
