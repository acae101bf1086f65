#pragma once

#include <QWizardPage>
#include <functional>

#include "service/ServiceRegistration.h"

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace qv::ui {

class DatabaseNameBox;

// The "Database" page of the connection windows: the provider, server,
// port, user, password and database name the service's scripts run
// against. "Test connection" connects for real, off the main thread, and
// lists the server's databases; "ไม่ใช้ฐานข้อมูลตอนนี้" leaves the database
// out. The page is complete (Finish allowed) when the box is ticked or the
// last test connected with the entries shown.
class DatabasePage : public QWizardPage
{
    Q_OBJECT
public:
    explicit DatabasePage(QWidget *parent = nullptr);

    DatabaseEntries entries() const;
    // Fills the boxes; a provider not in the list selects none. Ticks the
    // skip box with its effect when entries.skip.
    void setEntries(const DatabaseEntries &entries);

    bool isComplete() const override;
    bool connectionOpen() const { return m_open; }
    bool testing() const { return m_testing; }

    // "Test connection": the list emptied, the entries checked, a real
    // connection, then "Connection successful!" or the reason it failed.
    // `then` gets whether the connection opened.
    void testConnection(const std::function<void(bool)> &then = {});
    void focusDatabaseName();

Q_SIGNALS:
    // After every test, when its outcome is shown.
    void testFinished(bool open);

private:
    // Checks the entries and connects when the box is not ticked and no
    // connection is open; `then` gets what came of it.
    enum class Attempt { Open, MissingEntry, Failed };
    void connectAndListDatabases(const std::function<void(Attempt)> &then);
    void setOpen(bool open);
    void applySkip();
    void note(const QString &text, bool failure);

    QComboBox *m_provider = nullptr;
    QLabel *m_unavailable = nullptr;
    QLineEdit *m_address = nullptr;
    QLineEdit *m_port = nullptr;
    QLineEdit *m_user = nullptr;
    QLineEdit *m_password = nullptr;
    DatabaseNameBox *m_database = nullptr;
    QPushButton *m_test = nullptr;
    QCheckBox *m_skip = nullptr;
    QList<QWidget *> m_entryWidgets; // what the skip box disables
    bool m_open = false;
    bool m_testing = false;
};

} // namespace qv::ui
