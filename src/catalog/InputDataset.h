#pragma once

#include "data/DataTable.h"

#include <QObject>
#include <QString>
#include <functional>

namespace qv {

class CatalogTree;
class Script;

// The rows staff type in for an input script ("cds"). Its fields come from
// the script's field list; its rows live in Data/data_<table>.xml, shared by
// every script whose field list names that table.
//
// Views edit the rows through edit()/append()/setValue()/post()/cancel() so
// the dataset knows whether a pending row holds changes.
class InputDataset : public QObject
{
    Q_OBJECT
public:
    static const QString TemplateFile; // "tmp_template.xml", in the application folder

    // Replaces the report parameters (":name") in a default value; the
    // program core hands in its report parameters' substitution.
    using ParamSubstitution = std::function<QString(const QString &value)>;

    InputDataset(ParamSubstitution applyParams, const QString &appFolder, QObject *parent = nullptr);

    DataTable &cds() { return m_cds; }
    const DataTable &cds() const { return m_cds; }
    bool isOpen() const { return m_open; }
    // The table the rows belong to (the last field-list row's table_name).
    QString tableName() const { return m_tableName; }

    // The script whose view the rows were built for. With a catalog attached
    // the owner is held by its service id and script id and looked up each
    // time: nullptr once the script is gone (a synchronisation or a service
    // removal freed its record). Without a catalog (the dataset used on its
    // own) the caller keeps the record alive.
    void setCatalog(const CatalogTree *catalog) { m_catalog = catalog; }
    Script *ownerScript() const;
    QString appFolder() const { return m_appFolder; }

    // appFolder + "Data/data_" + table + ".xml". Throws qv::Error for a table
    // name that is not a plain file name.
    QString dataFilePath(const QString &table) const;

    // Builds the dataset for an input script from its field list, walked in
    // its current order (field_name, field_type, table_name per row). Pending
    // input of the script shown before is saved first. The rows come from the
    // table's data file, or else from tmp_template.xml; either brings its own
    // fields. A bad column type or table name stops the rebuild with
    // qv::Error and leaves the dataset closed.
    void rebuild(DataTable &fieldList, Script *owner);
    void close();

    // --- editing --------------------------------------------------------------
    bool isEditing() const { return m_open && m_cds.state() != DataTable::State::Browse; }
    void edit();
    void append();
    // A value that does not fit its field (too long, not a number, a bad
    // date) is refused with qv::Error giving the reason; the row keeps what
    // it held.
    void setValue(const QString &field, const QVariant &value);
    // The same for typed text (see inputValueFromText).
    void setText(const QString &field, const QString &text);
    // Fills the owner's defaults and report parameters into the row, posts
    // it and writes the data file. A failure leaves the row in edit state
    // (a failed write keeps the posted rows in memory). When the owner
    // script is gone the row is refused: it is dropped, the dataset closed,
    // and qv::Error names the script.
    void post();
    void cancel();
    // Deletes the current row (a row being appended is dropped instead) and
    // writes the data file, so the row does not come back on the next showing.
    void removeCurrent();

    // When a row is pending: a changed row is posted, an unchanged one is
    // cancelled, and the data file is written. Nothing happens otherwise.
    void savePendingInput();

    // Writes the whole dataset, change log merged, in the plain packet
    // variant (characters beyond ASCII as character references).
    void writeDataFile();

Q_SIGNALS:
    // True exactly while a row is in edit or insert state (the save command follows it).
    void editingChanged(bool editing);

private:
    void setOwner(Script *owner);
    void applyDefaults(const Script *owner);
    [[noreturn]] void refuseRowOfRemovedScript();
    void loadPacket(const QString &path);
    void notify();

    ParamSubstitution m_applyParams;
    QString m_appFolder;
    DataTable m_cds{QStringLiteral("cds")};
    bool m_open = false;
    bool m_modified = false;
    bool m_lastEditing = false;
    QString m_tableName;
    const CatalogTree *m_catalog = nullptr;
    // With a catalog, m_owner only tells whether the record found by key is
    // still the one the rows were built for; it is never dereferenced then.
    Script *m_owner = nullptr;
    QString m_ownerServiceId;
    bool m_ownerInCatalog = false;
    QString m_ownerId;
    QString m_ownerTitle;
};

// Reads a data-packet file that may carry blank lines before its XML
// declaration (as the template sections of script documents do).
void loadPacketFile(DataTable &table, const QString &path);

} // namespace qv
