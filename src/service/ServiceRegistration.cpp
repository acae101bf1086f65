/*
 * Registers a new service in two stages. The first asks the service for its information and keeps
 * a valid answer as the pending registration; the second, finish, checks that against the database
 * entries, writes the rows, builds the catalog branch and may fetch the scripts. next runs the
 * first stage in one go, while its steps can also be called one by one, so that the request can
 * run on another thread. uploadUrls and the REST credentials are shared between the stages and are
 * read again when the rows are written.
 */
#include "service/ServiceRegistration.h"

#include "catalog/CatalogTree.h"
#include "data/AppSettings.h"
#include "data/StoreColumns.h"
#include "data/Stores.h"
#include "platform/SecretProtector.h"
#include "service/CommaText.h"
#include "service/FieldWidthCheck.h"
#include "service/ScriptSynchronizer.h"
#include "service/ServiceAddress.h"
#include "util/Error.h"
#include "util/LogPage.h"

#include <QSet>
#include <nlohmann/json.hpp>

namespace qv {

const QString ServiceRegistration::DuplicateMessage = QStringLiteral("URL ที่ระบุนั้นมีอยู่แล้ว!");
const QString ServiceRegistration::InvalidAnswerMessage = QStringLiteral("Invalid Quorvalindex service respond!");
// This message and the next are also shown by ServiceMaintenance::saveProperties.
const QString ServiceRegistration::NeedUploadUrlMessage = QStringLiteral("กรุณาระบุ Upload URL!");
const QString ServiceRegistration::NeedDatabaseMessage = QStringLiteral("กรุณาระบุ Database name!");

namespace {

// The JSON text of the answer's "scripts" member, for the diagnostic log.
QString scriptsJsonText(const QByteArray &body)
{
    // A body that cannot be parsed gives an empty text, which the caller takes as nothing to log.
    // find() on JSON that is no object returns end(), so that case ends the same way.
    try {
        const auto doc = nlohmann::ordered_json::parse(body.constBegin(), body.constEnd());
        const auto it = doc.find("scripts");
        if (it == doc.end())
            return QString();
        return QString::fromStdString(it->dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace));
    } catch (const std::exception &) {
        return QString();
    }
}

} // namespace

// The service built from the latest valid information answer.
struct ServiceRegistration::Pending
{
    QString typedAddress; // the identity: row id, script_url, parent_id
    QString baseUrl;      // normalised
    QString title;
    QString desc;
    QList<ScriptEntry> scripts; // none for the numbered-object layout
};

ServiceRegistration::ServiceRegistration(const ServiceContext &context, ScriptSynchronizer &synchronizer)
    : m_ctx(context), m_sync(synchronizer)
{}

// Defaulted here, where Pending is a complete type, as deleting it requires.
ServiceRegistration::~ServiceRegistration() = default;

void ServiceRegistration::setRestCredentials(const QString &userName, const QString &password)
{
    // Kept in clear for the request; writeRows protects the password before it is stored. A call
    // between the request and finish changes what gets stored.
    m_restUser = userName;
    m_restPassword = password;
}

QString ServiceRegistration::pendingAddress() const
{
    // Empty before an answer is accepted and again after a successful finish; the same goes for
    // the title and the scripts.
    return m_pending ? m_pending->typedAddress : QString();
}

QString ServiceRegistration::pendingTitle() const
{
    return m_pending ? m_pending->title : QString();
}

QList<ScriptEntry> ServiceRegistration::pendingScripts() const
{
    return m_pending ? m_pending->scripts : QList<ScriptEntry>();
}

QString ServiceRegistration::portProblem(const QString &port)
{
    // Tests for the ASCII digits alone, so "33a6", "-1" and digits of other scripts are refused.
    // An empty port passes, as the loop has nothing to look at.
    for (const QChar c : port)
        if (c < QLatin1Char('0') || c > QLatin1Char('9'))
            return QStringLiteral("'%1' is not a valid integer value").arg(port);
    return QString();
}

