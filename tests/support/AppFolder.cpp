/*
 * Prepares what a program would find in its application folder. writeProfile() writes the settings
 * file to disk, while addService() and addScript() add rows to the tables of the Stores the caller
 * passes in. A script row is tied to its service by carrying the service's id as parent_id.
 */
#include "support/AppFolder.h"

#include "data/HospitalSettings.h"

namespace qvtest {

// m_keys is declared before m_secrets, so the key folder already exists when the protector is
// created from its path.
AppFolder::AppFolder() : m_secrets(qv::SecretProtector::create(m_keys.path())) {}

// The Thai texts make the settings file carry characters outside ASCII. The codes are text because
// a number would lose the leading zero: "07" would become 7.
qv::HospitalProfile AppFolder::sampleProfile()
{
    qv::HospitalProfile p;
    p.hoscode = QStringLiteral("10669");
    p.hostype = QStringLiteral("07");
    p.hosname = QStringLiteral("โรงพยาบาลทดสอบ");
    p.address = QStringLiteral("1 ถนนสุขุมวิท, ตำบลทดสอบ");
    p.subdistcode = QStringLiteral("01");
    p.distcode = QStringLiteral("02");
    p.provcode = QStringLiteral("65");
    p.level_service = QStringLiteral("ทุติยภูมิ");
    return p;
}

void AppFolder::writeProfile(const qv::HospitalProfile &profile, const QString &exeName)
{
    qv::HospitalSettings::writeProfile(file(exeName + QStringLiteral(".ini")), profile);
}

void AppFolder::addService(qv::Stores &stores, const QString &id, const QString &name, const ServerInfo &db,
                           const QString &database, const QString &provider, const QString &uploads)
{
    qv::DataTable &t = stores.servicesTable;
    t.append();
    t.setValue(QStringLiteral("id"), id);
    t.setValue(QStringLiteral("script_url"), id);
    t.setValue(QStringLiteral("script_name"), name);
    t.setValue(QStringLiteral("obtimize_script"), uploads);
    if (!database.isEmpty()) {
        t.setValue(QStringLiteral("validate_tables"), provider);
        t.setValue(QStringLiteral("db_address"), db.host);
        t.setValue(QStringLiteral("db_port"), QString::number(db.port));
        t.setValue(QStringLiteral("db_user"), db.user);
        t.setValue(QStringLiteral("db_password"), m_secrets->protect(db.password));
        t.setValue(QStringLiteral("db_name"), database);
    }
    // Completes the row begun by append(), so all fields have to be set between the two calls.
    t.post();
}

void AppFolder::addScript(qv::Stores &stores, const QString &parentId, const QString &id, const QString &title,
                          const QString &sql)
{
    qv::DataTable &t = stores.scriptsTable;
    t.append();
    t.setValue(QStringLiteral("parent_id"), parentId);
    t.setValue(QStringLiteral("id"), id);
    t.setValue(QStringLiteral("title"), title);
    t.setValue(QStringLiteral("lastupdate"), QStringLiteral("2014-01-01"));
    t.setValue(QStringLiteral("sql"), sql);
    t.post();
}

} // namespace qvtest
