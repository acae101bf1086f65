#pragma once

#include <QWizard>
#include <memory>

class QCheckBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;

namespace qv {
class AppCore;
class Notifier;
class ServiceRegistration;
} // namespace qv

namespace qv::ui {

class DatabasePage;
class UploadUrlPage;

// "New Connection": registers a script service. Next asks the service what
// it publishes (off the main thread) and shows it; then the upload
// addresses and the database; Finish writes the service and its scripts and
// starts fetching the scripts' text in the worker.
class NewServiceWizard : public QWizard
{
    Q_OBJECT
public:
    enum PageId { AddressPageId, InfoPageId, UploadPageId, DatabasePageId };

    explicit NewServiceWizard(AppCore &core, QWidget *parent = nullptr);
    ~NewServiceWizard() override;

    UploadUrlPage *uploadPage() const { return m_uploadPage; }
    DatabasePage *databasePage() const { return m_databasePage; }
    // The service registered by Finish ("" until then).
    QString registeredServiceId() const { return m_registeredId; }
    // True while the service's information is being fetched.
    bool fetching() const { return m_fetching; }

    bool validateCurrentPage() override;

private:
    QWizardPage *makeAddressPage();
    QWizardPage *makeInfoPage();
    void fetchInfo();
    bool finish();
    void showMessage(const QString &text);

    AppCore &m_core;
    std::unique_ptr<Notifier> m_messages; // the registration's messages, shown as boxes
    std::unique_ptr<ServiceRegistration> m_registration;
    QLineEdit *m_address = nullptr;
    QCheckBox *m_login = nullptr;
    QLineEdit *m_restUser = nullptr;
    QLineEdit *m_restPassword = nullptr;
    QPlainTextEdit *m_details = nullptr;
    UploadUrlPage *m_uploadPage = nullptr;
    DatabasePage *m_databasePage = nullptr;
    bool m_fetching = false;
    bool m_answerAccepted = false; // the next Next leaves the address page
    QString m_registeredId;
};

} // namespace qv::ui