ServiceRegistration::NextResult ServiceRegistration::next(const QString &typedAddress)
{
    const NextResult checked = checkAddress(typedAddress);
    if (checked != NextResult::Accepted)
        return checked;
    // Reached only for an address that is not registered yet, so a duplicate costs no request.
    return acceptAnswer(typedAddress, fetchInfo(infoRequest(typedAddress)));
}

ServiceRegistration::NextResult ServiceRegistration::checkAddress(const QString &typedAddress)
{
    // Compared as typed, not normalised, because the typed text is the service's identity.
    if (m_ctx.stores.services().findByUrl(typedAddress)) {
        m_ctx.notifier.message(DuplicateMessage);
        return NextResult::Duplicate;
    }
    return NextResult::Accepted;
}

ServiceRegistration::InfoRequest ServiceRegistration::infoRequest(const QString &typedAddress) const
{
    // Collects plain values, so that fetchInfo needs neither the settings nor the secrets nor this
    // object while it runs.
    InfoRequest request;
    request.address = typedAddress;
    // The entered user name decides for both parts: without one, an entered password is ignored
    // and the defaults are used.
    if (!m_restUser.isEmpty()) {
        request.user = m_restUser;
        request.password = m_restPassword;
    } else {
        request.user = m_ctx.settings.defaultUser;
        try {
            request.password = m_ctx.secrets.unprotect(m_ctx.settings.defaultPassword);
        } catch (const Error &e) {
            request.problem = e.message(); // reported as the request's failure
        }
    }
    return request;
}

ServiceRegistration::InfoAnswer ServiceRegistration::fetchInfo(const InfoRequest &request)
{
    InfoAnswer answer;
    // A password that could not be unprotected ends here, before anything is sent.
    if (!request.problem.isEmpty()) {
        answer.transportError = request.problem;
        return answer;
    }
    // Nothing may escape: this runs on a thread of its own.
    try {
        // The client is created, used and destroyed within this call, so it stays on the thread
        // that runs the request.
        ScriptServiceClient client(request.address);
        client.http().setUserAgent(ScriptServiceClient::ProtocolUserAgent);
        client.setCredentials(request.user, request.password);
        answer.response = client.http().get(client.infoUrl());
    } catch (const Error &e) {
        answer.transportError = e.message();
    } catch (const std::exception &e) {
        answer.transportError = QString::fromLocal8Bit(e.what());
    }
    return answer;
}

ServiceRegistration::NextResult ServiceRegistration::acceptAnswer(const QString &typedAddress, const InfoAnswer &answer)
{
    // Whatever came before is no longer what the address box shows.
    m_pending.reset();
    // Looked at before the response, which was never filled in when the transport failed.
    if (!answer.transportError.isEmpty()) {
        m_ctx.notifier.message(answer.transportError);
        return NextResult::RequestFailed;
    }
    const HttpResponse &response = answer.response;
    // Anything but 200 is a failure, other success codes such as 204 included. The number stands
    // in when the server sent no status text.
    if (response.statusCode != 200) {
        m_ctx.notifier.message(response.statusText.isEmpty() ? QString::number(response.statusCode)
                                                             : response.statusText);
        return NextResult::RequestFailed;
    }

    m_details.clear();
    ServiceInfo info;
    try {
        info = ServiceInfo::parse(response.body);
    } catch (const Error &e) {
        m_ctx.notifier.message(e.message());
        return NextResult::InvalidAnswer;
    }
    // Filled before the validity checks, so the details show what the server sent even when the
    // answer is then refused.
    m_details << QStringLiteral("Server name: ") + info.title << QStringLiteral("Description: ") + info.desc
              << QStringLiteral("Total scripts: ") + info.totalScript;
    const QString scriptsJson = scriptsJsonText(response.body);
    if (!scriptsJson.isEmpty())
        m_ctx.memoLogs.add(scriptsJson);

    if (!info.isValid()) {
        m_ctx.notifier.message(InvalidAnswerMessage);
        return NextResult::InvalidAnswer;
    }
    // A layout that is neither of the two known ones is refused, rather than registered as a
    // service without scripts.
    if (info.layout == ServiceInfo::ListLayout::Other) {
        m_ctx.notifier.message(QStringLiteral("The service's script list (\"%1\") is neither a list nor a numbered set "
                                              "of scripts.")
                                   .arg(info.listName));
        return NextResult::InvalidAnswer;
    }

    // Built aside and moved into m_pending at the very end, so an exception on the way leaves
    // nothing half filled for finish to use.
    auto pending = std::make_unique<Pending>();
    pending->typedAddress = typedAddress;
    pending->baseUrl = ServiceAddress::normalize(typedAddress);
    pending->title = info.title;
    pending->desc = info.desc;
    // The normalised form is compared, so blanks or a trailing "/" in the typed text do not
    // matter. A match replaces the upload addresses entered so far; otherwise they stay.
    if (pending->baseUrl == m_ctx.settings.defaultServiceAddress())
        uploadUrls = QStringList{m_ctx.settings.defaultUploadAddress()};

    int i = 0;
    for (const ScriptEntry &entry : info.scripts) {
        m_details << QString::number(++i) + QStringLiteral(". Script name: ") + entry.title
                + QStringLiteral(" , Last update: ") + entry.lastUpdate;
        // Each script gets a detail line, but just the array layout passes its scripts on. A
        // numbered set of three gives three lines and no pending script.
        if (info.layout == ServiceInfo::ListLayout::Array)
            pending->scripts << entry;
    }
    m_pending = std::move(pending);
    return NextResult::Accepted;
}

