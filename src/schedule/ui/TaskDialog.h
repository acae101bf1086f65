#pragma once

#include <QDialog>
#include <QList>
#include <array>
#include <functional>

#include "app/ScriptKey.h"
#include "schedule/PlanString.h"

class QCheckBox;
class QComboBox;
class QDateEdit;
class QGroupBox;
class QLabel;
class QPushButton;
class QRadioButton;
class QSpinBox;
class QStackedWidget;
class QTimeEdit;

namespace qv {
class AppCore;

namespace ui {

class AdvancedScheduleDialog;

// The task window: when and how often a script is run and submitted by
// itself. It shows the script's stored schedule; OK hands the settings to
// the core, which stores them and (re)starts the script's event.
class TaskDialog : public QDialog
{
    Q_OBJECT
public:
    TaskDialog(AppCore &core, const ScriptKey &key, QWidget *parent = nullptr);

    // Every script selected in the list gets the same schedule; the window
    // shows the first.
    void setKeys(const QList<ScriptKey> &keys);

    // The settings as the controls hold them now.
    ScheduleSettings settings() const;

    // Shows the advanced-options window and returns whether it was accepted;
    // tests replace it so nobody has to click in a second modal window.
    std::function<bool(AdvancedScheduleDialog &)> runAdvanced;

public Q_SLOTS:
    void done(int result) override;

private:
    void buildControls();
    void showSettings(const ScheduleSettings &s);
    void typeChanged(int index);
    void pauseChanged(bool paused);
    void openAdvanced();

    AppCore &m_core;
    QList<ScriptKey> m_keys;
    ScheduleSettings m_settings; // what the controls do not show: start date, end date, stored plan

    QLabel *m_reportId = nullptr;
    QLabel *m_reportName = nullptr;
    QComboBox *m_type = nullptr;
    QTimeEdit *m_startTime = nullptr;
    QPushButton *m_advance = nullptr;
    QGroupBox *m_group = nullptr;
    QStackedWidget *m_pages = nullptr;
    QSpinBox *m_everyDays = nullptr;
    std::array<QCheckBox *, 7> m_weekDays{};
    QSpinBox *m_weekLoop = nullptr;
    QRadioButton *m_onDay = nullptr;
    QRadioButton *m_onWeekday = nullptr;
    QSpinBox *m_monthDay = nullptr;
    QComboBox *m_monthWeekday = nullptr;
    QComboBox *m_monthWeek = nullptr;
    QDateEdit *m_onceDate = nullptr;
    QCheckBox *m_pause = nullptr;
    QPushButton *m_ok = nullptr;
};

} // namespace ui
} // namespace qv
