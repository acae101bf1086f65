/*
 * Keeps a table of typed rows in memory with one cursor, one edit buffer, an active sort order, an
 * optional equality restriction and a log of changes since the last saved state. One vector owns
 * the rows in file order; two deques of plain pointers hold the live rows in sorted order and the
 * restricted part of them, so replacing the rows means rebuilding both before the cursor is used.
 * An edit runs from append or edit through the buffer to post, which checks the keys and places
 * the row in the order. Cursor moves, look-ups and changes of order post a pending edit first.
 * Loading and saving go through the data packet reader and writer, while snapshots and cursor
 * keepers let a caller work on the table and then put its rows or its cursor back.
 */
#include "data/DataTable.h"

#include "data/AtomicSave.h"
#include "data/DataPacketReader.h"
#include "data/DataPacketWriter.h"
#include "data/FieldValue.h"
#include "data/PacketRow.h"
#include "util/Error.h"

#include <QDir>
#include <QFile>

#include <QHash>

#include <algorithm>
#include <array>
#include <cctype>
#include <deque>
#include <numeric>
#include <optional>

namespace qv {

namespace {

// An equality filter of two parallel lists: a row passes when fields[i], a position in the table's
// fields, equals values[i], held in internal form.
struct Restriction
{
    std::vector<int> fields;
    std::vector<QVariant> values;
};

} // namespace

// Between public calls `order` holds exactly the rows that are not dead, `view` is a subset in the
// same sequence, and `cur` is the position of `current` in visible().
struct DataTable::Impl
{
    QString name;
    QList<FieldDef> fields;
    QList<IndexDef> indexes;
    QString activeIndex;
    QStringList indexFieldNames;
    // Positions in `fields`, most significant first; when empty, rows follow their sequence
    // numbers.
    std::vector<int> orderFields; // resolved active order
    QList<std::pair<QString, QString>> extraParams;

    std::vector<PacketRowPtr> rows; // file order (sorted by seq), dead rows included
    // Rows marked dead but still held in `rows`; remove() uses the count to put off compaction.
    size_t deadRows = 0;
    std::vector<std::vector<QVariant>> deleted; // change log: deleted rows' last saved values
    // Deques, so that walking a table from the first row and deleting each
    // row in turn does not move the rest every time.
    std::deque<PacketRow *> order; // every live row in the active order
    std::optional<Restriction> restriction;
    std::deque<PacketRow *> view; // visible rows when restricted
    // Higher than the seq of each row held, so a new row belongs at the end of `rows` and sorts
    // after its equals. Numbers start at 1, which leaves 0 free to mean no row.
    quint64 nextSeq = 1;

    // Points into a row owned by `rows`; null when nothing is visible. Reset it before those rows
    // are replaced.
    PacketRow *current = nullptr;
    int cur = -1;
    // Set by the moves and not worked out from `cur`: next() on the last row leaves the cursor
    // there and only raises eof.
    bool eof = true;
    bool bof = true;

    State state = State::Browse;
    // The row being inserted or edited, one internal value per field; the stored row stays
    // untouched until post().
    std::vector<QVariant> buffer;

    // --- helpers ------------------------------------------------------------
    const std::deque<PacketRow *> &visible() const { return restriction ? view : order; }

    // The remaining rows keep their file order, and pointers to them stay valid because the vector
    // holds owning pointers, not the rows themselves.
    void compactRows()
    {
        std::erase_if(rows, [](const PacketRowPtr &r) { return r->dead; });
        deadRows = 0;
    }

    // An exact spelling wins over one that differs in case, so fields "id" and "ID" can each be
    // reached by their own name. Gives -1 when neither pass finds one.
    int fieldIndex(QStringView n) const
    {
        for (int i = 0; i < fields.size(); ++i)
            if (fields[i].name == n)
                return i;
        for (int i = 0; i < fields.size(); ++i)
            if (fields[i].name.compare(n, Qt::CaseInsensitive) == 0)
                return i;
        return -1;
    }

    int requireField(const QString &n) const
    {
        const int i = fieldIndex(n);
        if (i < 0)
            throw Error(QStringLiteral("%1: Field '%2' not found").arg(name, n), DataPacketErrorType);
        return i;
    }

    // Unknown names are skipped, so the result can be shorter than the list; load() compares the
    // two sizes to notice that.
    std::vector<int> resolve(const QStringList &names) const
    {
        std::vector<int> r;
        for (const QString &n : names) {
            const int i = fieldIndex(n);
            if (i >= 0)
                r.push_back(i);
        }
        return r;
    }

    // Explicit field names win over the active index; when nothing applies the list stays empty.
    // Only orderFields changes here, so the caller must rebuild `order` if it differs.
    void resolveOrder()
    {
        if (!indexFieldNames.isEmpty()) {
            orderFields = resolve(indexFieldNames);
            return;
        }
        orderFields.clear();
        for (const IndexDef &ix : indexes)
            if (ix.name.compare(activeIndex, Qt::CaseInsensitive) == 0)
                orderFields = resolve(ix.fields);
    }

    // The first differing key decides. With no keys the result is 0, that is, equal.
    int compareKey(const std::vector<QVariant> &a, const std::vector<QVariant> &b, const std::vector<int> &keys) const
    {
        for (int f : keys) {
            const int c = compareValues(fields[f].kind, a[size_t(f)], b[size_t(f)]);
            if (c)
                return c;
        }
        return 0;
    }

    // The sequence number breaks ties, so no two different rows compare equal and a binary search
    // can lead to one particular row.
    bool lessInOrder(const PacketRow *a, const PacketRow *b) const
    {
        const int c = compareKey(a->values, b->values, orderFields);
        return c ? c < 0 : a->seq < b->seq;
    }