// Throws at the first value that does not fit. finish calls it before writeRows, so a refused
// registration leaves both stores as they were.
void ServiceRegistration::checkFits(const Pending &pending, const DatabaseEntries &database) const
{
    const ServiceStore &services = m_ctx.stores.services();
    const ScriptStore &scripts = m_ctx.stores.scripts();
    // The typed address goes into three columns, the service's id and URL here and the scripts'
    // service id below, and each has a width of its own.
    requireFits(services.width(ServiceColumn::Id), ServiceColumn::Id, pending.typedAddress);
    requireFits(services.width(ServiceColumn::Url), ServiceColumn::Url, pending.typedAddress);
    requireFits(services.width(ServiceColumn::User), ServiceColumn::User, m_restUser);
    requireFits(services.width(ServiceColumn::UploadUrls), ServiceColumn::UploadUrls, commaText(uploadUrls));
    if (!database.skip) {
        requireFits(services.width(ServiceColumn::Provider), ServiceColumn::Provider, database.provider);
        requireFits(services.width(ServiceColumn::DbAddress), ServiceColumn::DbAddress, database.address);
        requireFits(services.width(ServiceColumn::DbPort), ServiceColumn::DbPort, database.port);
        requireFits(services.width(ServiceColumn::DbUser), ServiceColumn::DbUser, database.user);
        requireFits(services.width(ServiceColumn::DbName), ServiceColumn::DbName, database.database);
    }
    requireFits(scripts.width(ScriptColumn::ServiceId), ScriptColumn::ServiceId, pending.typedAddress);
    // Ids must be unique within the answer: "a", "b", "a" is refused at the third entry.
    QSet<QString> seen;
    for (const ScriptEntry &entry : pending.scripts) {
        requireFits(scripts.width(ScriptColumn::Id), ScriptColumn::Id, entry.id);
        if (seen.contains(entry.id))
            throw Error(QStringLiteral("The service lists the script id \"%1\" more than once.").arg(entry.id));
        seen.insert(entry.id);
    }
}

namespace {

// Every column of a new row is written, empty ones as "" (not left null).
QString cell(const QString &value)
{
    return value.isNull() ? QStringLiteral("") : value;
}

} // namespace

