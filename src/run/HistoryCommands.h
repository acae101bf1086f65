#pragma once

#include <QString>

namespace qv {

class Stores;

// The history view's context menu.
class HistoryCommands
{
public:
    enum Tag { CurrentScript = 0, AllScripts = 1 };

    // Deletes the history rows of the current script (tag 0: the script row
    // parentId + id) or of every script (tag 1), then saves history.xml. The
    // history table keeps following the current script afterwards when it
    // did so before.
    static void Clearhistory1Click(Stores &stores, int tag, const QString &parentId, const QString &id);
};

} // namespace qv
