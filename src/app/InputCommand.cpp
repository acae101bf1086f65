/*
 * Enters rows into a script's input dataset from the command line. The arguments become a Request,
 * which drives one InputSession; the session selects the script in the browser, so that the core's
 * dataset is open on it, and then works on that dataset. Both writing modes turn all their text
 * into checked values before they touch a row. Wrong arguments travel as Usage and a refusal by
 * the session as Error, which keeps their exit statuses apart. The CSV splitter knows nothing of
 * fields or scripts.
 */
#include "app/InputCommand.h"

#include "app/AppCore.h"
#include "app/RunController.h"
#include "app/ScriptBrowser.h"
#include "catalog/InputDataset.h"
#include "catalog/InputValue.h"
#include "catalog/InputView.h"
#include "catalog/ScriptKind.h"
#include "util/Error.h"

#include <QDir>
#include <QFile>
#include <QStringDecoder>
#include <optional>

namespace qv {

namespace {

// Thrown by parseArguments and caught in runInputCommand. It does not derive from Error, so
// neither handler there can take the other's case.
struct Usage
{
    QString message;
};

// Once parseArguments has returned it, exactly one of values, csvFile and show is filled, and row
// or append is present only together with values, never both.
struct Request
{
    QString service;
    QString id;
    QList<std::pair<QString, QString>> values; // --set
    std::optional<int> row;                    // --row N (from 1)
    bool append = false;
    QString csvFile;
    bool show = false;
};

Request parseArguments(const QStringList &args)
{
    Request r;
    QStringList positional;
    for (qsizetype i = 0; i < args.size(); ++i) {
        const QString &a = args.at(i);
        // Takes the argument after the option and moves i past it, so the loop does not read it a
        // second time. Text that itself begins with -- is accepted as a value.
        auto value = [&]() -> QString {
            if (i + 1 >= args.size())
                throw Usage{a + QStringLiteral(" needs a value")};
            return args.at(++i);
        };
        if (a == QLatin1String("--set")) {
            const QString v = value();
            const qsizetype eq = v.indexOf(QLatin1Char('='));
            // The split is at the first equals sign: A=1=2 gives field A with value 1=2, and A=
            // gives an empty value. With =5 the position is 0 and without a sign it is -1, so both
            // are refused.
            if (eq <= 0)
                throw Usage{QStringLiteral("--set takes FIELD=VALUE, not \"%1\"").arg(v)};
            r.values.append({v.left(eq), v.mid(eq + 1)});
        } else if (a == QLatin1String("--row")) {
            bool ok = false;
            const QString v = value();
            const int n = v.toInt(&ok);
            if (!ok || n < 1)
                throw Usage{QStringLiteral("--row takes a row number from 1, not \"%1\"").arg(v)};
            r.row = n;
        } else if (a == QLatin1String("--append")) {
            r.append = true;
        } else if (a == QLatin1String("--from-csv")) {
            r.csvFile = value();
        } else if (a == QLatin1String("--show")) {
            r.show = true;
        } else if (a.startsWith(QLatin1String("--"))) {
            throw Usage{QStringLiteral("unknown option for input: ") + a};
        } else {
            positional << a;
        }
    }
    if (positional.size() != 2)
        throw Usage{QStringLiteral("input needs SERVICE and script ID")};
    r.service = positional.at(0);
    r.id = positional.at(1);
    // Several --set options count as one mode. An empty file name counts as none, so --from-csv
    // with an empty argument alone gives 0 and is refused.
    const int modes = int(!r.values.isEmpty()) + int(!r.csvFile.isEmpty()) + int(r.show);
    if (modes != 1)
        throw Usage{QStringLiteral("input needs exactly one of --set, --from-csv and --show")};
    if (r.row && r.append)
        throw Usage{QStringLiteral("--row and --append go one at a time")};
    if ((r.row || r.append) && r.values.isEmpty())
        throw Usage{QStringLiteral("--row and --append go with --set")};
    return r;
}

// The fields a person can type into in the script's view: the shown
// controls of the form, the editable columns of the grid.
QStringList editableFields(const InputView &view)
{
    QStringList fields;
    if (view.kind == InputView::Kind::Form) {
        for (const InputControlInfo &c : view.controls)
            if (c.visible)
                fields << c.fieldName;
    } else {
        // A view of kind None would also come down this branch; the session's constructor rejects
        // it before it calls here.
        for (const GridColumnInfo &c : view.columns)
            if (!c.readOnly)
                fields << c.fieldName;
    }
    return fields;
}

// Works on the dataset that core.input() hands out, held by reference, so the core must outlive
// the session and changes are seen by whoever else uses it. Once constructed, a session has its
// script selected, the dataset open and the editable names collected.
class InputSession
{
public:
    InputSession(AppCore &core, const Request &request) : m_input(core.input())
    {
        const ScriptKey key{request.service, request.id};
        if (!core.catalog().findService(key.parentId))
            throw Error(
                QStringLiteral("No service \"%1\" is registered (see: quorvalindex services)").arg(key.parentId));
        const CatalogNode *node = core.catalog().findScript(key.parentId, key.id);
        // A script without SQL lines is reported like a missing one. The null test has to stay
        // first, because the other side dereferences node.
        if (!node || node->script()->sqlLines.isEmpty())
            throw Error(QStringLiteral("Service \"%1\" has no script \"%2\" (see: quorvalindex scripts)")
                            .arg(key.parentId, key.id));
        if (!isInputKind(core.runs().kindOf(key)))
            throw Error(
                QStringLiteral("Script \"%1\" is not an input script: it is run with quorvalindex run").arg(key.id));
        // The rows are those the script's view shows: it is shown first, as
        // a person would open it.
        core.browser().select(key);
        if (core.browser().inputView().kind == InputView::Kind::None || !m_input.isOpen())
            throw Error(QStringLiteral("Script \"%1\" has no input fields").arg(key.id));
        m_editable = editableFields(core.browser().inputView());
    }