void ServiceRegistration::writeRows(const Pending &pending, const DatabaseEntries &database)
{
    ServiceRow service;
    service.id = cell(pending.typedAddress);
    service.url = cell(pending.typedAddress);
    service.name = cell(pending.title);
    service.description = cell(pending.desc);
    service.user = cell(m_restUser);
    // Passwords are protected while the row is being put together, so a failure there comes before
    // any store is touched.
    service.password = cell(m_ctx.secrets.protect(m_restPassword));
    service.lastUpdate = cell(QString());
    // A skipped database is stored as empty columns, whatever was typed into the entries.
    // ServiceMaintenance::propertiesOf reads the empty provider as "skipped" again.
    service.provider = cell(database.skip ? QString() : database.provider);
    service.dbAddress = cell(database.skip ? QString() : database.address);
    service.dbPort = cell(database.skip ? QString() : database.port);
    service.dbUser = cell(database.skip ? QString() : database.user);
    service.dbPassword = cell(database.skip ? QString() : m_ctx.secrets.protect(database.password));
    service.dbName = cell(database.skip ? QString() : database.database);
    service.uploadUrls = cell(commaText(uploadUrls));

    // Both files get the whole registration or, when anything fails, none of it.
    m_ctx.stores.changeTogether(
        {Stores::File::Services, Stores::File::Scripts},
        [&] {
            m_ctx.stores.services().insert(service);
            for (const ScriptEntry &entry : pending.scripts) {
                ScriptRow script;
                script.id = cell(entry.id);
                script.serviceId = cell(pending.typedAddress);
                script.title = cell(entry.title);
                // The date the service reported is not stored: the row has no SQL yet, so "0"
                // stands there instead.
                script.lastUpdate = QStringLiteral("0");
                script.sql = cell(QString());
                // Kept for files that other versions read; nothing here reads them.
                script.refUrl = cell(entry.title);
                script.lookupSql = cell(entry.title);
                m_ctx.stores.scripts().insert(script);
            }
        },
        true);
}

ServiceRegistration::FinishResult ServiceRegistration::finish(const DatabaseEntries &database, bool fetchScripts)
{
    // Nothing is pending before an accepted answer, after a refused one, or after an earlier
    // success, so the same answer cannot be registered twice.
    if (!m_pending)
        return FinishResult::NotReady;
    if (uploadUrls.isEmpty()) {
        m_ctx.notifier.message(NeedUploadUrlMessage);
        return FinishResult::NeedUploadUrl;
    }
    if (!database.skip && database.database.isEmpty()) {
        m_ctx.notifier.message(NeedDatabaseMessage);
        return FinishResult::NeedDatabaseName;
    }

    // Looked at only when the database is used, so a bad port in skipped entries does not block
    // the registration.
    if (!database.skip) {
        const QString problem = portProblem(database.port);
        if (!problem.isEmpty()) {
            m_ctx.notifier.message(problem);
            return FinishResult::Failed;
        }
    }

    // A reference into m_pending, valid only until the reset below.
    const Pending &pending = *m_pending;
    CatalogNode *node = nullptr;
    try {
        checkFits(pending, database);
        // Asked again, since the address may have been registered between the first stage and this
        // call.
        if (m_ctx.stores.services().find(pending.typedAddress))
            throw Error(DuplicateMessage);

        m_ctx.catalog.setTag(CatalogTree::TagRebuilding);
        // Goes out of scope at the end of the try block, so the tree is idle again before a
        // message is shown or the scripts are fetched.
        struct Idle
        {
            CatalogTree &tree;
            ~Idle() { tree.setTag(CatalogTree::TagIdle); }
        } idle{m_ctx.catalog};

        writeRows(pending, database);
        // Needs the rows just written, because the branch is built from the stores.
        node = m_ctx.catalog.updateServiceBranch(m_ctx.stores, pending.typedAddress);
        // The rows hold the typed address; requests need the normalised one, so the record is
        // given it here.
        node->service()->address = pending.baseUrl;
    } catch (const Error &e) {
        // m_pending is kept, so finish can be called again with corrected entries.
        m_ctx.notifier.message(e.message());
        return FinishResult::Failed;
    }

    m_registered = node;
    // Copied before the reset, which destroys the object that pending refers to.
    const QString baseUrl = pending.baseUrl;
    m_pending.reset();
    if (!fetchScripts)
        return FinishResult::Registered;
    // A try block of its own: the rows and the branch are in place by now, so a failed fetch is
    // reported but the result is still Registered.
    try {
        m_sync.checkService(node, baseUrl);
    } catch (const Error &e) {
        // The service stays registered; the next synchronisation tries again.
        m_ctx.notifier.message(e.message());
    }
    return FinishResult::Registered;
}

} // namespace qv
