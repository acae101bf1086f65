#pragma once

#include <QString>
#include <QTemporaryDir>
#include <memory>

#include "data/HospitalProfile.h"
#include "data/Stores.h"
#include "platform/SecretProtector.h"
#include "support/TestSupport.h"

namespace qvtest {

// A temporary application folder with its own key folder, and helpers to
// write the stores a program would find there.
class AppFolder
{
public:
    AppFolder();

    QString path() const { return m_dir.path() + QLatin1Char('/'); }
    QString keyFolder() const { return m_keys.path(); }
    QString file(const QString &name) const { return path() + name; }
    qv::SecretProtector &secrets() { return *m_secrets; }

    // The settings file of a program named exeName.
    void writeProfile(const qv::HospitalProfile &profile, const QString &exeName = QStringLiteral("quorvalindex"));
    static qv::HospitalProfile sampleProfile();

    // Appends a service row pointing at the given database (empty database = no database).
    void addService(qv::Stores &stores, const QString &id, const QString &name, const ServerInfo &db,
                    const QString &database, const QString &provider = QStringLiteral("MySQL"),
                    const QString &uploads = QString());
    static void addScript(qv::Stores &stores, const QString &parentId, const QString &id, const QString &title,
                          const QString &sql);

private:
    QTemporaryDir m_dir;
    QTemporaryDir m_keys;
    std::unique_ptr<qv::SecretProtector> m_secrets;
};

} // namespace qvtest