    // The field as the dataset names it; refuses fields the view does not let anyone type into.
    QString requireEditable(const QString &name) const
    {
        const DataTable &cds = m_input.cds();
        if (!cds.hasField(name))
            throw Error(QStringLiteral("There is no input field \"%1\"; the fields are: %2")
                            .arg(name, m_editable.join(QStringLiteral(", "))),
                        ErrorKind::Usage);
        // The name is read back from the dataset's own definition, so callers go on with its
        // spelling and not the typed one. The view may spell it in another case, hence the
        // case-insensitive test.
        const QString field = cds.fields().at(cds.fieldIndex(name)).name;
        if (!m_editable.contains(field, Qt::CaseInsensitive))
            throw Error(QStringLiteral("Field \"%1\" is read-only: its value is filled in, not typed").arg(field),
                        ErrorKind::Usage);
        return field;
    }

    // Every value checked before anything changes, so a refused one leaves the file as it was.
    QList<std::pair<QString, QVariant>> checkValues(const QList<std::pair<QString, QString>> &values) const
    {
        // Duplicate names are kept in order: with A=1 and then A=2, both are set and 2 comes last.
        QList<std::pair<QString, QVariant>> checked;
        for (const auto &[name, text] : values) {
            const QString field = requireEditable(name);
            checked.append({field, inputValueFromText(m_input.cds().field(field), text)});
        }
        return checked;
    }

    int set(const Request &r, QTextStream &out)
    {
        const QList<std::pair<QString, QVariant>> values = checkValues(r.values);
        DataTable &cds = m_input.cds();
        const int count = cds.recordCount();
        // An empty dataset needs no option, so a bare --set adds its first row. Once there are
        // rows, a bare --set is refused, as it does not say which one is meant.
        bool appending = r.append || (!r.row && count == 0);
        if (r.row) {
            if (*r.row > count)
                throw Error(QStringLiteral("There is no row %1: the input holds %2 row(s)").arg(*r.row).arg(count),
                            ErrorKind::Usage);
            // --row counts from 1 and the dataset from 0, so --row 3 moves to index 2. The move
            // must come before apply, which edits the current row.
            cds.moveTo(*r.row - 1);
        } else if (!appending) {
            throw Error(QStringLiteral("The input holds %1 row(s): say which with --row N, or add one with --append")
                            .arg(count),
                        ErrorKind::Usage);
        }
        apply(values, appending);
        out << (appending ? "Row appended" : "Row changed") << "; " << cds.recordCount() << " row(s) in "
            << QDir::toNativeSeparators(m_input.dataFilePath(m_input.tableName())) << Qt::endl;
        return 0;
    }

