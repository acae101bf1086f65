/*
 * Looks for the manual in the application folder first and then in a system install's shared data
 * folder, and returns the first hit.
 */
#include "app/ManualFile.h"

#include "app/AppFolder.h"

#include <QDir>
#include <QFileInfo>

namespace qv {

QString manualFilePath(const QString &appDir, const QString &programDir)
{
    static const QString name = QStringLiteral("Manual.rtf");
    const QString own = QDir(appDir).filePath(name);
    // isFile() also turns away a folder of that name.
    if (QFileInfo(own).isFile())
        return own;
    if (!programDir.isEmpty() && appfolder::isSystemInstall(programDir)) {
        const QString shared = QDir(appfolder::systemDataDir(programDir)).filePath(name);
        if (QFileInfo(shared).isFile())
            return shared;
    }
    return {};
}

} // namespace qv
