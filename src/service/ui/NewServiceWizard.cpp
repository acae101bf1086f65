/*
 * Leads the user through registering a script service, from its address and credentials through
 * its answer, the upload URLs and the database settings to Finish. The pages hold the input, while
 * m_registration checks and writes it and reports through m_messages, which showMessage() turns
 * into boxes. Next on the address page first sends a request off the main thread; the page turns
 * when the accepted answer sets m_answerAccepted and calls next() again. That answer also leaves
 * the pending service that finish() needs.
 */
#include "service/ui/NewServiceWizard.h"

#include <QAbstractButton>
#include <QCheckBox>
#include <QFont>
#include <QFormLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTabWidget>
#include <QVBoxLayout>

#include "app/AppCore.h"
#include "app/ServiceController.h"
#include "app/ui/MessageBoxes.h"
#include "service/ServiceRegistration.h"
#include "service/ui/DatabasePage.h"
#include "service/ui/OffMainThread.h"
#include "service/ui/UploadUrlPage.h"
#include "util/LogPage.h"

namespace qv::ui {

NewServiceWizard::NewServiceWizard(AppCore &core, QWidget *parent)
    : QWizard(parent), m_core(core), m_messages(std::make_unique<Notifier>())
{
    setObjectName(QStringLiteral("newServiceWizard"));
    setWindowTitle(QStringLiteral("New Connection"));
    setAccessibleName(QStringLiteral("New Connection"));
    setWizardStyle(QWizard::ClassicStyle);
    setOption(QWizard::NoBackButtonOnStartPage);
    setButtonText(QWizard::NextButton, QStringLiteral("Next >"));
    setButtonText(QWizard::BackButton, QStringLiteral("< Back"));
    setButtonText(QWizard::FinishButton, QStringLiteral("Finish"));
    setButtonText(QWizard::CancelButton, QStringLiteral("Cancel"));
    const std::pair<WizardButton, const char *> buttonNames[] = {{NextButton, "nextButton"},
                                                                 {BackButton, "backButton"},
                                                                 {FinishButton, "finishButton"},
                                                                 {CancelButton, "cancelButton"}};
    // The accessible names are read back from the button texts, so this loop has to come after the
    // setButtonText() calls.
    for (const auto &[which, name] : buttonNames) {
        button(which)->setObjectName(QString::fromLatin1(name));
        button(which)->setAccessibleName(buttonText(which));
    }

    // The registration gets this wizard's own notifier. fetchInfo() and finish() therefore show no
    // text of their own when a call is refused; they only move the focus or the page.
    m_registration = m_core.services().beginRegistration(*m_messages);
    connect(m_messages.get(), &Notifier::messageShown, this, &NewServiceWizard::showMessage);

    m_uploadPage = new UploadUrlPage(this);
    m_databasePage = new DatabasePage(this);
    setPage(AddressPageId, makeAddressPage());
    setPage(InfoPageId, makeInfoPage());
    setPage(UploadPageId, m_uploadPage);
    setPage(DatabasePageId, m_databasePage);
    setStartId(AddressPageId);
    // m_address is created by makeAddressPage(), so it can be used only after that call.
    m_address->setFocus();
}

NewServiceWizard::~NewServiceWizard() = default;

QWizardPage *NewServiceWizard::makeAddressPage()
{
    auto *page = new QWizardPage(this);
    page->setObjectName(QStringLiteral("addressPage"));
    page->setTitle(QStringLiteral("New Connection"));
    m_address = new QLineEdit(page);
    m_address->setObjectName(QStringLiteral("addressEdit"));
    m_address->setAccessibleName(QStringLiteral("REST service URL:"));

    auto *auth = new QWidget(page);
    m_login = new QCheckBox(QStringLiteral("Login to server"), auth);
    m_login->setObjectName(QStringLiteral("loginBox"));
    m_login->setAccessibleName(QStringLiteral("Login to server"));
    m_restUser = new QLineEdit(auth);
    m_restUser->setObjectName(QStringLiteral("serviceUserEdit"));
    m_restUser->setAccessibleName(QStringLiteral("Username:"));
    m_restPassword = new QLineEdit(auth);
    m_restPassword->setObjectName(QStringLiteral("servicePasswordEdit"));
    m_restPassword->setAccessibleName(QStringLiteral("Password:"));
    m_restPassword->setEchoMode(QLineEdit::Password);
    auto *authForm = new QFormLayout(auth);
    authForm->addRow(m_login);
    // The labels are greyed as they always were; the boxes stay usable:
    // what is typed is kept with the service, ticked or not.
    auto *userLabel = new QLabel(QStringLiteral("Username:"), auth);
    auto *passwordLabel = new QLabel(QStringLiteral("Password:"), auth);
    userLabel->setEnabled(false);
    passwordLabel->setEnabled(false);
    authForm->addRow(userLabel, m_restUser);
    authForm->addRow(passwordLabel, m_restPassword);
    auto *tabs = new QTabWidget(page);
    tabs->setObjectName(QStringLiteral("credentialTabs"));
    tabs->setAccessibleName(QStringLiteral("Authentication"));
    tabs->addTab(auth, QStringLiteral("Authentication"));

    auto *layout = new QVBoxLayout(page);
    layout->addWidget(new QLabel(QStringLiteral("REST service URL:"), page));
    layout->addWidget(m_address);
    layout->addWidget(tabs);
    return page;
}

// The success text is fixed because the address page leads here only after an accepted answer,
// when fetchInfo() has already filled m_details.
QWizardPage *NewServiceWizard::makeInfoPage()
{
    auto *page = new QWizardPage(this);
    page->setObjectName(QStringLiteral("infoPage"));
    page->setTitle(QStringLiteral("Connection info."));
    auto *succeeded = new QLabel(QStringLiteral("Connection succeeded."), page);
    QFont bold = succeeded->font();
    bold.setBold(true);
    succeeded->setFont(bold);
    m_details = new QPlainTextEdit(page);
    m_details->setObjectName(QStringLiteral("serverDetails"));
    m_details->setAccessibleName(QStringLiteral("Server detail:"));
    m_details->setReadOnly(true);
    m_details->setLineWrapMode(QPlainTextEdit::NoWrap);
    m_details->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    m_details->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(succeeded);
    layout->addWidget(new QLabel(QStringLiteral("Server detail:"), page));
    layout->addWidget(m_details);
    return page;
}

void NewServiceWizard::showMessage(const QString &text)
{
    messageBoxes::inform(this, {QMessageBox::Warning, QStringLiteral("Quorvalindex"), text});
}

// QWizard calls this before it leaves a page forwards and before it closes on Finish; false keeps
// the current page. The address page is asked twice for one move: the user's Next finds
// m_answerAccepted unset and starts the request, then the next() call made for the answer finds it
// set.
bool NewServiceWizard::validateCurrentPage()
{
    switch (currentId()) {
    case AddressPageId:
        if (m_answerAccepted) {
            // The flag is good for one move. If the user comes back to this page and presses Next,
            // the service is asked again, perhaps at another address.
            m_answerAccepted = false;
            return true;
        }
        fetchInfo();
        return false; // the page changes when a valid answer has arrived
    case DatabasePageId: return finish();
    default: return true;
    }
}

void NewServiceWizard::fetchInfo()
{
    // Two requests at once would each end in next(), and the second could carry the user past the
    // info page.
    if (m_fetching)
        return;
    const QString address = m_address->text();
    if (m_registration->checkAddress(address) != ServiceRegistration::NextResult::Accepted) {
        m_address->setFocus();
        return;
    }
    // infoRequest() below fills in the user and password of the request, so the credentials must
    // be handed over before it is called.
    m_registration->setRestCredentials(m_restUser->text(), m_restPassword->text());
    m_fetching = true;
    button(NextButton)->setEnabled(false);
    setCursor(Qt::BusyCursor);
    // infoRequest() runs in the capture, still on the main thread; the worker only sees the
    // finished request and the static fetchInfo(), so m_registration is not shared between
    // threads. The address is copied as well, so that the answer is matched with the text that was
    // sent even if the box is edited meanwhile.
    runOffMainThread(
        this, [request = m_registration->infoRequest(address)] { return ServiceRegistration::fetchInfo(request); },
        [this, address](const ServiceRegistration::InfoAnswer &answer) {
            m_fetching = false;
            unsetCursor();
            button(NextButton)->setEnabled(true);
            // What the upload page holds now; the default service replaces it.
            m_registration->uploadUrls = m_uploadPage->urls();
            // On a refusal the wizard stays on the address page with m_answerAccepted unset, so
            // another Next sends a new request.
            if (m_registration->acceptAnswer(address, answer) != ServiceRegistration::NextResult::Accepted)
                return;
            m_details->setPlainText(m_registration->detailLines().join(QLatin1Char('\n')));
            m_uploadPage->setUrls(m_registration->uploadUrls);
            // Must be set before next(), which calls validateCurrentPage() right away; with the
            // flag unset that would send another request instead of turning the page.
            m_answerAccepted = true;
            next();
        });
}

bool NewServiceWizard::finish()
{
    if (!m_registration->hasPending())
        return false;
    // The user may have edited the list since the answer arrived, so it is read again before the
    // service is written.
    m_registration->uploadUrls = m_uploadPage->urls();
    const ServiceRegistration::FinishResult result = m_registration->finish(m_databasePage->entries(),
                                                                            /*fetchScripts=*/false);
    switch (result) {
    case ServiceRegistration::FinishResult::Registered: break;
    case ServiceRegistration::FinishResult::NeedUploadUrl:
        // From the database page one back() normally reaches the upload page. The address page and
        // -1 (no current page) end the loop as well, because back() can go no further from there
        // and the loop would never stop.
        while (currentId() != UploadPageId && currentId() != -1 && currentId() != AddressPageId)
            back();
        return false;
    case ServiceRegistration::FinishResult::NeedDatabaseName: m_databasePage->focusDatabaseName(); return false;
    // NotReady and Failed keep the wizard open with its entries, so Finish can be pressed again.
    default: return false;
    }
    // Reached only for Registered, as the other results have returned; the catalog's listeners are
    // told of the new service before its synchronisation is started.
    m_registeredId = m_address->text();
    m_core.services().notifyCatalogChanged();
    // The scripts' text comes in the worker, as every synchronisation does.
    m_core.services().startSync();
    return true;
}

} // namespace qv::ui
