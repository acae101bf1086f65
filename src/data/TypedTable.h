#pragma once

#include "data/DataTable.h"
#include "util/Error.h"

#include <QStringList>
#include <QVariant>
#include <functional>
#include <optional>
#include <vector>

namespace qv {

// How one member of a typed row maps to one column of a DataTable.
template<class Row>
struct ColumnBinding
{
    const QString *name;
    std::function<QVariant(const Row &)> get;         // invalid: null
    std::function<void(Row &, const QVariant &)> set; // from DataTable::value()
};

namespace column {

// Reaches a member of a row (member(&Row::title)) or of a struct inside it
// (member(&Row::schedule, &ScheduleRow::event_enable)).
template<class Row, class T>
struct Member
{
    T Row::*m;
    T &operator()(Row &r) const { return r.*m; }
    const T &operator()(const Row &r) const { return r.*m; }
};

template<class Row, class Inner, class T>
struct NestedMember
{
    Inner Row::*outer;
    T Inner::*inner;
    T &operator()(Row &r) const { return (r.*outer).*inner; }
    const T &operator()(const Row &r) const { return (r.*outer).*inner; }
};

template<class Row, class T>
Member<Row, T> member(T Row::*m)
{
    return {m};
}

template<class Row, class Inner, class T>
NestedMember<Row, Inner, T> member(Inner Row::*outer, T Inner::*inner)
{
    return {outer, inner};
}

// A null QString is a null cell; "" reads back as a non-null empty string.
template<class Row, class Access>
ColumnBinding<Row> text(const QString &name, Access access)
{
    return {&name,
            [access](const Row &r) {
                const QString &s = access(r);
                return s.isNull() ? QVariant() : QVariant(s);
            },
            [access](Row &r, const QVariant &v) {
                QString s = v.isValid() ? v.toString() : QString();
                if (v.isValid() && s.isNull())
                    s = QStringLiteral("");
                access(r) = s;
            }};
}

template<class Row, class Access>
ColumnBinding<Row> optionalInt(const QString &name, Access access)
{
    return {&name,
            [access](const Row &r) {
                const std::optional<int> &i = access(r);
                return i ? QVariant(*i) : QVariant();
            },
            [access](Row &r, const QVariant &v) {
                access(r) = v.isValid() ? std::optional<int>(v.toInt()) : std::nullopt;
            }};
}

// An invalid QDateTime is a null cell.
template<class Row, class Access>
ColumnBinding<Row> dateTime(const QString &name, Access access)
{
    return {&name,
            [access](const Row &r) {
                const QDateTime &d = access(r);
                return d.isValid() ? QVariant(d) : QVariant();
            },
            [access](Row &r, const QVariant &v) { access(r) = v.isValid() ? v.toDateTime() : QDateTime(); }};
}

// Schedule columns: a null cell reads as the zero date-time, 0 or false.
template<class Row, class Access>
ColumnBinding<Row> dateTimeOrZero(const QString &name, Access access)
{
    return {&name,
            [access](const Row &r) {
                const QDateTime &d = access(r);
                return d.isValid() ? QVariant(d) : QVariant();
            },
            [access](Row &r, const QVariant &v) { access(r) = v.isValid() ? v.toDateTime() : zeroDateTime(); }};
}

template<class Row, class Access>
ColumnBinding<Row> intOrZero(const QString &name, Access access)
{
    return {&name, [access](const Row &r) { return QVariant(int(access(r))); },
            [access](Row &r, const QVariant &v) { access(r) = v.toInt(); }};
}

template<class Row, class Access>
ColumnBinding<Row> boolOrFalse(const QString &name, Access access)
{
    return {&name, [access](const Row &r) { return QVariant(bool(access(r))); },
            [access](Row &r, const QVariant &v) { access(r) = v.toBool(); }};
}

} // namespace column

// Rows in and out of one DataTable by key, for the typed stores. Every
// operation keeps the table's cursor, order and master restriction as it
// found them (DataTable::CursorKeeper), so code that still walks the raw
// table is not disturbed. Keys are never cut: a key longer than its field is
// refused. Failures throw qv::Error with ErrorKind::Data.
//
// Writing a row sets only the columns whose value differs from what the
// table holds (for a new row: from a row of nulls), so a cell nobody changed
// keeps its exact form in the file (a null stays a null).
template<class Row>
class TypedTable
{
public:
    TypedTable(DataTable &table, std::vector<ColumnBinding<Row>> columns, QStringList keyFields,
               std::function<QVariantList(const Row &)> keyOf)
        : m_table(table), m_columns(std::move(columns)), m_keyFields(std::move(keyFields)), m_keyOf(std::move(keyOf))
    {}

    DataTable &table() const { return m_table; }

