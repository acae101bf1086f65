#pragma once

#include "data/DataTable.h"
#include "data/HistoryStore.h"
#include "data/ScriptStore.h"
#include "data/ServiceStore.h"

#include <QHash>
#include <QString>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>

namespace qv {

// The three tables the program remembers everything in, each mirrored in one
// file of the application folder: registered services, their scripts with
// schedules, and the upload history.
//
// Reach them through the typed stores: services(), scripts(), history(),
// which look rows up by key and never move a cursor; change several rows
// and save once with changeTogether().
class Stores
{
public:
    enum class File { Services, Scripts, History };

    // Width of script_password and db_password: the protected form of a
    // password is far longer than the 20 characters older files allowed.
    static constexpr int PasswordWidth = 1024;

    static const QString RegScriptsFile; // "reg_scripts.xml"
    static const QString ScriptsFile;    // "scripts.xml"
    static const QString LogsFile;       // "history.xml"

    Stores();
    ~Stores();
    Stores(const Stores &) = delete;
    Stores &operator=(const Stores &) = delete;

    ServiceStore &services() { return m_services; }
    ScriptStore &scripts() { return m_scripts; }
    HistoryStore &history() { return m_history; }
    const ServiceStore &services() const { return m_services; }
    const ScriptStore &scripts() const { return m_scripts; }
    const HistoryStore &history() const { return m_history; }

    // Runs `changes` (which change rows of the named stores), then saves each
    // named file once. When the changes or a save throw, every named store
    // gets back the rows it had before, in memory and in the files already
    // saved (a file the group created is taken away), and the exception goes
    // on.
    void changeTogether(std::initializer_list<File> files, const std::function<void()> &changes,
                        bool keepChangeLog = false);

    // The raw tables, for the code that still walks them with their shared
    // cursor; new code uses the typed stores above.
    DataTable servicesTable;
    DataTable scriptsTable;
    DataTable historyTable;

    // Loads reg_scripts.xml, scripts.xml and history.xml, in that order, from
    // the application folder. A missing file leaves its table empty with its
    // fields; nothing is created. A file that cannot be read throws qv::Error
    // naming it and stops the load there.
    void load(const QString &appFolder);
    // load() in two halves, for a caller with work of its own meanwhile:
    // beginLoad() reads the services and scripts (and throws as load()
    // does for them) while the history is read on another thread;
    // finishLoad() waits for it and puts it in place (and throws naming
    // history.xml when it cannot be read). Until then the history table
    // holds what it held before.
    void beginLoad(const QString &appFolder);
    void finishLoad();
    QString folder() const { return m_folder; }
    void setFolder(const QString &appFolder) { m_folder = appFolder; }

    // Each writes its whole table. Without keepChangeLog pending changes are
    // merged first; the connection dialog's saves keep them.
    void saveRegScripts(bool keepChangeLog = false);
    void saveScripts(bool keepChangeLog = false);
    void saveLogs(bool keepChangeLog = false);

    // The definitions the tables start with (fields, indexes, active order).
    static void defineRegScripts(DataTable &t);
    static void defineScriptsData(DataTable &t);
    static void defineLogs(DataTable &t);

private:
    QString path(const QString &file) const;
    // Returns the fields it widened, with the width the file gave them;
    // nothing, and the table untouched, when there is no such file.
    std::optional<QHash<QString, int>> loadOne(DataTable &t, const QString &file, void (*define)(DataTable &));
    // History files of older versions held parent_id narrower than a service
    // id and cut longer ids to that width. A cut id that begins exactly one
    // registered service's id (and is no service's whole id) gets that id
    // back; one that several services share cannot be told apart and stays.
    void restoreCutServiceIds(int formerWidth);

    DataTable &table(File file);
    static const QString &fileName(File file);
    void save(File file, bool keepChangeLog);

    struct PendingHistory;
    std::unique_ptr<PendingHistory> m_pendingHistory; // between beginLoad() and finishLoad()
    QString m_folder;
    ServiceStore m_services{servicesTable, *this};
    ScriptStore m_scripts{scriptsTable, *this};
    HistoryStore m_history{historyTable, *this};
};

} // namespace qv
