#pragma once

#include <QByteArray>
#include <QString>
#include <functional>

namespace qv {

// Writes a whole file so that a crash leaves either the old or the new file:
// the bytes go to a temporary file in the same folder, which is flushed and
// then renamed over the old one. Throws qv::Error naming the file on failure;
// the old file is then untouched.
void saveFileAtomically(const QString &path, const QByteArray &bytes);

// Tests only: called after the temporary file is written and flushed, before
// the rename. Throwing from it simulates a save cut off at that point.
void setBeforeRenameHookForTests(std::function<void(const QString &path)> hook);

} // namespace qv