    // The row the raw table's cursor (or edit) is on, for code that still
    // walks the raw table.
    Row current() const { return read(); }

    std::optional<Row> find(const QVariantList &key) const
    {
        if (!keyFits(key))
            return std::nullopt; // no stored key is longer than its field
        DataTable::CursorKeeper keep(m_table);
        m_table.clearMasterRestriction();
        if (!m_table.locate(m_keyFields, key))
            return std::nullopt;
        return read();
    }

    // Rows whose fields equal the values (all rows when fields is empty), in
    // the table's own order.
    std::vector<Row> rowsWhere(const QStringList &fields, const QVariantList &values) const
    {
        DataTable::CursorKeeper keep(m_table);
        if (fields.isEmpty())
            m_table.clearMasterRestriction();
        else
            m_table.setMasterRestriction(fields, values);
        std::vector<Row> out;
        out.reserve(size_t(m_table.recordCount()));
        const std::vector<int> at = fieldIndexes();
        for (m_table.first(); !m_table.eof(); m_table.next())
            out.push_back(read(at));
        return out;
    }

    void insert(const Row &row)
    {
        requireKeyFits(m_keyOf(row));
        DataTable::CursorKeeper keep(m_table);
        try {
            m_table.append();
            write(row, nullRow());
            m_table.post();
        } catch (const Error &e) {
            m_table.cancel();
            throw Error(e.message(), e.typeName(), ErrorKind::Data);
        }
    }

    void update(const Row &row)
    {
        const QVariantList key = m_keyOf(row);
        requireKeyFits(key);
        DataTable::CursorKeeper keep(m_table);
        m_table.clearMasterRestriction();
        if (!m_table.locate(m_keyFields, key))
            throw Error(QStringLiteral("%1: no row with the key %2").arg(m_table.name(), keyText(key)),
                        QStringLiteral("EQuorvalindexError"), ErrorKind::Data);
        try {
            const Row stored = read();
            m_table.edit();
            write(row, stored);
            m_table.post();
        } catch (const Error &e) {
            m_table.cancel();
            throw Error(e.message(), e.typeName(), ErrorKind::Data);
        }
    }

    // Removes the rows whose fields equal the values; returns how many.
    int removeWhere(const QStringList &fields, const QVariantList &values)
    {
        DataTable::CursorKeeper keep(m_table);
        if (fields.isEmpty())
            m_table.clearMasterRestriction();
        else
            m_table.setMasterRestriction(fields, values);
        int removed = 0;
        while (!m_table.isEmpty()) {
            m_table.first();
            m_table.remove();
            ++removed;
        }
        return removed;
    }

    void requireKeyFits(const QVariantList &key) const
    {
        if (!keyFits(key))
            throw Error(QStringLiteral("%1: the key %2 is longer than its field").arg(m_table.name(), keyText(key)),
                        QStringLiteral("EQuorvalindexError"), ErrorKind::Data);
    }

private:
    bool keyFits(const QVariantList &key) const
    {
        for (int i = 0; i < m_keyFields.size() && i < key.size(); ++i) {
            const FieldDef &f = m_table.field(m_keyFields[i]);
            if (f.width > 0 && key[i].toString().toUcs4().size() > f.width)
                return false;
        }
        return true;
    }

    static QString keyText(const QVariantList &key)
    {
        QStringList parts;
        for (const QVariant &v : key)
            parts << QLatin1Char('"') + v.toString() + QLatin1Char('"');
        return parts.join(QLatin1Char('/'));
    }

    std::vector<int> fieldIndexes() const
    {
        std::vector<int> at;
        for (const ColumnBinding<Row> &c : m_columns)
            at.push_back(m_table.fieldIndex(*c.name));
        return at;
    }

    Row read() const { return read(fieldIndexes()); }

    // A column the file lacks reads as null.
    Row read(const std::vector<int> &at) const
    {
        Row r;
        for (size_t i = 0; i < m_columns.size(); ++i)
            m_columns[i].set(r, at[i] >= 0 ? m_table.value(at[i]) : QVariant());
        return r;
    }

    Row nullRow() const
    {
        Row r;
        for (const ColumnBinding<Row> &c : m_columns)
            c.set(r, QVariant());
        return r;
    }

    void write(const Row &row, const Row &stored)
    {
        for (const ColumnBinding<Row> &c : m_columns) {
            const QVariant now = c.get(row);
            const QVariant before = c.get(stored);
            const bool same = now.isValid() == before.isValid() && (!now.isValid() || now == before);
            if (!same)
                m_table.setValue(*c.name, now);
        }
    }

    DataTable &m_table;
    std::vector<ColumnBinding<Row>> m_columns;
    QStringList m_keyFields;
    std::function<QVariantList(const Row &)> m_keyOf;
};

} // namespace qv
