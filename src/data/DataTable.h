#pragma once

#include <QDateTime>
#include <QList>
#include <QString>
#include <QStringList>
#include <QVariant>
#include <memory>
#include <vector>

class QIODevice;

namespace qv {

// Field kinds of the XML data-packet format, with their type names:
// string / string.uni (WIDTH), bin.hex SUBTYPE="Text" (memo), bin.hex (blob),
// i2, i4, i8, r8, boolean, dateTime, date, time.
enum class FieldKind {
    String,     // "string"
    WideString, // "string.uni"
    Memo,       // "bin.hex" + SUBTYPE="Text"
    Blob,       // "bin.hex" (SUBTYPE="Binary" or none)
    SmallInt,   // "i2"
    Integer,    // "i4"
    LargeInt,   // "i8"
    Float,      // "r8"
    Boolean,    // "boolean"
    DateTime,   // "dateTime"
    Date,       // "date"
    Time,       // "time"
};

struct FieldDef
{
    QString name;
    FieldKind kind = FieldKind::String;
    int width = 0; // strings only: the maximum number of characters
    bool required = false;

    static FieldDef string(const QString &name, int width) { return {name, FieldKind::String, width}; }
    static FieldDef memo(const QString &name) { return {name, FieldKind::Memo, 0}; }
    static FieldDef integer(const QString &name) { return {name, FieldKind::Integer, 0}; }
    static FieldDef boolean(const QString &name) { return {name, FieldKind::Boolean, 0}; }
    static FieldDef dateTime(const QString &name) { return {name, FieldKind::DateTime, 0}; }
};

struct IndexDef
{
    QString name;
    QStringList fields;
    bool primary = false;
    bool unique = false;
};

// The "never set" date-time (day 0 of the data-packet epoch).
QDateTime zeroDateTime();
bool isZeroDateTime(const QDateTime &value);

// An in-memory table in the manner of a client dataset: field definitions,
// rows, an active order, a cursor, edit states, a master restriction and a
// change log, loaded from and saved to XML data packets.
//
// Values are QVariant: QString for strings and memos, int for i2/i4,
// qint64 for i8, double for r8, bool, QDateTime, QDate, QTime, QByteArray
// for blobs. A null is an invalid QVariant.
class DataTable
{
public:
    enum class State { Browse, Edit, Insert };
    enum class Encoding {
        Utf8,  // <?xml ... encoding="UTF-8"?>, text as UTF-8
        Plain, // no encoding declared; values beyond ASCII as &#N; escapes (names, which
               // cannot be escaped, as UTF-8, the default of a file without a declaration)
    };

    explicit DataTable(const QString &name = QString());
    ~DataTable();
    DataTable(const DataTable &) = delete;
    DataTable &operator=(const DataTable &) = delete;

    QString name() const;

    // --- structure ---------------------------------------------------------
    // Replaces the field definitions and drops every row.
    void setFields(const QList<FieldDef> &fields);
    const QList<FieldDef> &fields() const;
    // Adds one field to the table as it is; existing rows get a null there.
    void addField(const FieldDef &field);
    // Changes the width of a string field (values already stored stay as they are).
    void setFieldWidth(const QString &name, int width);
    int fieldIndex(const QString &name) const; // -1 when absent (case-insensitive)
    bool hasField(const QString &name) const { return fieldIndex(name) >= 0; }
    const FieldDef &field(const QString &name) const; // throws qv::Error when absent

    void addIndex(const IndexDef &index);
    const QList<IndexDef> &indexes() const;
    // Rows are walked in the order of the active index; empty name = file order.
    void setActiveIndex(const QString &indexName);
    QString activeIndex() const;
    // An order by explicit fields (a temporary index), like IndexFieldNames.
    void setIndexFieldNames(const QStringList &fields);
    QStringList indexFieldNames() const; // empty unless setIndexFieldNames is in force

    // Table-level PARAMS attributes that the program does not interpret are
    // kept here and written back unchanged: those with plain (unprefixed)
    // names, the first of each name.
    QList<std::pair<QString, QString>> extraParams() const;

    // --- rows and cursor ---------------------------------------------------
    // Only the rows visible through the master restriction are counted and walked.
    int recordCount() const;
    bool isEmpty() const { return recordCount() == 0; }
    void first();
    void last();
    void next();
    void prior();
    bool eof() const;
    bool bof() const;
    int recNo() const; // 0-based position in the active order, -1 when empty
    void moveTo(int recNo);