    // Sorts rows by text fields: each distinct value gets its rank among the
    // values once, then the rows are sorted by those numbers, ties by their
    // place in the file. The same order as comparing the strings row against
    // row (nulls first), with a comparison per distinct value instead of
    // several per row.
    void sortByTextRanks(std::vector<PacketRow *> &sorted) const
    {
        const size_t n = sorted.size(), k = orderFields.size();
        // One line of k numbers per row: the number for row i and order field j is at i * k + j.
        // It holds ids at first, then ranks.
        std::vector<quint32> keys(n * k);
        for (size_t j = 0; j < k; ++j) {
            const size_t f = size_t(orderFields[j]);
            // Views of the rows' own strings, which outlive the sort.
            QHash<QStringView, quint32> ids;
            std::vector<QStringView> distinct;
            // Rows read from a file share one string per repeated value: the
            // last id seen for each string (by address) spares most lookups.
            struct Seen
            {
                const QChar *data = nullptr;
                // No string has this size, so an unused slot cannot match.
                qsizetype size = -1;
                quint32 id = 0;
            };
            // A small cache with one slot per address group; two strings that fall on the same
            // slot only overwrite each other and cost a hash look-up.
            std::array<Seen, 512> seen{};
            for (size_t i = 0; i < n; ++i) {
                const QVariant &v = sorted[i]->values[f];
                if (!v.isValid()) {
                    keys[i * k + j] = 0; // a null comes first
                    continue;
                }
                // Reads the QString inside the variant without copying it. This relies on values
                // of text fields being stored as QString, as toInternal() does.
                const QString &s = *static_cast<const QString *>(v.constData());
                Seen &slot = seen[(quintptr(s.constData()) >> 4) % seen.size()];
                if (slot.data == s.constData() && slot.size == s.size() && s.constData()) {
                    keys[i * k + j] = slot.id;
                    continue;
                }
                const QStringView text(s);
                auto it = ids.constFind(text);
                if (it == ids.constEnd()) {
                    distinct.push_back(text);
                    // The size is taken after the push, so ids start at 1 and 0 remains for null.
                    it = ids.insert(text, quint32(distinct.size()));
                }
                keys[i * k + j] = *it;
                slot = {s.constData(), s.size(), *it};
            }
            std::vector<quint32> byValue(distinct.size());
            std::iota(byValue.begin(), byValue.end(), 0u);
            // This must agree with compareValues() for text, because later insertions and range
            // searches use that comparison on the order made here.
            std::sort(byValue.begin(), byValue.end(), [&distinct](quint32 a, quint32 b) {
                return QtPrivate::compareStrings(distinct[a], distinct[b], Qt::CaseSensitive) < 0;
            });
            // Maps id to rank, with slot 0 left at 0 for null. For the values b, null, a, b the
            // ids are 1, 0, 2, 1; sorting puts a before b, so rank[2] is 1 and rank[1] is 2, and
            // the keys become 2, 0, 1, 2.
            std::vector<quint32> rank(distinct.size() + 1, 0);
            for (size_t r = 0; r < byValue.size(); ++r)
                rank[byValue[r] + 1] = quint32(r + 1);
            for (size_t i = 0; i < n; ++i)
                keys[i * k + j] = rank[keys[i * k + j]];
        }
        std::vector<quint32> positions(n);
        if (k <= 2) {
            // One or two fields: both ranks in one number, sorted with the
            // row's sequence number beside it.
            struct Keyed
            {
                quint64 key;
                quint64 seq;
                quint32 position;
            };
            std::vector<Keyed> keyed(n);
            // The first field fills the high half, so it outweighs the second: ranks 2 and 1 give
            // 8589934593, which sorts after ranks 1 and 9 with 4294967305.
            for (size_t i = 0; i < n; ++i)
                keyed[i] = {(quint64(keys[i * k]) << 32) | (k == 2 ? keys[i * k + 1] : 0u), sorted[i]->seq, quint32(i)};
            std::sort(keyed.begin(), keyed.end(),
                      [](const Keyed &a, const Keyed &b) { return a.key != b.key ? a.key < b.key : a.seq < b.seq; });
            for (size_t i = 0; i < n; ++i)
                positions[i] = keyed[i].position;
        } else {
            std::iota(positions.begin(), positions.end(), 0u);
            // Three or more ranks do not fit in one number, so row positions are sorted by
            // comparing their lines of keys.
            std::sort(positions.begin(), positions.end(), [&keys, &sorted, k](quint32 a, quint32 b) {
                const quint32 *x = &keys[size_t(a) * k], *y = &keys[size_t(b) * k];
                for (size_t j = 0; j < k; ++j)
                    if (x[j] != y[j])
                        return x[j] < y[j];
                return sorted[a]->seq < sorted[b]->seq;
            });
        }
        std::vector<PacketRow *> out(n);
        for (size_t i = 0; i < n; ++i)
            out[i] = sorted[positions[i]];
        sorted.swap(out);
    }

    // Builds the order from the live rows using orderFields as it stands, so resolveOrder() must
    // come first. The cursor is not adjusted; callers follow with resync() or place it themselves.
    // Without order fields the file order of `rows` is already right.
    void rebuildOrder()
    {
        std::vector<PacketRow *> sorted;
        sorted.reserve(rows.size());
        for (const PacketRowPtr &r : rows)
            if (!r->dead)
                sorted.push_back(r.get());
        if (!orderFields.empty()) {
            const bool allText = std::all_of(orderFields.begin(), orderFields.end(),
                                             [this](int f) { return isTextKind(fields[f].kind); });
            if (allText) // the usual case: ids, service addresses
                sortByTextRanks(sorted);
            else
                std::sort(sorted.begin(), sorted.end(),
                          [this](const PacketRow *a, const PacketRow *b) { return lessInOrder(a, b); });
        }
        order.assign(sorted.begin(), sorted.end());
        // The view is cut out of `order` and is stale once that has changed.
        rebuildView();
    }

    // Sorts the rows again only when the order's fields changed: the rows
    // are kept in order as they change, so the same fields give the same
    // order (walking one service's scripts switches to the order the table
    // already has and back, once per service).
    void reorder()
    {
        const std::vector<int> before = orderFields;
        resolveOrder();
        if (orderFields != before)
            rebuildOrder();
    }

    // Whether the given fields are exactly the first fields of the active order.
    bool isOrderPrefix(const std::vector<int> &f) const
    {
        if (f.empty() || f.size() > orderFields.size())
            return false;
        // Both sides are sorted because only the set of fields matters: under the order 3, 1, 5 a
        // request for 1, 3 leads the order, while 3, 5 does not.
        std::vector<int> a(f), b(orderFields.begin(), orderFields.begin() + qsizetype(f.size()));
        std::sort(a.begin(), a.end());
        std::sort(b.begin(), b.end());
        return a == b;
    }