    int fromCsv(const QString &path, QTextStream &out)
    {
        QFile file(path);
        if (!file.open(QIODevice::ReadOnly))
            throw Error(QStringLiteral("Cannot read %1: %2").arg(path, file.errorString()), ErrorKind::Io);
        QStringDecoder decoder(QStringDecoder::Utf8);
        // decode returns a lazy object, and storing it in a QString is what runs the decoding.
        // With auto here, hasError below would be asked before a byte was looked at.
        const QString text = decoder.decode(file.readAll());
        if (decoder.hasError())
            throw Error(QStringLiteral("%1 is not UTF-8 text").arg(path), ErrorKind::Data);
        const QList<QStringList> records = parseCsvText(text);
        if (records.isEmpty())
            throw Error(QStringLiteral("%1 has no header line").arg(path), ErrorKind::Data);
        const QStringList header = records.first();
        QList<QList<std::pair<QString, QVariant>>> rows;
        // Record 0 is the header, so i + 1 counts records with the header as 1: the first data
        // record is reported as 2. A file with just a header passes and appends 0 rows.
        for (qsizetype i = 1; i < records.size(); ++i) {
            const QStringList &record = records.at(i);
            if (record.size() != header.size())
                throw Error(QStringLiteral("%1, line %2: %3 value(s) for %4 field(s)")
                                .arg(path)
                                .arg(i + 1)
                                .arg(record.size())
                                .arg(header.size()),
                            ErrorKind::Data);
            QList<std::pair<QString, QString>> values;
            for (qsizetype c = 0; c < header.size(); ++c)
                values.append({header.at(c), record.at(c)});
            // checkValues does not know the file, so its Error is thrown again with the path and
            // record number in front and its kind kept. No row has been added yet at this point.
            try {
                rows << checkValues(values);
            } catch (const Error &e) {
                throw Error(QStringLiteral("%1, line %2: %3").arg(path).arg(i + 1).arg(e.message()), e.kind());
            }
        }
        // All or nothing: a row the dataset refuses puts the earlier ones back.
        const DataTable::Snapshot before = m_input.cds().snapshot();
        try {
            for (const auto &values : rows)
                apply(values, true);
        } catch (...) {
            // If the third of five rows fails, the first two are already posted. The cancel ends
            // any pending row before restore takes those two out, and writeDataFile then brings
            // the file back in step with memory.
            m_input.cancel();
            m_input.cds().restore(before);
            m_input.writeDataFile();
            throw;
        }
        out << rows.size() << " row(s) appended; " << m_input.cds().recordCount() << " row(s) in "
            << QDir::toNativeSeparators(m_input.dataFilePath(m_input.tableName())) << Qt::endl;
        return 0;
    }

    // Lists all fields of the dataset, read-only ones included. The walk moves the dataset's
    // cursor and leaves it at the end.
    int show(QTextStream &out)
    {
        DataTable &cds = m_input.cds();
        QStringList header{QStringLiteral("#")};
        for (const FieldDef &f : cds.fields())
            header << f.name;
        out << header.join(QLatin1Char('\t')) << Qt::endl;
        int n = 0;
        for (cds.first(); !cds.eof(); cds.next()) {
            QStringList line{QString::number(++n)};
            // Tabs and line feeds inside a value become spaces, so that one row stays on one line
            // and its columns match the header.
            for (const FieldDef &f : cds.fields())
                line << cds.text(f.name)
                            .replace(QLatin1Char('\t'), QLatin1Char(' '))
                            .replace(QLatin1Char('\n'), QLatin1Char(' '));
            out << line.join(QLatin1Char('\t')) << Qt::endl;
        }
        out << n << " row(s)" << Qt::endl;
        return 0;
    }

private:
    // Writes one row, from append or edit to post. After an exception the cancel drops the
    // half-filled row, so no pending edit stays behind in the shared dataset, and the caller still
    // gets the exception.
    void apply(const QList<std::pair<QString, QVariant>> &values, bool appending)
    {
        try {
            if (appending)
                m_input.append();
            else
                m_input.edit();
            for (const auto &[field, value] : values)
                m_input.setValue(field, value);
            m_input.post();
        } catch (...) {
            m_input.cancel();
            throw;
        }
    }

