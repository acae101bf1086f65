#pragma once

#include <QDialog>
#include <memory>

#include "data/HospitalProfile.h"

class QLabel;
class QLineEdit;
class QPushButton;
class QTreeWidget;

namespace qv {
class AppCore;
class HospitalSettings;

namespace ui {

// The settings window: the unit from the hospital directory, the default
// service host and the credentials sent to script services.
class SettingsDialog : public QDialog
{
    Q_OBJECT
public:
    explicit SettingsDialog(AppCore &core, QWidget *parent = nullptr);
    ~SettingsDialog() override;

    // Types a unit code into the code box, as the user would (also what the
    // screenshots use to show a found unit).
    void lookUp(const QString &code);

protected:
    void showEvent(QShowEvent *event) override;

private:
    void openDirectory();
    void showLookup();
    void saveUnit();
    void saveDefaultService();
    void showError(const QString &message);

    AppCore &m_core;
    // The window's own copy of the profile; the core takes it on save.
    HospitalProfile m_profile;
    std::unique_ptr<HospitalSettings> m_lookup;
    bool m_opened = false;
    QLineEdit *m_code;
    QLabel *m_tick;
    QTreeWidget *m_unit;
    QPushButton *m_save;
    QLineEdit *m_host;
    QLineEdit *m_user;
    QLineEdit *m_password;
    QPushButton *m_saveService;
};

} // namespace ui
} // namespace qv