    // Range of rows in `order` whose fields equal the values, when the fields
    // lead the active order; otherwise std::nullopt.
    std::optional<std::pair<size_t, size_t>> orderRange(const std::vector<int> &f, const std::vector<QVariant> &v) const
    {
        if (!isOrderPrefix(f))
            return std::nullopt;
        // A full-width row with only the requested fields filled in, so that compareKey() can
        // index it like any other row; the null rest is not compared.
        std::vector<QVariant> probe(size_t(fields.size()));
        for (size_t i = 0; i < f.size(); ++i)
            probe[size_t(f[i])] = v[i];
        // Taken in the sequence of the active order, not of the request, because that is how the
        // deque is sorted.
        const std::vector<int> keys(orderFields.begin(), orderFields.begin() + qsizetype(f.size()));
        auto lo = std::lower_bound(
            order.begin(), order.end(), probe,
            [&](const PacketRow *r, const std::vector<QVariant> &p) { return compareKey(r->values, p, keys) < 0; });
        // Searching from `lo` is enough, and when nothing matches both ends coincide and the range
        // is empty.
        auto hi = std::upper_bound(lo, order.end(), probe, [&](const std::vector<QVariant> &p, const PacketRow *r) {
            return compareKey(p, r->values, keys) < 0;
        });
        return std::make_pair(size_t(lo - order.begin()), size_t(hi - order.begin()));
    }

    // With no fields nothing is compared and any row matches, so a restriction without fields
    // shows the whole table.
    bool matches(const std::vector<QVariant> &values, const std::vector<int> &f, const std::vector<QVariant> &v) const
    {
        for (size_t i = 0; i < f.size(); ++i)
            if (compareValues(fields[f[i]].kind, values[size_t(f[i])], v[i]) != 0)
                return false;
        return true;
    }

    // A restriction on the leading order fields is a slice found by binary search; any other needs
    // a scan of `order`. Either way the view keeps the active order.
    void rebuildView()
    {
        view.clear();
        if (!restriction)
            return;
        if (const auto range = orderRange(restriction->fields, restriction->values)) {
            view.assign(order.begin() + qsizetype(range->first), order.begin() + qsizetype(range->second));
            return;
        }
        for (PacketRow *r : order)
            if (matches(r->values, restriction->fields, restriction->values))
                view.push_back(r);
    }

    // Puts the cursor back on `current` after the rows moved; first row if gone.
    void resync()
    {
        const auto &vis = visible();
        if (current) {
            const auto it = std::find(vis.begin(), vis.end(), current);
            // A row that is found keeps the eof and bof flags as they were; only the fallback to
            // the first row sets them.
            if (it != vis.end()) {
                cur = int(it - vis.begin());
                return;
            }
        }
        cur = vis.empty() ? -1 : 0;
        current = vis.empty() ? nullptr : vis[0];
        bof = true;
        eof = vis.empty();
    }

    // Moves the cursor without touching eof and bof, which each caller sets to suit its own move.
    void setCursor(int pos)
    {
        const auto &vis = visible();
        if (vis.empty()) {
            cur = -1;
            current = nullptr;
            return;
        }
        // A position outside the rows goes to the nearest end: 99 among ten rows becomes 9, and -5
        // becomes 0.
        cur = std::clamp(pos, 0, int(vis.size()) - 1);
        current = vis[size_t(cur)];
    }

    // Searches by the row's present values, so it must run before they are changed or cleared. A
    // row that is not in the order gives order.size(), which callers test before erasing.
    size_t orderPos(const PacketRow *r) const
    {
        auto it = std::lower_bound(order.begin(), order.end(), r,
                                   [this](const PacketRow *a, const PacketRow *b) { return lessInOrder(a, b); });
        while (it != order.end() && *it != r) // equal keys are ordered by seq, so this is at most a short walk
            ++it;
        return size_t(it - order.begin());
    }

    // Returns the row's position in the order.
    int insertIntoOrder(PacketRow *r)
    {
        // The row must have its final values and seq by now, and its old entry must already be out
        // of the order.
        auto it = std::upper_bound(order.begin(), order.end(), r,
                                   [this](const PacketRow *a, const PacketRow *b) { return lessInOrder(a, b); });
        // insert() may move the deque's blocks: read begin() only after it.
        const auto inserted = order.insert(it, r);
        return int(inserted - order.begin());
    }

    // Whether the field is part of an index. Such a field is a key: cutting
    // its value would make it another key, maybe someone else's.
    bool isKeyField(int field) const
    {
        // Every index counts, not just the active one, and names are matched as in fieldIndex(),
        // so a difference in case does not hide a key.
        for (const IndexDef &ix : indexes)
            for (const QString &n : ix.fields)
                if (fieldIndex(n) == field)
                    return true;
        return false;
    }

    // Refuses a row whose key field holds more characters than its width.
    // Keys an edit leaves as they were pass, whatever an older file held.
    void checkKeyWidths(const std::vector<QVariant> &values, const PacketRow *self) const
    {
        for (int i = 0; i < fields.size(); ++i) {
            const FieldDef &f = fields[i];
            const QVariant &v = values[size_t(i)];
            // Only string fields with a positive width have a limit; nulls and other kinds pass.
            if (!(f.kind == FieldKind::String || f.kind == FieldKind::WideString) || f.width <= 0 || !v.isValid())
                continue;
            const QString &text = *static_cast<const QString *>(v.constData());
            if (text.size() <= f.width)
                continue; // never more characters than UTF-16 units
            const qsizetype length = characterCount(text);
            if (length <= f.width || !isKeyField(i))
                continue;
            if (self && compareValues(f.kind, self->values[size_t(i)], v) == 0)
                continue;
            throw Error(QStringLiteral("%1: the value of the key field '%2' is %3 characters long; the field holds "
                                       "at most %4")
                            .arg(name, f.name)
                            .arg(length)
                            .arg(f.width),
                        DataPacketErrorType);
        }
    }

