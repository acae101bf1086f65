#pragma once

#include <QtGlobal>
#include <functional>

namespace qv {

// Receives bytes in order, piece by piece.
using ByteSink = std::function<void(const char *data, qsizetype size)>;

} // namespace qv