    // Empty the table (rows and change log); fields and indexes stay.
    void emptyTable();

    // --- values of the current row ----------------------------------------
    QVariant value(const QString &field) const;
    QVariant value(int fieldIndex) const;
    bool isNull(const QString &field) const { return !value(field).isValid(); }
    // Null gives "". Date-times as "yyyy-MM-dd hh:mm:ss", booleans True/False.
    QString text(const QString &field) const;
    // Only in Edit or Insert state. Strings longer than WIDTH (in characters)
    // are cut to it, except in fields of an index (keys), which post()
    // refuses instead. A value that does not fit the field's kind throws.
    void setValue(const QString &field, const QVariant &value);
    void setNull(const QString &field) { setValue(field, QVariant()); }

    // --- editing -------------------------------------------------------------
    State state() const;
    void append(); // Insert state; the new row joins the table on post()
    void edit();
    // Throws qv::Error on a unique-key violation or a key longer than its
    // field; the row stays in edit.
    void post();
    // Moving the cursor, locating or saving while editing posts the row first.
    void cancel();
    // Deletes the current row; the next row becomes current. Deleting the last
    // row leaves the cursor on the new last row with eof() true, so
    // "first(); while (!eof()) remove();" empties the visible rows.
    void remove();

    // First row in the active order whose fields equal the values (exact,
    // case-sensitive text comparison for strings; values are never cut to the
    // field's width). Moves the cursor when found.
    bool locate(const QStringList &fields, const QVariantList &values);

    // Master/detail: only rows whose fields equal the values are visible.
    void setMasterRestriction(const QStringList &fields, const QVariantList &values);
    void clearMasterRestriction();
    bool hasMasterRestriction() const;

    // --- change log ---------------------------------------------------------
    bool hasPendingChanges() const;
    void mergeChangeLog(); // fold pending changes into plain rows

    // --- files ----------------------------------------------------------------
    // Replaces fields, indexes (kept when the file has none) and rows with the
    // file's. A malformed file throws qv::Error naming it; the table is then
    // unchanged.
    void loadFromFile(const QString &path);
    void load(QIODevice &device, const QString &nameForErrors);

    // Writes the whole table. With keepChangeLog the pending changes are
    // written as RowState rows with a CHANGE_LOG param; otherwise the change
    // log is merged first. The file is written to a temporary file in the
    // same folder, flushed and renamed over the old one. A field name that
    // cannot be an XML attribute name throws before anything is written.
    // Characters XML 1.0 cannot carry (control characters other than TAB, CR
    // and LF, U+FFFE, U+FFFF) are left out of the values written.
    void saveToFile(const QString &path, Encoding encoding = Encoding::Utf8, bool keepChangeLog = false);
    void save(QIODevice &device, Encoding encoding = Encoding::Utf8, bool keepChangeLog = false) const;

    // --- work beside the cursor -------------------------------------------------
    // Keeps the cursor, the order and the master restriction as they are
    // while a typed store looks rows up or changes them, and puts them back
    // when it goes (the current row by identity; the first row when it is
    // gone). A row left in edit is posted first, as a cursor move would.
    class CursorKeeper
    {
    public:
        explicit CursorKeeper(DataTable &table);
        ~CursorKeeper();
        CursorKeeper(const CursorKeeper &) = delete;
        CursorKeeper &operator=(const CursorKeeper &) = delete;

    private:
        struct Saved;
        DataTable &m_table;
        std::unique_ptr<Saved> m_saved;
    };

    // A copy of every row and of the change log, to put back when a group of
    // changes fails half-way. Cursor, order and restriction are not part of it.
    class Snapshot
    {
    public:
        Snapshot();
        ~Snapshot();
        Snapshot(Snapshot &&) noexcept;
        Snapshot &operator=(Snapshot &&) noexcept;

    private:
        friend class DataTable;
        struct Data;
        std::unique_ptr<Data> d;
    };
    Snapshot snapshot() const;
    // Puts the rows back; an edit in progress is dropped and the cursor stays
    // on its row when that row is still there.
    void restore(const Snapshot &snapshot);

    // An empty table with the other's name, fields, indexes and order: what
    // a file is loaded into beside the table it will replace.
    void defineLike(const DataTable &other);
    // Exchanges everything, rows, definition, cursor and change log, with
    // the other table.
    void swap(DataTable &other) noexcept;

    // Tests only: rows are normally read by a fast scanner with
    // QXmlStreamReader as the fallback; off reads everything with the latter.
    static void setFastRowReadingForTests(bool on);

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qv
