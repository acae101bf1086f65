/*
 * Reads a script document's options, decides which provider or input view applies to a database,
 * and returns the matching SQL. ScriptOptions splits the option block into keys and values.
 * checkResult() tests the providers' table lists against the tables present and otherwise falls
 * back on SCRIPT_FLOW. Its result string is what sqlFor() takes to find the section to run. Both
 * walk the entries given by providerEntries(), in rising order.
 */
#include "catalog/ScriptDocument.h"

#include "catalog/ScriptKind.h"
#include "util/Error.h"
#include "util/TextHelpers.h"

#include <QRegularExpression>

#include <algorithm>

namespace qv {

static QStringList textLines(const QString &text)
{
    // "\r\n" must come first among the alternatives, or a Windows line end would count as two
    // breaks.
    static const QRegularExpression lineBreak(QStringLiteral("\r\n|\n|\r"));
    return text.split(lineBreak);
}

ScriptOptions::ScriptOptions(const QString &blockText)
{
    for (const QString &line : textLines(blockText)) {
        const qsizetype eq = line.indexOf(QLatin1Char('='));
        if (eq < 0)
            continue;
        // The two lists are filled together, so an index in one fits the other. Keys are neither
        // trimmed nor checked for repeats. "Provider1=a=b" gives the key "provider1" and the value
        // "a=b".
        m_keys << line.left(eq).toLower();
        m_values << line.mid(eq + 1);
    }
}

QString ScriptOptions::value(const QString &key) const
{
    // With a repeated key the first line wins. A missing key and an empty value both give an empty
    // string; contains() tells them apart.
    const qsizetype i = m_keys.indexOf(key.toLower());
    return i < 0 ? QString() : m_values.at(i);
}

bool ScriptOptions::contains(const QString &key) const
{
    return m_keys.contains(key.toLower());
}

// Returns the entries worth testing instead of counting up to a possibly huge number. Entries
// without any key all read as empty options, so the first of them can stand for the rest. With
// provider1 and provider3 named and a count of 5, the result is 1, 2, 3.
QList<int> ScriptOptions::providerEntries(int count) const
{
    // Keys are held in lower case; the entry number is written in decimal
    // without leading zeros, as the markers are.
    static const QRegularExpression entryKey(QStringLiteral("^provider([1-9][0-9]{0,9})(_validate_tables)?$"));
    QList<int> named;
    for (const QString &key : m_keys) {
        const QRegularExpressionMatch m = entryKey.match(key);
        if (!m.hasMatch())
            continue;
        bool ok = false;
        // Ten digits can exceed an int; ok is then false and the key is ignored.
        const int i = m.captured(1).toInt(&ok);
        if (ok && i <= count)
            named << i;
    }
    std::sort(named.begin(), named.end());
    // std::unique joins neighbours only, so it relies on the sort. Repeats are normal, as an entry
    // can have both a name key and a table key.
    named.erase(std::unique(named.begin(), named.end()), named.end());

    int firstUnnamed = 1;
    // Needs the sorted list without repeats: the number moves up past each entry that follows on
    // without a gap and stays at the first hole.
    for (const int i : named) {
        if (i == firstUnnamed)
            ++firstUnnamed;
    }
    if (firstUnnamed <= count)
        named.insert(std::lower_bound(named.begin(), named.end(), firstUnnamed), firstUnnamed);
    return named;
}

QString ScriptDocument::section(const QString &marker) const
{
    const TextPieces pieces = explodeText(marker, m_text);
    // Without the marker there is no second piece, and the section is empty.
    return pieces.size() >= 2 ? pieces.at(1) : QString();
}

int providerCount(const ScriptOptions &options)
{
    const QString text = options.value(QStringLiteral("PROVIDERS"));
    if (text.isEmpty())
        return 0;
    static const QRegularExpression decimal(QStringLiteral("^[+-]?[0-9]+$"));
    bool ok = false;
    // ok stays false when the pattern does not match, so "3x" and the overflowing "99999999999"
    // end in the same error. Missing or empty text counts as 0 instead.
    const int n = decimal.match(text).hasMatch() ? text.toInt(&ok) : 0;
    if (!ok)
        throw Error(QStringLiteral("'%1' is not a valid integer value").arg(text), QStringLiteral("EConvertError"));
    return n;
}

QString tableListText(const QStringList &tables)
{
    QStringList parts;
    parts.reserve(tables.size());
    for (const QString &name : tables) {
        bool quote = false;
        for (const QChar c : name) {
            if (c == QLatin1Char(',') || c == QLatin1Char('"') || c.unicode() <= 0x20) {
                quote = true;
                break;
            }
        }
        parts << (quote ? QLatin1Char('"') + name + QLatin1Char('"') : name);
    }
    return parts.join(QLatin1Char(','));
}

bool tablesPresent(const QString &validateTables, const QString &listText)
{
    // Commas at both ends let whole names be compared: in ",visits,patients," the piece
    // ",patient," is not found. Case matters.
    const QString haystack = QLatin1Char(',') + listText + QLatin1Char(',');
    for (const QString &piece : explodeText(QStringLiteral(","), validateTables)) {
        if (!haystack.contains(QLatin1Char(',') + piece + QLatin1Char(',')))
            return false;
    }
    return true;
}

QString ScriptDocument::checkResult(const std::function<QStringList()> &tableList) const
{
    if (!hasOptions())
        return CheckResult::NotSpecific;
    const ScriptOptions opts = options();
    if (!opts.value(QStringLiteral("PROVIDERS")).isEmpty()) {
        // The table list is asked for only when PROVIDERS has a value, so other scripts do not
        // call tableList.
        const QString listText = tableListText(tableList());
        for (const int i : opts.providerEntries(providerCount(opts))) {
            const QString tables = opts.value(QStringLiteral("PROVIDER%1_VALIDATE_TABLES").arg(i));
            if (tablesPresent(tables, listText))
                return opts.value(QStringLiteral("PROVIDER%1").arg(i));
        }
    }
    // Reached when no provider fits. Option keys ignore case, but these values must match exactly.
    const QString flow = opts.value(QStringLiteral("SCRIPT_FLOW"));
    if (flow == QLatin1String("FORM_INPUT") || flow == QLatin1String("TRY_SQL_FIRST_THEN_FORM_INPUT"))
        return CheckResult::FormInput;
    if (flow == QLatin1String("DATA_GRID") || flow == QLatin1String("TRY_SQL_FIRST_THEN_DATA_GRID"))
        return CheckResult::DataGrid;
    return CheckResult::InvalidDb;
}

QString ScriptDocument::sqlFor(const QString &result) const
{
    // A document without options is itself the SQL, so its whole text is returned.
    if (result == CheckResult::NotSpecific)
        return m_text;
    const ScriptKind kind = scriptKindOf(result);
    if (kind == ScriptKind::InvalidDatabase)
        return QStringLiteral("//INVALID_DB");
    if (isInputKind(kind))
        return QString();
    const ScriptOptions opts = options();
    for (const int i : opts.providerEntries(providerCount(opts))) {
        // The result is a provider's name, not its number, so the entry is looked up again to find
        // its marker.
        if (opts.value(QStringLiteral("PROVIDER%1").arg(i)) == result)
            return section(providerSqlMarker(i));
    }
    return QString();
}

} // namespace qv