    // Internal form of a value for a field; throws on values that do not fit.
    // Text longer than a string field is cut to its width when cutToWidth is
    // set; otherwise (keys, look-up values) it is kept whole.
    QVariant toInternal(const FieldDef &f, const QVariant &v, bool cut = true) const
    {
        // Null is accepted for each kind of field.
        if (!v.isValid())
            return QVariant();
        auto bad = [&]() {
            return Error(QStringLiteral("%1: '%2' is not a valid value for field '%3'").arg(name, v.toString(), f.name),
                         DataPacketErrorType);
        };
        bool ok = true;
        switch (f.kind) {
        case FieldKind::String:
        case FieldKind::WideString: return QVariant(cut ? cutToWidth(v.toString(), f.width) : v.toString());
        case FieldKind::Memo: return QVariant(v.toString());
        case FieldKind::Blob: return QVariant(v.toByteArray());
        case FieldKind::SmallInt: {
            const int i = v.toInt(&ok);
            // 32768 converts to an int without error but does not fit in 16 bits, so the range
            // needs its own test.
            if (!ok || i < -32768 || i > 32767)
                throw bad();
            return QVariant(i);
        }
        case FieldKind::Integer: {
            const int i = v.toInt(&ok);
            if (!ok)
                throw bad();
            return QVariant(i);
        }
        case FieldKind::LargeInt: {
            const qint64 i = v.toLongLong(&ok);
            if (!ok)
                throw bad();
            return QVariant(i);
        }
        case FieldKind::Float: {
            const double d = v.toDouble(&ok);
            if (!ok)
                throw bad();
            return QVariant(d);
        }
        // Nothing is refused here: QVariant reads text as false when it is empty, 0 or false, and
        // as true otherwise.
        case FieldKind::Boolean: return QVariant(v.toBool());
        case FieldKind::DateTime: {
            if (v.metaType().id() == QMetaType::QDateTime) {
                QDateTime dt = v.toDateTime();
                // An invalid date and time object is stored as null, whereas text that cannot be
                // parsed throws.
                if (!dt.isValid())
                    return QVariant();
                // Only the date and time parts are packed, so a value in another time zone has to
                // become local time before its zone is lost.
                if (dt.timeSpec() != Qt::LocalTime)
                    dt = dt.toLocalTime();
                return QVariant(packDateTime(dt.date(), dt.time()));
            }
            if (v.metaType().id() == QMetaType::QDate) {
                const QDate d = v.toDate();
                // A plain date stands for midnight at its start.
                return d.isValid() ? QVariant(packDateTime(d, QTime(0, 0))) : QVariant();
            }
            const auto p = parseDateTimeText(v.toString());
            if (!p)
                throw bad();
            return QVariant(*p);
        }
        case FieldKind::Date: {
            const QDate d = v.metaType().id() == QMetaType::QDateTime ? v.toDateTime().date() : v.toDate();
            if (!d.isValid())
                throw bad();
            return QVariant(d);
        }
        case FieldKind::Time: {
            const QTime t = v.metaType().id() == QMetaType::QDateTime ? v.toDateTime().time() : v.toTime();
            if (!t.isValid())
                throw bad();
            return QVariant(t);
        }
        }
        return QVariant();
    }

    // Only DateTime has a stored form of its own, a packed integer; this is the reverse of the
    // packing in toInternal().
    QVariant toPublic(const FieldDef &f, const QVariant &v) const
    {
        if (f.kind == FieldKind::DateTime && v.isValid())
            return QVariant(unpackDateTime(v.toLongLong()));
        return v;
    }

    // During an edit or insert the buffer is what readers see, so value() and text() show changes
    // not yet posted. Null means there is no row to read.
    const std::vector<QVariant> *currentValues() const
    {
        if (state != State::Browse)
            return &buffer;
        return current ? &current->values : nullptr;
    }

    std::vector<QVariant> internalValues(const std::vector<int> &f, const QVariantList &values) const
    {
        std::vector<QVariant> r;
        r.reserve(f.size());
        // A missing value at the end of the list reads as null, and surplus ones are ignored. Text
        // is not cut, so an overlong look-up value cannot match a stored one that merely equals
        // its beginning.
        for (size_t i = 0; i < f.size(); ++i)
            r.push_back(toInternal(fields[f[i]], values.value(qsizetype(i)), false));
        return r;
    }

    // `self` is the row being edited, which still stands in the order with its old values and must
    // not clash with itself; it is null for a new row.
    void checkUnique(const std::vector<QVariant> &values, const PacketRow *self) const
    {
        for (const IndexDef &ix : indexes) {
            if (!ix.unique)
                continue;
            const std::vector<int> f = resolve(ix.fields);
            // Without any known field there is no key, and matches() would then report every other
            // row as a clash.
            if (f.empty())
                continue;
            std::vector<QVariant> key;
            for (int i : f)
                key.push_back(values[size_t(i)]);
            bool clash = false;
            // When the index fields lead the active order only the equal rows are visited;
            // otherwise all live rows are scanned.
            if (const auto range = orderRange(f, key)) {
                for (size_t i = range->first; i < range->second && !clash; ++i)
                    clash = order[i] != self;
            } else {
                for (const PacketRowPtr &r : rows)
                    if (!r->dead && r.get() != self && matches(r->values, f, key)) {
                        clash = true;
                        break;
                    }
            }
            if (clash)
                throw Error(QStringLiteral("%1: Key violation (%2)").arg(name, ix.fields.join(QLatin1Char(';'))),
                            DataPacketErrorType);
        }
    }

    // Callers run this before anything else, so when post() refuses the row, their own change has
    // not begun and the edit is still open.
    void checkBrowse(DataTable *t)
    {
        if (state != State::Browse)
            t->post();
    }

