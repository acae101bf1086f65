#pragma once

#include <QDateTime>
#include <QDialog>

class QCheckBox;
class QDateEdit;
class QDateTimeEdit;

namespace qv::ui {

// "Advance Schedule Options": the date a schedule starts and, when its box
// is checked, the date and time it ends.
class AdvancedScheduleDialog : public QDialog
{
    Q_OBJECT
public:
    // An end that is unset leaves the box unchecked with `now` in its picker.
    AdvancedScheduleDialog(const QDateTime &start, const QDateTime &end, const QDateTime &now,
                           QWidget *parent = nullptr);

    QDate startDate() const;
    bool endChecked() const;
    QDateTime endDate() const;

    void setStartDate(const QDate &date);
    void setEnd(bool checked, const QDateTime &end);

private:
    QDateEdit *m_start = nullptr;
    QCheckBox *m_endCheck = nullptr;
    QDateTimeEdit *m_end = nullptr;
};

} // namespace qv::ui
