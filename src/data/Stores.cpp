#include "data/Stores.h"

#include <QDir>
#include <QFileInfo>
#include <QSet>

namespace qv {

const QString Stores::RegScriptsFile = QStringLiteral("reg_scripts.xml");
const QString Stores::ScriptsFile = QStringLiteral("scripts.xml");
const QString Stores::LogsFile = QStringLiteral("history.xml");

namespace {

FieldDef str(const char *name, int width) { return FieldDef::string(QString::fromLatin1(name), width); }
FieldDef memo(const char *name) { return FieldDef::memo(QString::fromLatin1(name)); }
FieldDef i4(const char *name) { return FieldDef::integer(QString::fromLatin1(name)); }
FieldDef dt(const char *name) { return FieldDef::dateTime(QString::fromLatin1(name)); }
FieldDef boolean(const char *name) { return FieldDef::boolean(QString::fromLatin1(name)); }

QStringList names(std::initializer_list<const char *> list)
{
    QStringList r;
    for (const char *n : list)
        r << QString::fromLatin1(n);
    return r;
}

} // namespace

Stores::Stores()
    : CDS_reg_scripts(QStringLiteral("CDS_reg_scripts")),
      CDS_scripts_data(QStringLiteral("CDS_scripts_data")),
      CDS_Logs(QStringLiteral("CDS_Logs"))
{
    defineRegScripts(CDS_reg_scripts);
    defineScriptsData(CDS_scripts_data);
    defineLogs(CDS_Logs);
}

void Stores::defineRegScripts(DataTable &t)
{
    t.setFields({
        str("id", 120),
        str("script_url", 255),
        str("script_name", 255),
        str("script_desc", 255),
        str("script_user", 15),
        str("script_password", PasswordWidth),
        str("script_lastupdate", 20),
        str("db_address", 20),
        str("db_port", 6),
        str("db_user", 15),
        str("db_password", PasswordWidth),
        str("db_name", 15),
        str("obtimize_script", 255),
        str("validate_tables", 255),
    });
    t.addIndex({QStringLiteral("CDS_reg_scriptsIndex1"), names({"id"}), true, true});
    t.setActiveIndex(QStringLiteral("CDS_reg_scriptsIndex1"));
}

void Stores::defineScriptsData(DataTable &t)
{
    t.setFields({
        str("id", 50),
        str("parent_id", 200),
        str("title", 255),
        str("lastupdate", 50),
        memo("sql"),
        str("ref_url", 255),
        memo("lookup_sql"),
        i4("record_count"),
        str("status", 200),
        str("data_status", 160),
        dt("status_date"),
        i4("schedual_type"),
        dt("event_valid_from"),
        dt("event_valid_to"),
        i4("event_1_day_loop"),
        str("event_2_day_of_week", 200),
        i4("event_2_week_loop"),
        str("event_3_task_type", 1),
        i4("event_3_day"),
        i4("event_3_day_of_week"),
        i4("event_3_week_quater"),
        str("event_3_months", 200),
        dt("event_4_date"),
        str("event_cron_string", 200),
        boolean("event_enable"),
        dt("event_next_run"),
        dt("event_last_run"),
        str("event_last_status", 200),
        dt("event_start_datetime"),
    });
    t.addIndex({QStringLiteral("CDS_scripts_dataIndex1"), names({"id"}), true, false});
    t.addIndex({QStringLiteral("CDS_scripts_dataIndex2"), names({"parent_id", "id"}), true, true});
    t.setActiveIndex(QStringLiteral("CDS_scripts_dataIndex2"));
}

void Stores::defineLogs(DataTable &t)
{
    t.setFields({
        str("id", 50),
        str("parent_id", 120), // the service's id, as wide as in reg_scripts.xml
        str("file_id", 200),
        dt("upload_date"),
        i4("rec_count"),
        str("file_status", 200),
        str("exe_time_usage", 30),
        str("submit_time_usage", 30),
    });
    t.addIndex({QStringLiteral("CDS_LogsIndex1"), names({"parent_id", "id"}), false, false});
    // One submission writes one row per upload address, all with the same
    // file_id, so this key orders the rows but is not enforced as unique.
    t.addIndex({QStringLiteral("CDS_LogsIndex2"), names({"parent_id", "id", "file_id"}), true, false});
    t.setIndexFieldNames(names({"id", "parent_id"}));
}

QString Stores::path(const QString &file) const
{
    return QDir(m_folder).filePath(file);
}

QHash<QString, int> Stores::loadOne(DataTable &t, const QString &file, void (*define)(DataTable &))
{
    QHash<QString, int> widened;
    const QString p = path(file);
    if (!QFileInfo::exists(p))
        return widened;
    t.loadFromFile(p);
    // The file's own field list rules, but a file from an older version may
    // lack a field or hold it narrower (passwords were 20 characters wide):
    // bring those up to what the program writes, so nothing is cut on edit.
    DataTable model;
    define(model);
    for (const FieldDef &f : model.fields()) {
        const int i = t.fieldIndex(f.name);
        if (i < 0) {
            t.addField(f);
            continue;
        }
        const FieldDef &have = t.fields().at(i);
        if ((have.kind == FieldKind::String || have.kind == FieldKind::WideString) && have.width > 0
            && have.width < f.width) {
            widened.insert(f.name, have.width);
            t.setFieldWidth(f.name, f.width);
        }
    }
    return widened;
}

void Stores::restoreCutServiceIds(int formerWidth)
{
    const QString parentId = QStringLiteral("parent_id");
    QStringList serviceIds;
    for (CDS_reg_scripts.first(); !CDS_reg_scripts.eof(); CDS_reg_scripts.next())
        serviceIds << CDS_reg_scripts.text(QStringLiteral("id"));
    CDS_reg_scripts.first();

    DataTable &history = CDS_Logs;
    QSet<QString> cut;
    for (history.first(); !history.eof(); history.next()) {
        const QString value = history.text(parentId);
        if (value.size() >= formerWidth && value.toUcs4().size() == formerWidth)
            cut.insert(value);
    }
    bool restored = false;
    for (const QString &value : std::as_const(cut)) {
        if (serviceIds.contains(value))
            continue; // a service's whole id
        QStringList longer;
        for (const QString &id : std::as_const(serviceIds))
            if (id.size() > value.size() && id.startsWith(value))
                longer << id;
        if (longer.size() != 1)
            continue; // no service, or several that the cut made alike
        history.setMasterRestriction({parentId}, {value});
        while (!history.isEmpty()) { // each edited row leaves the restriction
            history.first();
            history.edit();
            history.setValue(parentId, longer.first());
            history.post();
        }
        history.clearMasterRestriction();
        restored = true;
    }
    if (restored)
        history.mergeChangeLog(); // as if the file had held the whole ids
    history.first();
}

void Stores::load(const QString &appFolder)
{
    m_folder = appFolder;
    loadOne(CDS_reg_scripts, RegScriptsFile, &defineRegScripts);
    loadOne(CDS_scripts_data, ScriptsFile, &defineScriptsData);
    const auto widened = loadOne(CDS_Logs, LogsFile, &defineLogs);
    if (const auto it = widened.constFind(QStringLiteral("parent_id")); it != widened.constEnd())
        restoreCutServiceIds(*it);
}

void Stores::saveRegScripts(bool keepChangeLog)
{
    CDS_reg_scripts.saveToFile(path(RegScriptsFile), DataTable::Encoding::Utf8, keepChangeLog);
}

void Stores::saveScripts(bool keepChangeLog)
{
    CDS_scripts_data.saveToFile(path(ScriptsFile), DataTable::Encoding::Utf8, keepChangeLog);
}

void Stores::saveLogs(bool keepChangeLog)
{
    CDS_Logs.saveToFile(path(LogsFile), DataTable::Encoding::Utf8, keepChangeLog);
}

} // namespace qv
