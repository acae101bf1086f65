/*
 * Lets a registered service's upload addresses and database settings be changed and written back.
 * The constructor loads them through ServiceMaintenance into two pages that the New Connection
 * wizard also uses. finish() checks the pages and, unless the database is skipped, starts a
 * connection test whose callback decides whether save() runs. save() reads the pages once more,
 * writes them and closes the dialog. Messages raised along the way reach the user through
 * m_messages, which is connected to showMessage().
 */
#include "service/ui/ServicePropertiesDialog.h"

#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/AppCore.h"
#include "app/ServiceController.h"
#include "app/ui/MessageBoxes.h"
#include "catalog/CatalogTree.h"
#include "data/Records.h"
#include "service/ServiceContext.h"
#include "service/ServiceMaintenance.h"
#include "service/ServiceRegistration.h"
#include "service/ui/DatabasePage.h"
#include "service/ui/ServiceDiagnosticPanel.h"
#include "service/ui/UploadUrlPage.h"
#include "util/Error.h"
#include "util/LogPage.h"

namespace qv::ui {

namespace {

// Disabled rather than merely read-only, so the field takes no focus and its text cannot be
// changed; the object name lets it be found by name.
QLineEdit *shownOnly(QWidget *parent, const QString &objectName, const QString &accessibleName, const QString &text)
{
    auto *edit = new QLineEdit(text, parent);
    edit->setObjectName(objectName);
    edit->setAccessibleName(accessibleName);
    edit->setEnabled(false);
    return edit;
}

} // namespace

ServicePropertiesDialog::ServicePropertiesDialog(AppCore &core, const QString &serviceId, QWidget *parent)
    : QDialog(parent), m_core(core), m_serviceId(serviceId), m_messages(std::make_unique<Notifier>())
{
    setObjectName(QStringLiteral("servicePropertiesDialog"));
    setWindowTitle(QStringLiteral("Connection properties"));
    setAccessibleName(QStringLiteral("Connection properties"));
    // Connected before the maintenance object below is given this notifier, since a message
    // emitted earlier would reach no slot and be lost.
    connect(m_messages.get(), &Notifier::messageShown, this, &ServicePropertiesDialog::showMessage);

    const CatalogNode *node = m_core.catalog().findService(serviceId);
    // Stays null when the id is not in the catalog; the window is still built, with empty fields.
    const ScriptService *service = node ? node->service() : nullptr;

    auto *connection = new QWidget(this);
    connection->setObjectName(QStringLiteral("connectionPage"));
    auto *connectionForm = new QFormLayout(connection);
    connectionForm->addRow(QStringLiteral("REST service URL:"),
                           shownOnly(connection, QStringLiteral("addressEdit"), QStringLiteral("REST service URL:"),
                                     service ? service->address : QString()));
    connectionForm->addRow(QStringLiteral("Username:"),
                           shownOnly(connection, QStringLiteral("serviceUserEdit"), QStringLiteral("Username:"),
                                     service ? service->userName : QString()));

    m_uploadPage = new UploadUrlPage(this);
    m_databasePage = new DatabasePage(this);
    m_tabs = new QTabWidget(this);
    m_tabs->setObjectName(QStringLiteral("propertyTabs"));
    m_tabs->setAccessibleName(QStringLiteral("Connection properties"));
    m_tabs->addTab(connection, QStringLiteral("New Connection"));
    m_tabs->addTab(m_uploadPage, QStringLiteral("Upload URL"));
    m_tabs->addTab(m_databasePage, QStringLiteral("Database"));
    // What the service answers, for whoever looks after the connection.
    m_tabs->addTab(new ServiceDiagnosticPanel(core, serviceId, this), QStringLiteral("Diagnostics"));
    // The dialog opens on the database settings, although their tab is third in the row.
    m_tabs->setCurrentWidget(m_databasePage);

    auto *buttons = new QDialogButtonBox(this);
    m_finish = buttons->addButton(QStringLiteral("Finish"), QDialogButtonBox::AcceptRole);
    m_finish->setObjectName(QStringLiteral("finishButton"));
    m_finish->setAccessibleName(QStringLiteral("Finish"));
    m_finish->setDefault(true);
    QPushButton *cancel = buttons->addButton(QStringLiteral("Cancel"), QDialogButtonBox::RejectRole);
    cancel->setObjectName(QStringLiteral("cancelButton"));
    cancel->setAccessibleName(QStringLiteral("Cancel"));
    connect(m_finish, &QPushButton::clicked, this, &ServicePropertiesDialog::finish);
    connect(cancel, &QPushButton::clicked, this, &QDialog::reject);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(m_tabs);
    layout->addWidget(buttons);

    if (service) {
        ServiceMaintenance maintenance(m_core.services().contextWith(*m_messages));
        try {
            // Both pages are filled from this one result, so it has to be complete before either
            // setter runs.
            const ServiceMaintenance::Properties p = maintenance.propertiesOf(*service);
            m_uploadPage->setUrls(p.uploadUrls);
            m_databasePage->setEntries(p.database);
        } catch (const Error &e) {
            // A password that cannot be read is shown empty; the rest can still be edited.
            showMessage(e.message());
            // The upload addresses do not depend on the password, so they can come straight from
            // the record.
            m_uploadPage->setUrls(service->uploadUrls);
        }
    } else {
        // Without a service there is nothing to save to, so Cancel is the way out.
        m_finish->setEnabled(false);
    }
}

// Defined here because the header merely forward-declares Notifier, and unique_ptr needs the
// complete type, which LogPage.h supplies, to delete it.
ServicePropertiesDialog::~ServicePropertiesDialog() = default;

void ServicePropertiesDialog::showMessage(const QString &text)
{
    messageBoxes::inform(this, {QMessageBox::Warning, QStringLiteral("Quorvalindex"), text});
}

// Checks run from cheap to slow: upload addresses, then the database name, then the connection
// test. Each failed check shows its message, brings the page concerned to the front and leaves the
// dialog open.
void ServicePropertiesDialog::finish()
{
    const DatabaseEntries db = m_databasePage->entries();
    if (m_uploadPage->urls().isEmpty()) {
        showMessage(ServiceRegistration::NeedUploadUrlMessage);
        m_tabs->setCurrentWidget(m_uploadPage);
        return;
    }
    // An empty database name is acceptable when the database is skipped, so skip is looked at
    // first.
    if (!db.skip && db.database.isEmpty()) {
        showMessage(ServiceRegistration::NeedDatabaseMessage);
        m_tabs->setCurrentWidget(m_databasePage);
        m_databasePage->focusDatabaseName();
        return;
    }
    // With the database skipped there is no connection to test, and saving happens at once.
    if (db.skip) {
        save();
        return;
    }
    // The test answers later, through the callback. Finish stays disabled until then, so a second
    // click cannot start another test, and it is enabled again whether or not the connection
    // opened, which allows another try after a failure.
    m_finish->setEnabled(false);
    m_databasePage->testConnection([this](bool open) {
        m_finish->setEnabled(true);
        if (open)
            save();
    });
}

void ServicePropertiesDialog::save()
{
    // Looked up again by id, because the dialog keeps no node pointer between opening and saving
    // and the catalog may have changed meanwhile.
    CatalogNode *node = m_core.catalog().findService(m_serviceId);
    ServiceMaintenance maintenance(m_core.services().contextWith(*m_messages));
    ServiceMaintenance::Properties p;
    p.database = m_databasePage->entries();
    p.uploadUrls = m_uploadPage->urls();
    // Any result other than Saved leaves the dialog open with the entries as typed.
    if (maintenance.saveProperties(node, p) != ServiceMaintenance::SaveResult::Saved)
        return;
    // Announced after the save has succeeded, so listeners that read the catalog find the new
    // values.
    m_core.services().notifyCatalogChanged();
    accept();
}

} // namespace qv::ui
