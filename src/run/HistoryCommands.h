#pragma once

#include <QString>

namespace qv {

class Stores;

// What the history view's context menu does.
class HistoryCommands
{
public:
    enum class Scope { Script, AllScripts };

    // Deletes the history rows of one script (serviceId + scriptId) or of
    // every script, then saves history.xml; returns how many rows went. When
    // the save fails the rows stay, in memory and in the file. A view that
    // follows a script keeps following it.
    static int clearHistory(Stores &stores, Scope scope, const QString &serviceId, const QString &scriptId);
};

} // namespace qv
