/*
 * Gives the input tests a complete small application in a temporary folder: a profile, a clock set
 * by hand, report parameters, the input dataset and the template handler, wired together as
 * members. It also turns lists of field rows into script documents. A test builds a document,
 * shows it through templates, edits through input and looks at the files with the path helpers.
 */
#pragma once

#include "catalog/InputDataset.h"
#include "catalog/ScriptTemplates.h"
#include "data/DataTable.h"
#include "data/Records.h"
#include "run/ReportParams.h"
#include "util/Clock.h"

#include <QBuffer>
#include <QDir>
#include <QFile>
#include <QTemporaryDir>

// One field-list row of an input script.
struct FieldRowDef
{
    // These four have no default and come first, so a row can be written as {"opd", "note",
    // "varchar(40)", "Note"} and the rest left out. The order of the members is the order of the
    // values in such a list.
    QString table, name, type, title;
    QString defaultValue = {};
    QString inputType = QStringLiteral("Text");
    bool show = true;
    int nodeType = 1;
    QString hint = {};
    QString valueList = {};
};

// An application folder with the input dataset and template handling, and
// a way to write script documents with a field list.
struct InputFixture
{
    // By now the members below are complete, so the parameters can read the profile and the clock.
    InputFixture()
    {
        profile.hoscode = QStringLiteral("10669");
        params.buildYearList();
    }

    QString app() const { return dir.path(); }
    QString file(const QString &relative) const { return QDir(dir.path()).filePath(relative); }
    bool exists(const QString &relative) const { return QFile::exists(file(relative)); }
    // Gives empty bytes for a file that cannot be opened, which looks the same as an empty file;
    // use exists() to tell the two apart.
    QByteArray read(const QString &relative) const
    {
        QFile f(file(relative));
        return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
    }

    // A field list as a data packet, as a service would put it in a document.
    static QString fieldListPacket(const QList<FieldRowDef> &rows)
    {
        qv::DataTable t;
        t.setFields(
            {qv::FieldDef::string(QStringLiteral("id"), 200), qv::FieldDef::string(QStringLiteral("table_name"), 200),
             qv::FieldDef::string(QStringLiteral("title"), 255), qv::FieldDef::string(QStringLiteral("field_name"), 60),
             qv::FieldDef::string(QStringLiteral("field_type"), 20),
             qv::FieldDef::string(QStringLiteral("field_default_value"), 20),
             qv::FieldDef::string(QStringLiteral("input_type"), 120),
             qv::FieldDef::memo(QStringLiteral("input_value_list")),
             qv::FieldDef::string(QStringLiteral("input_hint"), 255),
             qv::FieldDef::boolean(QStringLiteral("showinput")), qv::FieldDef::integer(QStringLiteral("node_type"))});
        // Ids count from 1 in list order and are stored as text, as the id column is a string
        // field.
        int id = 0;
        for (const FieldRowDef &r : rows) {
            t.append();
            t.setValue(QStringLiteral("id"), QString::number(++id));
            t.setValue(QStringLiteral("table_name"), r.table);
            t.setValue(QStringLiteral("title"), r.title);
            t.setValue(QStringLiteral("field_name"), r.name);
            t.setValue(QStringLiteral("field_type"), r.type);
            // An empty default, value list or hint is not set at all, so the column stays null in
            // the packet instead of holding an empty text.
            if (!r.defaultValue.isEmpty())
                t.setValue(QStringLiteral("field_default_value"), r.defaultValue);
            t.setValue(QStringLiteral("input_type"), r.inputType);
            if (!r.valueList.isEmpty())
                t.setValue(QStringLiteral("input_value_list"), r.valueList);
            if (!r.hint.isEmpty())
                t.setValue(QStringLiteral("input_hint"), r.hint);
            t.setValue(QStringLiteral("showinput"), r.show);
            t.setValue(QStringLiteral("node_type"), r.nodeType);
            t.post();
        }
        QByteArray bytes;
        QBuffer buffer(&bytes);
        buffer.open(QIODevice::WriteOnly);
        // The encoding must be UTF-8, because the next line decodes the bytes as UTF-8 to place
        // the packet inside the document text.
        t.save(buffer, qv::DataTable::Encoding::Utf8);
        return QString::fromUtf8(bytes);
    }

    // An input script document: options, the field list and the other sections.
    static QString document(const QString &options, const QList<FieldRowDef> &rows, const QString &extra = QString())
    {
        // A section opens and closes with the same marker, so both spellings of a marker have to
        // stay identical. The extra part comes last and brings its own markers.
        return QStringLiteral("#SQL_OPTIONS#\n") + options + QStringLiteral("\n#SQL_OPTIONS#\n#DATA_STUCTURE#\n")
            + fieldListPacket(rows) + QStringLiteral("\n#DATA_STUCTURE#\n") + extra;
    }

    // The order of these members matters, as they are created from top to bottom: the folder
    // before the paths taken from it, the profile and the clock before params, params before
    // input, and input before templates. They are destroyed in reverse, so nothing outlives what
    // it refers to.
    QTemporaryDir dir;
    qv::ManualClock clock;
    qv::HospitalProfile profile;
    // The profile is fetched through a function, so a test that changes it later is not left with
    // the parameters of the old one.
    qv::ReportParams params{[this] { return profile; }, clock};
    // Gives the dataset its way to resolve a default such as ":hoscode", which becomes the 10669
    // of the profile.
    qv::InputDataset input{[this](const QString &v) { return params.paramValue(v); }, dir.path()};
    qv::ScriptTemplates templates{input, dir.path()};
};
