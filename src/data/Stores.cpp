#include "data/Stores.h"

#include "data/StoreColumns.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <QSet>
#include <algorithm>
#include <future>

namespace qv {

const QString Stores::RegScriptsFile = QStringLiteral("reg_scripts.xml");
const QString Stores::ScriptsFile = QStringLiteral("scripts.xml");
const QString Stores::LogsFile = QStringLiteral("history.xml");

namespace {

FieldDef str(const QString &name, int width)
{
    return FieldDef::string(name, width);
}
FieldDef memo(const QString &name)
{
    return FieldDef::memo(name);
}
FieldDef i4(const QString &name)
{
    return FieldDef::integer(name);
}
FieldDef dt(const QString &name)
{
    return FieldDef::dateTime(name);
}
FieldDef boolean(const QString &name)
{
    return FieldDef::boolean(name);
}

} // namespace

Stores::Stores()
    : servicesTable(QStringLiteral("CDS_reg_scripts")),
      scriptsTable(QStringLiteral("CDS_scripts_data")),
      historyTable(QStringLiteral("CDS_Logs"))
{
    defineRegScripts(servicesTable);
    defineScriptsData(scriptsTable);
    defineLogs(historyTable);
}

void Stores::defineRegScripts(DataTable &t)
{
    t.setFields({
        str(ServiceColumn::Id, 120),
        str(ServiceColumn::Url, 255),
        str(ServiceColumn::Name, 255),
        str(ServiceColumn::Description, 255),
        str(ServiceColumn::User, 15),
        str(ServiceColumn::Password, PasswordWidth),
        str(ServiceColumn::LastUpdate, 20),
        str(ServiceColumn::DbAddress, 20),
        str(ServiceColumn::DbPort, 6),
        str(ServiceColumn::DbUser, 15),
        str(ServiceColumn::DbPassword, PasswordWidth),
        str(ServiceColumn::DbName, 15),
        str(ServiceColumn::UploadUrls, 255),
        str(ServiceColumn::Provider, 255),
    });
    t.addIndex({QStringLiteral("CDS_reg_scriptsIndex1"), {ServiceColumn::Id}, true, true});
    t.setActiveIndex(QStringLiteral("CDS_reg_scriptsIndex1"));
}

void Stores::defineScriptsData(DataTable &t)
{
    t.setFields({
        str(ScriptColumn::Id, 50),      str(ScriptColumn::ServiceId, 200),
        str(ScriptColumn::Title, 255),  str(ScriptColumn::LastUpdate, 50),
        memo(ScriptColumn::Sql),        str(ScriptColumn::RefUrl, 255),
        memo(ScriptColumn::LookupSql),  i4(ScriptColumn::RecordCount),
        str(ScriptColumn::Status, 200), str(ScriptColumn::DataStatus, 160),
        dt(ScriptColumn::StatusDate),   i4(ScriptColumn::ScheduleType),
        dt(ScriptColumn::ValidFrom),    dt(ScriptColumn::ValidTo),
        i4(ScriptColumn::DailyEvery),   str(ScriptColumn::WeeklyDays, 200),
        i4(ScriptColumn::WeeklyEvery),  str(ScriptColumn::MonthlyTaskType, 1),
        i4(ScriptColumn::MonthlyDay),   i4(ScriptColumn::MonthlyDayOfWeek),
        i4(ScriptColumn::MonthlyWeek),  str(ScriptColumn::MonthlyMonths, 200),
        dt(ScriptColumn::OnceAt),       str(ScriptColumn::CronString, 200),
        boolean(ScriptColumn::Enabled), dt(ScriptColumn::NextRun),
        dt(ScriptColumn::LastRun),      str(ScriptColumn::LastStatus, 200),
        dt(ScriptColumn::StartAt),
    });
    t.addIndex({QStringLiteral("CDS_scripts_dataIndex1"), {ScriptColumn::Id}, true, false});
    t.addIndex({QStringLiteral("CDS_scripts_dataIndex2"), {ScriptColumn::ServiceId, ScriptColumn::Id}, true, true});
    t.setActiveIndex(QStringLiteral("CDS_scripts_dataIndex2"));
}

void Stores::defineLogs(DataTable &t)
{
    t.setFields({
        str(HistoryColumn::ScriptId, 50),
        str(HistoryColumn::ServiceId, 120), // the service's id, as wide as in reg_scripts.xml
        str(HistoryColumn::FileId, 200),
        dt(HistoryColumn::UploadDate),
        i4(HistoryColumn::RecordCount),
        str(HistoryColumn::FileStatus, 200),
        str(HistoryColumn::RunTime, 30),
        str(HistoryColumn::SubmitTime, 30),
    });
    t.addIndex({QStringLiteral("CDS_LogsIndex1"), {HistoryColumn::ServiceId, HistoryColumn::ScriptId}, false, false});
    // One submission writes one row per upload address, all with the same
    // file_id, so this key orders the rows but is not enforced as unique.
    t.addIndex({QStringLiteral("CDS_LogsIndex2"),
                {HistoryColumn::ServiceId, HistoryColumn::ScriptId, HistoryColumn::FileId},
                true,
                false});
    t.setIndexFieldNames({HistoryColumn::ScriptId, HistoryColumn::ServiceId});
}

QString Stores::path(const QString &file) const
{
    return QDir(m_folder).filePath(file);
}

std::optional<QHash<QString, int>> Stores::loadOne(DataTable &t, const QString &file, void (*define)(DataTable &))
{
    QHash<QString, int> widened;
    const QString p = path(file);
    if (!QFileInfo::exists(p))
        return std::nullopt;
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
    const QString &parentId = HistoryColumn::ServiceId;
    QStringList serviceIds;
    for (servicesTable.first(); !servicesTable.eof(); servicesTable.next())
        serviceIds << servicesTable.text(ServiceColumn::Id);
    servicesTable.first();

    DataTable &history = historyTable;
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

struct Stores::PendingHistory
{
    DataTable staged;
    // Declared after the table it fills: it goes first, waiting for the thread.
    std::future<std::optional<QHash<QString, int>>> result;
};

Stores::~Stores()
{
    m_pendingHistory.reset(); // the thread reads the folder name
}

void Stores::load(const QString &appFolder)
{
    beginLoad(appFolder);
    finishLoad();
}

void Stores::beginLoad(const QString &appFolder)
{
    m_folder = appFolder;
    // The history, the largest file and the one the others never need, is
    // read on a thread of its own into a table beside the real one while
    // the services and scripts are read here. It takes the real table's
    // place only once both of those have loaded, so a failure stops the
    // load where it always did and leaves the history as it was.
    m_pendingHistory = std::make_unique<PendingHistory>();
    PendingHistory &pending = *m_pendingHistory;
    pending.staged.defineLike(historyTable);
    pending.result = std::async(std::launch::async,
                                [this, &pending] { return loadOne(pending.staged, LogsFile, &defineLogs); });
    try {
        loadOne(servicesTable, RegScriptsFile, &defineRegScripts);
        loadOne(scriptsTable, ScriptsFile, &defineScriptsData);
    } catch (...) {
        m_pendingHistory.reset(); // waits for the thread
        throw;
    }
}

void Stores::finishLoad()
{
    if (!m_pendingHistory)
        return;
    const std::unique_ptr<PendingHistory> pending = std::move(m_pendingHistory);
    const auto widened = pending->result.get();
    if (!widened)
        return; // no history file: the table stays as it is
    historyTable.swap(pending->staged);
    if (const auto it = widened->constFind(HistoryColumn::ServiceId); it != widened->constEnd())
        restoreCutServiceIds(*it);
}

DataTable &Stores::table(File file)
{
    switch (file) {
    case File::Services: return servicesTable;
    case File::Scripts: return scriptsTable;
    case File::History: return historyTable;
    }
    return historyTable;
}

const QString &Stores::fileName(File file)
{
    switch (file) {
    case File::Services: return RegScriptsFile;
    case File::Scripts: return ScriptsFile;
    case File::History: return LogsFile;
    }
    return LogsFile;
}

void Stores::save(File file, bool keepChangeLog)
{
    switch (file) {
    case File::Services: saveRegScripts(keepChangeLog); return;
    case File::Scripts: saveScripts(keepChangeLog); return;
    case File::History: saveLogs(keepChangeLog); return;
    }
}

void Stores::changeTogether(std::initializer_list<File> files, const std::function<void()> &changes, bool keepChangeLog)
{
    std::vector<std::pair<File, DataTable::Snapshot>> before;
    std::vector<File> absent; // files the group would create
    for (File f : files) {
        before.emplace_back(f, table(f).snapshot());
        if (!QFileInfo::exists(path(fileName(f))))
            absent.push_back(f);
    }
    std::vector<File> saved;
    try {
        changes();
        for (File f : files) {
            save(f, keepChangeLog);
            saved.push_back(f);
        }
    } catch (...) {
        for (auto &[f, snapshot] : before)
            table(f).restore(snapshot);
        // A file already written holds the changes: write the old rows back,
        // or take away a file that was not there before.
        for (File f : saved) {
            try {
                if (std::find(absent.begin(), absent.end(), f) != absent.end())
                    QFile::remove(path(fileName(f)));
                else
                    save(f, keepChangeLog);
            } catch (...) {}
        }
        throw;
    }
}

void Stores::saveRegScripts(bool keepChangeLog)
{
    servicesTable.saveToFile(path(RegScriptsFile), DataTable::Encoding::Utf8, keepChangeLog);
}

void Stores::saveScripts(bool keepChangeLog)
{
    scriptsTable.saveToFile(path(ScriptsFile), DataTable::Encoding::Utf8, keepChangeLog);
}

void Stores::saveLogs(bool keepChangeLog)
{
    historyTable.saveToFile(path(LogsFile), DataTable::Encoding::Utf8, keepChangeLog);
}

} // namespace qv
