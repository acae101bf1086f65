#pragma once

#include <QDialog>
#include <memory>

class QLineEdit;
class QPushButton;
class QTabWidget;

namespace qv {
class AppCore;
class Notifier;
} // namespace qv

namespace qv::ui {

class DatabasePage;
class UploadUrlPage;

// "Connection properties": a registered service's upload addresses and
// database settings. Finish tests the database connection (off the main
// thread) unless "ไม่ใช้ฐานข้อมูลตอนนี้" is ticked, and saves only when it
// connects. The service's address and credentials are shown, not edited;
// a diagnostic tab shows what the service answers.
class ServicePropertiesDialog : public QDialog
{
    Q_OBJECT
public:
    ServicePropertiesDialog(AppCore &core, const QString &serviceId, QWidget *parent = nullptr);
    ~ServicePropertiesDialog() override;

    UploadUrlPage *uploadPage() const { return m_uploadPage; }
    DatabasePage *databasePage() const { return m_databasePage; }

private:
    void finish();
    void save();
    void showMessage(const QString &text);

    AppCore &m_core;
    QString m_serviceId;
    std::unique_ptr<Notifier> m_messages;
    QTabWidget *m_tabs = nullptr;
    UploadUrlPage *m_uploadPage = nullptr;
    DatabasePage *m_databasePage = nullptr;
    QPushButton *m_finish = nullptr;
};

} // namespace qv::ui
