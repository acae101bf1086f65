#include "run/HistoryCommands.h"

#include "data/Stores.h"

namespace qv {

void HistoryCommands::Clearhistory1Click(Stores &stores, int tag, const QString &parentId, const QString &id)
{
    DataTable &history = stores.CDS_Logs;
    const bool linked = history.hasMasterRestriction();
    const QStringList keys{QStringLiteral("id"), QStringLiteral("parent_id")};
    if (history.state() != DataTable::State::Browse)
        history.cancel();
    if (tag == AllScripts)
        history.clearMasterRestriction();
    else
        history.setMasterRestriction(keys, {id, parentId});
    history.first();
    while (!history.eof())
        history.remove();
    if (linked)
        history.setMasterRestriction(keys, {id, parentId});
    else
        history.clearMasterRestriction();
    history.mergeChangeLog();
    stores.saveLogs();
}

} // namespace qv
