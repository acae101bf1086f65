#pragma once

#include <QString>

namespace qv {

// Where the user manual (Manual.rtf) is read from: the application folder;
// for a system install, whose application folder is the user's data folder,
// the shared data folder of the installation. Empty when there is none.
QString manualFilePath(const QString &appDir, const QString &programDir);

} // namespace qv