    QByteArray serialize(bool plain, bool keepChangeLog) const
    {
        return writeDataPacket(name, fields, extraParams, rows, deleted, plain, keepChangeLog);
    }
};

// --- public API -----------------------------------------------------------------

DataTable::DataTable(const QString &name) : d(std::make_unique<Impl>())
{
    d->name = name;
}

// Defined where Impl is complete, as deleting it requires the full type.
DataTable::~DataTable() = default;

// Takes over the structure and the choice of order, but no rows, change log, extra parameters or
// restriction. The whole Impl is replaced, so everything this table held is gone.
void DataTable::defineLike(const DataTable &other)
{
    d = std::make_unique<Impl>();
    d->name = other.d->name;
    d->fields = other.d->fields;
    d->indexes = other.d->indexes;
    d->activeIndex = other.d->activeIndex;
    d->indexFieldNames = other.d->indexFieldNames;
    d->resolveOrder();
}

// Only the pointers change hands, so rows, cursor and a pending edit move along without being
// copied.
void DataTable::swap(DataTable &other) noexcept
{
    std::swap(d, other.d);
}

QString DataTable::name() const
{
    return d->name;
}

// The rows go because their values are laid out by the positions of the old fields; a pending edit
// is dropped too. Indexes stay and are resolved again by name.
void DataTable::setFields(const QList<FieldDef> &fields)
{
    d->fields = fields;
    d->rows.clear();
    d->deadRows = 0;
    d->deleted.clear();
    d->state = State::Browse;
    d->buffer.clear();
    d->current = nullptr;
    // The restriction refers to fields by position, which would now mean other fields.
    d->restriction.reset();
    d->resolveOrder();
    d->rebuildOrder();
    d->resync();
}

void DataTable::addField(const FieldDef &field)
{
    // The look-up ignores case as a last resort, so a name that differs only in case is refused as
    // well.
    if (d->fieldIndex(field.name) >= 0)
        throw Error(QStringLiteral("%1: Field '%2' already exists").arg(d->name, field.name), DataPacketErrorType);
    // The buffer was sized for the old fields, so a pending edit is discarded, not posted.
    if (d->state != State::Browse)
        cancel();
    d->fields.append(field);
    for (PacketRowPtr &r : d->rows) {
        // Each stored list of values must have one entry per field, since values are reached by
        // position. The new field goes last, so existing positions do not shift, and it starts as
        // null.
        r->values.emplace_back();
        if (r->original)
            r->original->emplace_back();
    }
    // The change log is written with the same field list and needs the extra entry too.
    for (auto &v : d->deleted)
        v.emplace_back();
    d->resolveOrder();
    d->rebuildOrder();
    d->resync();
}

// Stored values are not cut or checked; the new width counts from the next setValue() and post().
void DataTable::setFieldWidth(const QString &name, int width)
{
    const int i = d->requireField(name);
    d->fields[i].width = width;
}

const QList<FieldDef> &DataTable::fields() const
{
    return d->fields;
}

int DataTable::fieldIndex(const QString &name) const
{
    return d->fieldIndex(name);
}

// The reference leads into the table's own list, so do not hold it across a call that changes the
// fields.
const FieldDef &DataTable::field(const QString &name) const
{
    return d->fields[d->requireField(name)];
}

// An index of the same name, whatever its case, is replaced, and the order is rebuilt because it
// may be the active one. A new name is only added and does not sort anything until it is made
// active. Rows already present are not tested against a unique index.
void DataTable::addIndex(const IndexDef &index)
{
    for (IndexDef &ix : d->indexes)
        if (ix.name.compare(index.name, Qt::CaseInsensitive) == 0) {
            ix = index;
            d->resolveOrder();
            d->rebuildOrder();
            d->resync();
            return;
        }
    d->indexes.append(index);
}

const QList<IndexDef> &DataTable::indexes() const
{
    return d->indexes;
}

void DataTable::setActiveIndex(const QString &indexName)
{
    d->checkBrowse(this);
    if (!indexName.isEmpty()) {
        const bool known = std::any_of(d->indexes.begin(), d->indexes.end(), [&](const IndexDef &ix) {
            return ix.name.compare(indexName, Qt::CaseInsensitive) == 0;
        });
        if (!known)
            throw Error(QStringLiteral("%1: Index '%2' not found").arg(d->name, indexName), DataPacketErrorType);
    }
    d->activeIndex = indexName;
    // Explicit field names would win in resolveOrder(), so they must go for the index to take
    // effect.
    d->indexFieldNames.clear();
    d->reorder();
    // The same row stays current; only its position is looked up again.
    d->resync();
}

QString DataTable::activeIndex() const
{
    return d->activeIndex;
}

void DataTable::setIndexFieldNames(const QStringList &fields)
{
    d->checkBrowse(this);
    // All names are checked before the order is touched, so an unknown one leaves the old order in
    // force.
    for (const QString &f : fields)
        d->requireField(f);
    d->activeIndex.clear();
    d->indexFieldNames = fields;
    d->reorder();
    d->resync();
}

QStringList DataTable::indexFieldNames() const
{
    return d->indexFieldNames;
}

QList<std::pair<QString, QString>> DataTable::extraParams() const
{
    return d->extraParams;
}

// Counts the rows the restriction lets through; a row being inserted is not included until it is
// posted.
int DataTable::recordCount() const
{
    return int(d->visible().size());
}

void DataTable::first()
{
    d->checkBrowse(this);
    d->setCursor(0);
    d->bof = true;
    d->eof = d->visible().empty();
}

void DataTable::last()
{
    d->checkBrowse(this);
    d->setCursor(int(d->visible().size()) - 1);
    // Raised at once although the cursor rests on a real row, so a forward loop started here ends
    // without visiting it.
    d->eof = true;
    d->bof = d->visible().empty();
}

// With two rows, first() gives position 0, next() gives 1, and a further next() stays at 1 and
// raises eof, so a loop until eof visits each row once.
void DataTable::next()
{
    d->checkBrowse(this);
    if (d->cur + 1 < int(d->visible().size())) {
        d->setCursor(d->cur + 1);
        d->bof = false;
        d->eof = false;
    } else {
        d->eof = true;
    }
}

// The mirror of next(): a step back from the first row stays there and only raises bof.
void DataTable::prior()
{
    d->checkBrowse(this);
    if (d->cur > 0) {
        d->setCursor(d->cur - 1);
        d->bof = false;
        d->eof = false;
    } else {
        d->bof = true;
    }
}

// The flag alone is not enough: post() clears it even when the restriction leaves no row visible.
bool DataTable::eof() const
{
    return d->eof || d->visible().empty();
}

bool DataTable::bof() const
{
    return d->bof || d->visible().empty();
}

// Counts from 0 among the visible rows; -1 when there are none.
int DataTable::recNo() const
{
    return d->visible().empty() ? -1 : d->cur;
}

// Reaching the last row this way does not raise eof; only an empty table does.
void DataTable::moveTo(int recNo)
{
    d->checkBrowse(this);
    d->setCursor(recNo);
    d->bof = d->cur <= 0;
    d->eof = d->visible().empty();
}

// Fields, indexes and a restriction stay. The change log is cleared as well, so the removed rows
// are not recorded as deleted.
void DataTable::emptyTable()
{
    d->state = State::Browse;
    d->buffer.clear();
    d->rows.clear();
    d->deadRows = 0;
    d->deleted.clear();
    d->order.clear();
    d->view.clear();
    d->current = nullptr;
    d->cur = -1;
    d->bof = d->eof = true;
}

QVariant DataTable::value(const QString &field) const
{
    return value(d->requireField(field));
}

QVariant DataTable::value(int fieldIndex) const
{
    // Also catches the -1 that fieldIndex() gives for an unknown name.
    if (fieldIndex < 0 || fieldIndex >= d->fields.size())
        throw Error(QStringLiteral("%1: Field index %2 out of range").arg(d->name).arg(fieldIndex),
                    DataPacketErrorType);
    const std::vector<QVariant> *values = d->currentValues();
    if (!values)
        return QVariant();
    // Indexing the list as const keeps Qt from detaching a shared copy.
    return d->toPublic(std::as_const(d->fields)[fieldIndex], (*values)[size_t(fieldIndex)]);
}

// Uses fixed formats for dates and times whatever the locale; both a null value and a table
// without a current row give an empty string.
QString DataTable::text(const QString &field) const
{
    const int i = d->requireField(field);
    const std::vector<QVariant> *values = d->currentValues();
    if (!values)
        return QString();
    const QVariant &v = (*values)[size_t(i)];
    if (!v.isValid())
        return QString();
    switch (d->fields[i].kind) {
    case FieldKind::DateTime: return unpackDateTime(v.toLongLong()).toString(QStringLiteral("yyyy-MM-dd hh:mm:ss"));
    case FieldKind::Date: return v.toDate().toString(QStringLiteral("yyyy-MM-dd"));
    case FieldKind::Time: return v.toTime().toString(QStringLiteral("hh:mm:ss"));
    case FieldKind::Boolean: return v.toBool() ? QStringLiteral("True") : QStringLiteral("False");
    // The fewest digits that read back as the same double, so 0.1 stays "0.1".
    case FieldKind::Float: return QString::number(v.toDouble(), 'g', QLocale::FloatingPointShortest);
    default: return v.toString();
    }
}

void DataTable::setValue(const QString &field, const QVariant &value)
{
    const int i = d->requireField(field);
    if (d->state == State::Browse)
        throw Error(QStringLiteral("%1: Dataset not in edit or insert mode").arg(d->name), DataPacketErrorType);
    // A key is kept whole here and refused by post() when too long.
    d->buffer[size_t(i)] = d->toInternal(d->fields[i], value, !d->isKeyField(i));
}

DataTable::State DataTable::state() const
{
    return d->state;
}

// The current row stays as it was until post(), so cancel() returns to it.
void DataTable::append()
{
    d->checkBrowse(this);
    d->buffer.assign(size_t(d->fields.size()), QVariant());
    d->state = State::Insert;
}

void DataTable::edit()
{
    // An edit or insert already under way simply goes on, with its buffer kept.
    if (d->state != State::Browse)
        return;
    if (!d->current)
        throw Error(QStringLiteral("%1: Cannot edit: the table is empty").arg(d->name), DataPacketErrorType);
    d->buffer = d->current->values;
    d->state = State::Edit;
}

void DataTable::post()
{
    if (d->state == State::Browse)
        return;
    Impl &m = *d;
    // This check and checkUnique() run before the table is changed, so a throw leaves the buffer
    // and the state as they were and the caller can correct the value or cancel.
    m.checkKeyWidths(m.buffer, m.state == State::Edit ? m.current : nullptr);
    if (m.state == State::Insert) {
        m.checkUnique(m.buffer, nullptr);
        auto row = std::make_unique<PacketRow>();
        row->values = std::move(m.buffer);
        row->seq = m.nextSeq++;
        row->change = RowChange::Inserted;
        PacketRow *r = row.get();
        // The new seq is the highest, so adding at the end keeps `rows` in file order.
        m.rows.push_back(std::move(row));
        m.current = r;
        m.cur = m.insertIntoOrder(r);
    } else {
        PacketRow *r = m.current;
        m.checkUnique(m.buffer, r);
        // The old entry has to be found and removed while the row still has its old values, as the
        // search goes by them.
        const size_t pos = m.orderPos(r);
        if (pos < m.order.size())
            m.order.erase(m.order.begin() + qsizetype(pos));
        // Only the first edit since the last save keeps an original: a value changed from A to B
        // and then to C still has A recorded. A row inserted since then stays Inserted and gets no
        // original.
        if (r->change == RowChange::None) {
            r->original = std::make_unique<std::vector<QVariant>>(std::move(r->values));
            r->change = RowChange::Modified;
        }
        r->values = std::move(m.buffer);
        m.cur = m.insertIntoOrder(r);
    }
    m.buffer.clear();
    m.state = State::Browse;
    // insertIntoOrder() gave a position in the full order, which has to become one in the view. If
    // the posted values no longer match the restriction, the cursor falls back to the first
    // visible row.
    if (m.restriction) {
        m.rebuildView();
        m.resync();
    }
    m.eof = m.bof = false;
}

void DataTable::cancel()
{
    d->buffer.clear();
    d->state = State::Browse;
}

void DataTable::remove()
{
    Impl &m = *d;
    // A row not yet posted exists only in the buffer, so dropping that is the whole deletion.
    if (m.state == State::Insert) {
        cancel();
        return;
    }
    if (m.state == State::Edit)
        cancel();
    PacketRow *r = m.current;
    if (!r)
        throw Error(QStringLiteral("%1: Cannot delete: the table is empty").arg(m.name), DataPacketErrorType);
    // `cur` counts visible rows while orderPos() counts the full order; under a restriction the
    // two differ.
    const int pos = m.cur;
    const size_t opos = m.orderPos(r);
    if (opos < m.order.size())
        m.order.erase(m.order.begin() + qsizetype(opos));
    if (m.restriction) {
        const auto it = std::find(m.view.begin(), m.view.end(), r);
        if (it != m.view.end())
            m.view.erase(it);
    }
    // The log takes the last saved values: the original of a modified row, or the present values
    // of an unchanged one. A row inserted since the last save leaves no entry.
    if (r->change == RowChange::Modified && r->original)
        m.deleted.push_back(std::move(*r->original));
    else if (r->change == RowChange::None)
        m.deleted.push_back(std::move(r->values));
    // The row stays in the vector as a dead entry, so a deletion does not shift all the rows
    // behind it.
    r->dead = true;
    r->values = {};
    r->original.reset();
    // Compacts only when more than 64 rows are dead and they make up over half: a table of 100
    // rows at the 65th deletion, one of 1000 at the 501st.
    if (++m.deadRows > 64 && m.deadRows * 2 > m.rows.size())
        m.compactRows();
    // The row after the deleted one becomes current; past the last row, the
    // cursor rests on the new last row with eof set.
    const int count = int(m.visible().size());
    // The row may have been freed by compactRows(), so its pointer must not be used past this
    // point.
    m.current = nullptr;
    m.setCursor(pos);
    // Deleting position 2 of three rows leaves two, so the cursor is clamped to 1 with eof set;
    // deleting position 1 leaves it on the former third row with eof clear.
    m.eof = count == 0 || pos >= count;
    m.bof = count == 0 || pos == 0;
}

// Goes to the first match in the active order. When there is none, the cursor and its flags stay
// where they were.
bool DataTable::locate(const QStringList &fields, const QVariantList &values)
{
    d->checkBrowse(this);
    std::vector<int> f;
    for (const QString &n : fields)
        f.push_back(d->requireField(n));
    const std::vector<QVariant> key = d->internalValues(f, values);
    const auto &vis = d->visible();
    int found = -1;
    // A range counts positions in the full order, which are cursor positions only while no
    // restriction applies; otherwise the view is scanned.
    if (!d->restriction) {
        if (const auto range = d->orderRange(f, key)) {
            if (range->first < range->second)
                found = int(range->first);
        } else {
            for (size_t i = 0; i < vis.size(); ++i)
                if (d->matches(vis[i]->values, f, key)) {
                    found = int(i);
                    break;
                }
        }
    } else {
        for (size_t i = 0; i < vis.size(); ++i)
            if (d->matches(vis[i]->values, f, key)) {
                found = int(i);
                break;
            }
    }
    if (found < 0)
        return false;
    d->setCursor(found);
    d->bof = d->eof = false;
    return true;
}

void DataTable::setMasterRestriction(const QStringList &fields, const QVariantList &values)
{
    d->checkBrowse(this);
    Restriction r;
    for (const QString &n : fields)
        r.fields.push_back(d->requireField(n));
    // Converted before the old restriction is replaced, so a value that does not fit throws with
    // the old one still in force.
    r.values = d->internalValues(r.fields, values);
    d->restriction = std::move(r);
    d->rebuildView();
    // Makes resync() choose the first matching row even if the former one is still visible.
    d->current = nullptr;
    d->resync();
}

void DataTable::clearMasterRestriction()
{
    d->checkBrowse(this);
    d->restriction.reset();
    d->view.clear();
    // The row that was current stays so, now at its place in the full order.
    d->resync();
}

bool DataTable::hasMasterRestriction() const
{
    return d->restriction.has_value();
}

// Looks at posted changes only; an edit still in the buffer does not count.
bool DataTable::hasPendingChanges() const
{
    if (!d->deleted.empty())
        return true;
    return std::any_of(d->rows.begin(), d->rows.end(),
                       [](const PacketRowPtr &r) { return !r->dead && r->change != RowChange::None; });
}

// Makes the present values the new saved state, so the next edit of a row records these as its
// original.
void DataTable::mergeChangeLog()
{
    d->deleted.clear();
    for (PacketRowPtr &r : d->rows) {
        r->change = RowChange::None;
        r->original.reset();
    }
}

// --- work beside the cursor ---------------------------------------------------------

struct DataTable::CursorKeeper::Saved
{
    std::optional<Restriction> restriction;
    QString activeIndex;
    QStringList indexFieldNames;
    quint64 currentSeq = 0; // 0: no current row
    bool eof = true;
    bool bof = true;
};

DataTable::CursorKeeper::CursorKeeper(DataTable &table) : m_table(table), m_saved(std::make_unique<Saved>())
{
    // A row left in edit is posted first, as any move of the cursor does.
    if (table.d->state != State::Browse)
        table.post();
    const Impl &m = *table.d;
    m_saved->restriction = m.restriction;
    m_saved->activeIndex = m.activeIndex;
    m_saved->indexFieldNames = m.indexFieldNames;
    // Kept by number and not by pointer, since the row may be deleted or replaced meanwhile;
    // restore() makes new row objects that carry the same numbers.
    m_saved->currentSeq = m.current ? m.current->seq : 0;
    m_saved->eof = m.eof;
    m_saved->bof = m.bof;
}

DataTable::CursorKeeper::~CursorKeeper()
{
    Impl &m = *m_table.d;
    // Dropped, not posted, because post() can throw and a destructor must not.
    if (m.state != State::Browse)
        m_table.cancel();
    // Sorting again is needed only when the order was switched in the meantime.
    if (m.activeIndex != m_saved->activeIndex || m.indexFieldNames != m_saved->indexFieldNames) {
        m.activeIndex = m_saved->activeIndex;
        m.indexFieldNames = m_saved->indexFieldNames;
        m.resolveOrder();
        m.rebuildOrder();
    }
    // Must be back in place before the view is rebuilt from it.
    m.restriction = std::move(m_saved->restriction);
    m.rebuildView();
    m.current = nullptr;
    const auto &vis = m.visible();
    if (m_saved->currentSeq) {
        const auto it = std::find_if(vis.begin(), vis.end(),
                                     [&](const PacketRow *r) { return r->seq == m_saved->currentSeq; });
        if (it != vis.end()) {
            m.current = *it;
            m.cur = int(it - vis.begin());
            m.eof = m_saved->eof;
            m.bof = m_saved->bof;
            return;
        }
    }
    // Reached when there was no current row or it is no longer visible; the cursor then goes to
    // the first row.
    m.resync();
}

// Holds rows, change log and counter, but not the fields or the order, so a snapshot fits only a
// table whose fields are still the same.
struct DataTable::Snapshot::Data
{
    std::vector<PacketRowPtr> rows;
    std::vector<std::vector<QVariant>> deleted;
    quint64 nextSeq = 1;
};

DataTable::Snapshot::Snapshot() = default;
DataTable::Snapshot::~Snapshot() = default;
DataTable::Snapshot::Snapshot(Snapshot &&) noexcept = default;
DataTable::Snapshot &DataTable::Snapshot::operator=(Snapshot &&) noexcept = default;

namespace {

// A deep copy that shares no row with its source. Dead rows are left out, and sequence numbers are
// kept so that the cursor's row can be found again.
std::vector<PacketRowPtr> copyRows(const std::vector<PacketRowPtr> &rows)
{
    std::vector<PacketRowPtr> out;
    out.reserve(rows.size());
    for (const PacketRowPtr &r : rows) {
        if (r->dead)
            continue;
        auto c = std::make_unique<PacketRow>();
        c->values = r->values;
        if (r->original)
            c->original = std::make_unique<std::vector<QVariant>>(*r->original);
        c->seq = r->seq;
        c->change = r->change;
        out.push_back(std::move(c));
    }
    return out;
}

} // namespace

DataTable::Snapshot DataTable::snapshot() const
{
    Snapshot s;
    s.d = std::make_unique<Snapshot::Data>();
    s.d->rows = copyRows(d->rows);
    s.d->deleted = d->deleted;
    s.d->nextSeq = d->nextSeq;
    return s;
}

void DataTable::restore(const Snapshot &snapshot)
{
    // A snapshot that was never filled, or was moved from, changes nothing.
    if (!snapshot.d)
        return;
    Impl &m = *d;
    // Read before the rows are replaced, since `current` points into them.
    const quint64 currentSeq = m.current ? m.current->seq : 0;
    m.state = State::Browse;
    m.buffer.clear();
    // Copied again instead of moved, so the same snapshot can be restored more than once.
    m.rows = copyRows(snapshot.d->rows);
    m.deadRows = 0;
    m.deleted = snapshot.d->deleted;
    // Goes back together with the rows, so numbering continues from where the snapshot was taken.
    m.nextSeq = snapshot.d->nextSeq;
    m.current = nullptr;
    // Until this runs, `order` and `view` still hold pointers to the rows just freed.
    m.rebuildOrder();
    for (PacketRow *r : m.visible())
        if (r->seq == currentSeq)
            m.current = r;
    m.resync();
}

void DataTable::setFastRowReadingForTests(bool on)
{
    setFastRowScanning(on);
}

void DataTable::loadFromFile(const QString &path)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly))
        throw Error(QStringLiteral("Cannot open file %1: %2").arg(QDir::toNativeSeparators(path), file.errorString()),
                    DataPacketErrorType);
    load(file, QDir::toNativeSeparators(path));
}

