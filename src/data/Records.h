#pragma once

#include <QString>
#include <QStringList>
#include <memory>
#include <vector>

namespace qv {

class ScriptConnection; // the script's own database connection (run/)
class ScriptQuery;      // the script's own query and its open result (run/)
class ParamReader;      // reads the parameter names of a script's SQL (run/)

// One script of a service, as long as the program runs. Plain data; the
// parts that run scripts create the connection and query on first use.
class Script
{
public:
    Script() = default;
    Script(const Script &) = delete;
    Script &operator=(const Script &) = delete;
    ~Script();

    QString id = QStringLiteral("0");
    QString title = QStringLiteral("Untitle");
    QString lastUpdate;
    QString checkResult;
    QStringList sqlLines;
    QString serviceId;
    std::shared_ptr<ParamReader> paramReader;
    std::shared_ptr<ScriptConnection> connection;
    std::shared_ptr<ScriptQuery> query;
    QStringList log;
    QStringList defaultValues;

    static QString className() { return QStringLiteral("Script"); }
};

// One registered script service. It lists its scripts but does not own them.
class ScriptService
{
public:
    ScriptService() = default;
    ScriptService(const ScriptService &) = delete;
    ScriptService &operator=(const ScriptService &) = delete;

    QString id = QStringLiteral("0");
    QString address;
    QString name = QStringLiteral("Untitle");
    QString description;
    QString userName;
    QString password; // stored (protected) form
    QString lastUpdate;
    QString provider;
    QString dbHost;
    QString dbPort;
    QString dbUser;
    QString dbPassword; // stored (protected) form
    QString dbName;
    QStringList uploadUrls;

    void addScript(Script *script) { m_scripts.push_back(script); }
    // By zero-based position in the order added, not by script id.
    Script *scriptAt(int position) const { return m_scripts.at(size_t(position)); }
    int scriptCount() const { return int(m_scripts.size()); }
    const std::vector<Script *> &scripts() const { return m_scripts; }
    void removeScript(Script *script);
    void clearScripts() { m_scripts.clear(); }

    static QString className() { return QStringLiteral("ScriptService"); }

private:
    std::vector<Script *> m_scripts;
};

} // namespace qv
