#pragma once

#include "util/ByteSink.h"

#include <QByteArray>
#include <QString>
#include <functional>

namespace qv {

// Writes a whole file so that a crash leaves either the old or the new file:
// the bytes go to a temporary file in the same folder, which is flushed and
// then renamed over the old one. Throws qv::Error naming the file on failure;
// the old file is then untouched.
void saveFileAtomically(const QString &path, const QByteArray &bytes);

// The same for bytes that `produce` hands to the sink it is given, written as
// they come: the disk starts on a large file while the rest is being made,
// so the final flush has less left to wait for. The file is created at the
// first piece (or at the end, for an empty one); when `produce` throws, its
// error goes on and the old file is untouched.
void saveFileAtomically(const QString &path, const std::function<void(const ByteSink &sink)> &produce);

// Tests only: called after the temporary file is written and flushed, before
// the rename. Throwing from it simulates a save cut off at that point.
void setBeforeRenameHookForTests(std::function<void(const QString &path)> hook);

} // namespace qv
