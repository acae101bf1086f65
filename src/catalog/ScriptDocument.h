#pragma once

#include <QString>
#include <QStringList>
#include <functional>

namespace qv {

// The check results a script record can hold in checkResult, besides a
// product name taken from the options block.
namespace CheckResult {
inline const QString NotSpecific = QStringLiteral("NOT_SPECIFIC");
inline const QString FormInput = QStringLiteral("FORM_INPUT");
inline const QString DataGrid = QStringLiteral("DATA_GRID");
inline const QString InvalidDb = QStringLiteral("INVALID_DB");
} // namespace CheckResult

// Key=value lines of a document's options block. Keys are matched without
// regard to case and without trimming; the first line with a key counts;
// a missing key reads as empty.
class ScriptOptions
{
public:
    ScriptOptions() = default;
    explicit ScriptOptions(const QString &blockText);

    QString value(const QString &key) const;
    bool contains(const QString &key) const;

    // The product entries from 1 to count worth visiting, in order: every
    // one the block names ("PROVIDER" + i or its "_VALIDATE_TABLES"), and
    // the first one it does not name. Entries the block does not name all
    // read alike (no name, no tables), so the first of them stands for the
    // rest, and a PROVIDERS of two thousand million costs no more than the
    // lines of the block.
    QList<int> providerEntries(int count) const;

private:
    QStringList m_keys; // lower-case, in line order
    QStringList m_values;
};

// A script document: plain SQL, or marked sections with an options block,
// one SQL section per database product and the input-form templates.
class ScriptDocument
{
public:
    static inline const QString OptionsMarker = QStringLiteral("#SQL_OPTIONS#");
    static inline const QString StructureMarker = QStringLiteral("#DATA_STUCTURE#");
    static inline const QString FormLayoutMarker = QStringLiteral("#FORM_LAYOUT#");
    static inline const QString GridLayoutMarker = QStringLiteral("#GRID_LAYOUT#");
    static inline const QString TemplateMarker = QStringLiteral("#DATA_TEMPLATE#");
    static QString providerSqlMarker(int i) { return QStringLiteral("#PROVIDER%1_SQL#").arg(i); }

    ScriptDocument() = default;
    explicit ScriptDocument(const QString &text) : m_text(text) {}

    const QString &text() const { return m_text; }
    bool isEmpty() const { return m_text.isEmpty(); }

    // The text between the first and second occurrence of the marker (to the
    // end when it occurs once; empty when it does not occur).
    QString section(const QString &marker) const;
    bool hasOptions() const { return m_text.contains(OptionsMarker); }
    ScriptOptions options() const { return ScriptOptions(section(OptionsMarker)); }

    // The check result. tableList is called at most once, and only when the
    // options block names product entries; it gives the table names of the
    // configured database in the order the database lists them.
    // Throws qv::Error when PROVIDERS is not a whole number (or tableList throws).
    QString checkResult(const std::function<QStringList()> &tableList) const;

    // The SQL the editor shows for a check result. Empty for the input
    // results, whose view comes from the templates instead.
    QString sqlFor(const QString &result) const;

private:
    QString m_text;
};

// The table names written as one comma-separated text; a name holding a
// comma, a double quote or any character up to the space is put in double quotes.
QString tableListText(const QStringList &tables);

// True when every piece of the comma-separated list occurs in the table list text.
bool tablesPresent(const QString &validateTables, const QString &tableListText);

// PROVIDERS read as a decimal integer; an empty value gives 0.
int providerCount(const ScriptOptions &options);

} // namespace qv
