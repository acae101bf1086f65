#pragma once

#include "data/HospitalProfile.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <functional>

namespace qv {

class Clock;
class Script;

// The seven report parameters, the year selector behind them and the
// parameter list of the "Info." page.
class ReportParams : public QObject
{
    Q_OBJECT
public:
    // The profile is read each time a value is needed, so a saved profile
    // applies to the next run.
    ReportParams(std::function<HospitalProfile()> profile, const Clock &clock, QObject *parent = nullptr);

    // Buddhist-era years, newest first: the fiscal year first (this year +
    // 544 from October), then this year + 543 down to 2550.
    static QStringList yearList(const QDate &today);
    void buildYearList(); // once, at start-up, from the clock
    const QStringList &years() const { return m_years; }
    int selectedIndex() const { return m_selected; }
    void setSelectedIndex(int index);

    // One value by name, compared in lower case; an unknown name and an
    // empty profile member give the empty text (never a null QString).
    // A year asked for with no year selected selects the first one.
    QString paramValue(const QString &name);

    struct Row
    {
        QString name;
        QString value;
        bool operator==(const Row &) const = default;
    };
    // The parameter list for an SQL text: each parameter as written, with
    // the value it would get ("Null" for unknown names, matched exactly).
    // The SQL is read with the rules of the service's provider (empty: MySQL).
    // Does not change the year selection.
    QList<Row> paramRows(const QString &sql, const QString &provider = QString()) const;
    // The same, reading the names through the script's own parameter reader
    // (created on first use); no script gives an empty list.
    QList<Row> paramRows(Script *script, const QString &sql, const QString &provider = QString()) const;

Q_SIGNALS:
    void selectedIndexChanged(int index);

private:
    QString profileValue(const QString &lowerName) const;
    QList<Row> rowsFor(const QStringList &names) const;
    std::function<HospitalProfile()> m_profile;
    const Clock &m_clock;
    QStringList m_years;
    int m_selected = -1;
};

} // namespace qv
