/*
 * Turns the parameter names found in a report's SQL into values, taken from the hospital profile
 * or from a selectable fiscal year. Years are held as Buddhist-era text and converted to the
 * common era by subtracting 543 when a value is produced. paramValue() may change the selection,
 * while the paramRows() overloads share rowsFor(), which only reads it. buildYearList() has to run
 * before a year can be selected.
 */
#include "run/ReportParams.h"

#include "data/Records.h"
#include "run/ParamReader.h"
#include "util/Clock.h"

namespace qv {

ReportParams::ReportParams(std::function<HospitalProfile()> profile, const Clock &clock, QObject *parent)
    : QObject(parent), m_profile(std::move(profile)), m_clock(clock)
{}

// On 2024-10-01 this gives 2568, 2567, ... 2550; on 2024-09-30 it starts at 2567.
QStringList ReportParams::yearList(const QDate &today)
{
    QStringList years;
    if (today.month() >= 10)
        years << QString::number(today.year() + 544);
    for (int y = today.year() + 543; y >= 2550; --y)
        years << QString::number(y);
    return years;
}

void ReportParams::buildYearList()
{
    m_years = yearList(m_clock.today());
    // An index into the previous list could mean another year in the new one, so the selection is
    // dropped.
    setSelectedIndex(-1);
}

void ReportParams::setSelectedIndex(int index)
{
    // Normalising before the comparison means a bad index with nothing selected emits no signal.
    if (index < -1 || index >= m_years.size())
        index = -1;
    if (index == m_selected)
        return;
    // Stored before the signal, so a directly connected slot already reads the new index.
    m_selected = index;
    Q_EMIT selectedIndexChanged(index);
}

// The empty text, as opposed to a null QString, which Qt binds as SQL NULL.
static QString emptyText()
{
    return QStringLiteral("");
}

static QString textOf(const QString &value)
{
    return value.isNull() ? emptyText() : value;
}

QString ReportParams::profileValue(const QString &lowerName) const
{
    const HospitalProfile p = m_profile ? m_profile() : HospitalProfile();
    if (lowerName == QLatin1String("hoscode"))
        return textOf(p.hoscode);
    if (lowerName == QLatin1String("hosname"))
        return textOf(p.hosname);
    if (lowerName == QLatin1String("subdistcode"))
        return textOf(p.subdistcode);
    if (lowerName == QLatin1String("distcode"))
        return textOf(p.distcode);
    if (lowerName == QLatin1String("provcode"))
        return textOf(p.provcode);
    return emptyText();
}

QString ReportParams::paramValue(const QString &name)
{
    const QString lower = name.toLower();
    if (lower == QLatin1String("rep_year") || lower == QLatin1String("rep_govyear")) {
        // Goes through the setter, so listeners hear of the implicit choice.
        if (m_selected < 0 && !m_years.isEmpty())
            setSelectedIndex(0);
        if (m_selected < 0)
            return emptyText(); // no years at all (a clock before 2007)
        return QString::number(m_years.at(m_selected).toInt() - 543);
    }
    return profileValue(lower);
}

QList<ReportParams::Row> ReportParams::paramRows(Script *script, const QString &sql, const QString &provider) const
{
    if (!script)
        return {};
    if (!script->paramReader)
        script->paramReader = std::make_shared<ParamReader>();
    // setSQL() discards the previous text's results, so the reader can be reused; afterwards it
    // describes this SQL.
    script->paramReader->setSQL(sql, sqlDialectFor(provider));
    return rowsFor(script->paramReader->paramNames());
}

QList<ReportParams::Row> ReportParams::paramRows(const QString &sql, const QString &provider) const
{
    return rowsFor(ParamReader(sql, sqlDialectFor(provider)).paramNames());
}

QList<ReportParams::Row> ReportParams::rowsFor(const QStringList &names) const
{
    QList<Row> rows;
    for (const QString &name : names) {
        QString value;
        if (name == QLatin1String("hoscode") || name == QLatin1String("hosname") || name == QLatin1String("subdistcode")
            || name == QLatin1String("distcode") || name == QLatin1String("provcode")) {
            value = profileValue(name);
        } else if (name == QLatin1String("rep_year") || name == QLatin1String("rep_govyear")) {
            if (m_selected >= 0) {
                value = QString::number(m_years.at(m_selected).toInt() - 543);
            } else {
                // Matches the first entry of yearList() without selecting it: in October 2024 both
                // lead to 2025 (2568 - 543).
                const QDate today = m_clock.today();
                value = QString::number(today.month() >= 10 ? today.year() + 1 : today.year());
            }
        } else {
            value = QStringLiteral("Null");
        }
        rows << Row{name, value};
    }
    return rows;
}

} // namespace qv