    InputDataset &m_input;
    // Filled once by the constructor; selecting another script during the session would make it
    // stale.
    QStringList m_editable;
};

} // namespace

// One pass with two states: inside quotes, commas and line breaks are plain text; outside, they
// end a field or a record. The line a,"b,c" therefore gives the two fields a and b,c.
QList<QStringList> parseCsvText(const QString &source)
{
    QString text = source;
    // Left in place, the mark would become part of the first header name, and that field would not
    // be found.
    if (text.startsWith(QChar(0xFEFF)))
        text.remove(0, 1);
    QList<QStringList> records;
    QStringList record;
    QString field;
    bool quoted = false;
    // Tells an empty field from no field. The line a, gives two fields and a line of just "" gives
    // one empty field, while a blank line gives no record.
    bool fieldStarted = false;
    auto endRecord = [&]() {
        if (fieldStarted || !record.isEmpty()) {
            record << field;
            records << record;
        }
        record.clear();
        field.clear();
        fieldStarted = false;
    };
    for (qsizetype i = 0; i < text.size(); ++i) {
        const QChar c = text.at(i);
        if (quoted) {
            if (c == QLatin1Char('"')) {
                // A doubled quote stands for one quote character, and i skips the second: "a""b"
                // gives a"b.
                if (i + 1 < text.size() && text.at(i + 1) == QLatin1Char('"')) {
                    field += c;
                    ++i;
                } else {
                    quoted = false;
                }
            } else {
                field += c;
            }
        } else if (c == QLatin1Char('"')) {
            quoted = true;
            fieldStarted = true;
        } else if (c == QLatin1Char(',')) {
            record << field;
            field.clear();
            fieldStarted = true;
        } else if (c == QLatin1Char('\r')) {
            continue;
        } else if (c == QLatin1Char('\n')) {
            endRecord();
        } else {
            field += c;
            fieldStarted = true;
        }
    }
    if (quoted)
        throw Error(QStringLiteral("The CSV text ends inside a quoted value"), ErrorKind::Data);
    // Stores a last record that has no line break after it; after a final line break there is
    // nothing left to add.
    endRecord();
    return records;
}

int runInputCommand(AppCore &core, const QStringList &args, QTextStream &out, QTextStream &err)
{
    Request request;
    try {
        request = parseArguments(args);
    } catch (const Usage &usage) {
        err << "quorvalindex: " << usage.message << "\n(see quorvalindex --help)" << Qt::endl;
        return 2;
    }
    try {
        // The session is built before the mode is looked at, so an unknown service or script is
        // reported ahead of a missing unit.
        InputSession session(core, request);
        // Listing comes before the unit check and so works without a unit code; the two writing
        // modes need one of at least 5 characters.
        if (request.show)
            return session.show(out);
        if (core.profile().hoscode.size() < 5)
            throw Error(QStringLiteral("The unit is not set: run quorvalindex set-unit HOSCODE first"));
        if (!request.csvFile.isEmpty())
            return session.fromCsv(request.csvFile, out);
        return session.set(request, out);
    } catch (const Error &e) {
        // Errors of kind Usage from the session also end here with 1; status 2 is kept for what
        // parseArguments refuses.
        err << "quorvalindex: " << e.message() << Qt::endl;
        return 1;
    }
}

} // namespace qv
