#include "run/HistoryCommands.h"

#include "data/Stores.h"

namespace qv {

int HistoryCommands::clearHistory(Stores &stores, Scope scope, const QString &serviceId, const QString &scriptId)
{
    // A half-typed history row is not kept through a clear.
    if (stores.historyTable.state() != DataTable::State::Browse)
        stores.historyTable.cancel();
    int removed = 0;
    stores.changeTogether({Stores::File::History}, [&] {
        removed = scope == Scope::AllScripts ? stores.history().clear()
                                             : stores.history().removeOf(serviceId, scriptId);
    });
    return removed;
}

} // namespace qv
