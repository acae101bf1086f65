/*
 * Shows what a service answers to an information request and can list that answer's members on the
 * diagnostic log. refresh() builds the request on the GUI thread from the catalog record and
 * settings, a worker thread runs it, and the result comes back to the GUI thread, which fills the
 * answer box. readJson() works from the text in that box and sends nothing, so it depends on an
 * earlier refresh or on text typed there. m_refreshing and the disabled button keep a second
 * request from starting while one runs.
 */
#include "service/ui/ServiceDiagnosticPanel.h"

#include <QComboBox>
#include <QHBoxLayout>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QVBoxLayout>

#include "app/AppCore.h"
#include "catalog/CatalogTree.h"
#include "data/Records.h"
#include "service/ServiceDiagnostics.h"
#include "service/ServiceRegistration.h"
#include "service/ui/OffMainThread.h"
#include "util/Error.h"
#include "util/LogPage.h"

namespace qv::ui {

ServiceDiagnosticPanel::ServiceDiagnosticPanel(AppCore &core, const QString &serviceId, QWidget *parent)
    : QWidget(parent), m_core(core), m_serviceId(serviceId)
{
    setObjectName(QStringLiteral("diagnosticPanel"));
    m_mode = new QComboBox(this);
    m_mode->setObjectName(QStringLiteral("answerModeBox"));
    m_mode->setAccessibleName(QStringLiteral("Answer mode"));
    m_mode->addItems({QStringLiteral("Raw"), QStringLiteral("JSONValue")});
    m_refresh = new QPushButton(QStringLiteral("Refresh"), this);
    m_refresh->setObjectName(QStringLiteral("refreshButton"));
    m_refresh->setAccessibleName(QStringLiteral("Refresh"));
    m_readJson = new QPushButton(QStringLiteral("Read JSON"), this);
    m_readJson->setObjectName(QStringLiteral("readJsonButton"));
    m_readJson->setAccessibleName(QStringLiteral("Read JSON"));
    m_answer = new QPlainTextEdit(this);
    m_answer->setObjectName(QStringLiteral("answerText"));
    m_answer->setAccessibleName(QStringLiteral("Answer"));
    m_answer->setLineWrapMode(QPlainTextEdit::NoWrap);

    auto *row = new QHBoxLayout;
    row->addWidget(m_mode);
    row->addWidget(m_refresh);
    row->addWidget(m_readJson);
    row->addStretch();
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(row);
    layout->addWidget(m_answer);

    connect(m_refresh, &QPushButton::clicked, this, &ServiceDiagnosticPanel::refresh);
    connect(m_readJson, &QPushButton::clicked, this, &ServiceDiagnosticPanel::readJson);
}

void ServiceDiagnosticPanel::refresh()
{
    const CatalogNode *node = m_core.catalog().findService(m_serviceId);
    // A service that has left the catalog since the panel was built makes the click do nothing.
    if (m_refreshing || !node)
        return;
    const ScriptService &service = *node->service();
    // The credentials every request to this service uses.
    ServiceRegistration::InfoRequest request;
    // The request is filled here and captured by value, so the worker thread never touches the
    // catalog or the settings.
    request.address = service.address;
    try {
        // A service without a user name of its own falls back to the default user and password
        // together; the two sources are never mixed.
        if (!service.userName.isEmpty()) {
            request.user = service.userName;
            request.password = m_core.unprotect(service.password);
        } else {
            request.user = m_core.settings().defaultUser;
            request.password = m_core.unprotect(m_core.settings().defaultPassword);
        }
    } catch (const Error &e) {
        // A password that cannot be unprotected does not end the refresh: its message travels
        // inside the request.
        request.problem = e.message();
    }
    // Read at the click, so changing the mode during a request affects the next refresh, not this
    // one.
    const bool jsonValue = m_mode->currentText() == QLatin1String("JSONValue");
    m_refreshing = true;
    m_refresh->setEnabled(false);
    runOffMainThread(
        this, [request] { return ServiceRegistration::fetchInfo(request); },
        [this, jsonValue](const ServiceRegistration::InfoAnswer &answer) {
            // Reset before the result is examined, so a failed request can be retried just like a
            // successful one.
            m_refreshing = false;
            m_refresh->setEnabled(true);
            // A transport error comes first because there is then no usable status. Otherwise a
            // status such as 404 with the text "Not Found" shows as "404 Not Found", and 200 alone
            // gets its body formatted.
            if (!answer.transportError.isEmpty())
                m_answer->setPlainText(answer.transportError);
            else if (answer.response.statusCode != 200)
                m_answer->setPlainText(
                    QStringLiteral("%1 %2").arg(answer.response.statusCode).arg(answer.response.statusText));
            else
                m_answer->setPlainText(servicediagnostics::answerText(answer.response.body, jsonValue));
        });
}

void ServiceDiagnosticPanel::readJson()
{
    // The box is editable, so this reads whatever it holds now, including an error text or pasted
    // JSON.
    for (const QString &line : servicediagnostics::memberLines(m_answer->toPlainText()))
        m_core.diagnosticLog().add(line);
}

} // namespace qv::ui