void DataTable::load(QIODevice &device, const QString &nameForErrors)
{
    // A whole file is read in place from the page cache: the stores run to
    // tens of megabytes, and nothing read keeps a reference into the bytes.
    auto *file = qobject_cast<QFile *>(&device);
    // Mapping needs a file read from its start and not empty; if it fails, the pointer is null and
    // the data is read in the usual way.
    uchar *mapped = file && file->pos() == 0 && file->size() > 0 ? file->map(0, file->size()) : nullptr;
    // Undoes the mapping when reading throws as well. It is declared before `data`, so it is
    // destroyed after it and the bytes stay mapped as long as `data` refers to them.
    struct Unmap
    {
        QFile *file;
        uchar *mapped;
        ~Unmap()
        {
            if (mapped) {
                file->unmap(mapped);
                file->seek(file->size()); // where reading it whole leaves it
            }
        }
    } unmap{file, mapped};
    const QByteArray data = mapped
        ? QByteArray::fromRawData(reinterpret_cast<const char *>(mapped), qsizetype(file->size()))
        : device.readAll();
    // A device with no bytes passes this test too and gets the same message. The cast matters
    // because isspace() is undefined for negative char values.
    if (std::all_of(data.begin(), data.end(), [](char c) { return std::isspace(uchar(c)); }))
        throw Error(QStringLiteral("%1: the file is empty").arg(nameForErrors), DataPacketErrorType);
    DataPacketContents in = readDataPacket(data, nameForErrors);

    // Everything read; only now the table changes.
    Impl &m = *d;
    m.state = State::Browse;
    m.buffer.clear();
    m.fields = std::move(in.fields);
    m.extraParams = std::move(in.extraParams);
    m.rows = std::move(in.rows);
    m.deadRows = 0;
    m.deleted = std::move(in.deleted);
    // Numbered afresh in file order from 1, as 0 stands for no current row in the cursor keeper
    // and in restore().
    quint64 seq = 1;
    for (PacketRowPtr &r : m.rows)
        r->seq = seq++;
    m.nextSeq = seq;
    // Refers to the old fields by position, so it cannot outlive them.
    m.restriction.reset();
    m.view.clear();
    m.current = nullptr;
    // If one of the names is missing from the new fields, the whole list is dropped instead of
    // sorting by what is left of it.
    if (!m.indexFieldNames.isEmpty() && m.resolve(m.indexFieldNames).size() != size_t(m.indexFieldNames.size()))
        m.indexFieldNames.clear();
    m.resolveOrder();
    m.rebuildOrder();
    m.resync();
    m.bof = true;
    m.eof = m.order.empty();
}

void DataTable::saveToFile(const QString &path, Encoding encoding, bool keepChangeLog)
{
    d->checkBrowse(this);
    // Written as it is made: no copy of a large store is held whole.
    saveFileAtomically(path, [&](const ByteSink &sink) {
        writeDataPacket(sink, d->name, d->fields, d->extraParams, d->rows, d->deleted, encoding == Encoding::Plain,
                        keepChangeLog);
    });
    // Comes after the write, so a save that throws leaves the pending changes recorded.
    if (!keepChangeLog)
        mergeChangeLog();
}

// Being const, it neither posts an open edit, whose buffer stays out of the output, nor clears the
// change log. The packet is built whole in memory before it is written.
void DataTable::save(QIODevice &device, Encoding encoding, bool keepChangeLog) const
{
    const QByteArray bytes = d->serialize(encoding == Encoding::Plain, keepChangeLog);
    // A write that takes only part of the bytes counts as a failure too.
    if (device.write(bytes) != bytes.size())
        throw Error(QStringLiteral("%1: cannot write the data packet: %2").arg(d->name, device.errorString()),
                    DataPacketErrorType);
}

} // namespace qv
