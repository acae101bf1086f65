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
class TDataObject
{
public:
    TDataObject() = default;
    TDataObject(const TDataObject &) = delete;
    TDataObject &operator=(const TDataObject &) = delete;
    ~TDataObject();

    QString ID = QStringLiteral("0");
    QString Title = QStringLiteral("Untitle");
    QString LastUpdate;
    QString VenderName;
    QStringList SQL;
    QString ParentID;
    std::shared_ptr<ParamReader> DataModule_Thread;
    std::shared_ptr<ScriptConnection> UniConnection;
    std::shared_ptr<ScriptQuery> UniQuery;
    QStringList Log;
    QStringList DefaultValueList;

    static QString className() { return QStringLiteral("TDataObject"); }
};

// One registered script service. It lists its scripts but does not own them.
class TQuorvalindex
{
public:
    TQuorvalindex() = default;
    TQuorvalindex(const TQuorvalindex &) = delete;
    TQuorvalindex &operator=(const TQuorvalindex &) = delete;

    QString ID = QStringLiteral("0");
    QString BaseURL;
    QString ServerName = QStringLiteral("Untitle");
    QString ServerDesc;
    QString UserName;
    QString Password;    // stored (protected) form
    QString LastUpdate;
    QString Provider;
    QString HdcAddress;
    QString HdcPort;
    QString HdcUser;
    QString HdcPassword; // stored (protected) form
    QString HdcDatabase;
    QStringList UploadURL;

    void AddScript(TDataObject *script) { m_scripts.push_back(script); }
    // By zero-based position in the order added, not by script id.
    TDataObject *ScriptByID(int position) const { return m_scripts.at(size_t(position)); }
    int scriptCount() const { return int(m_scripts.size()); }
    const std::vector<TDataObject *> &scripts() const { return m_scripts; }
    void removeScript(TDataObject *script);
    void clearScripts() { m_scripts.clear(); }

    static QString className() { return QStringLiteral("TQuorvalindex"); }

private:
    std::vector<TDataObject *> m_scripts;
};

} // namespace qv
