#pragma once

// The content the store writer child saves, generation by generation, and
// the check that a loaded store holds exactly one generation of it.
#include "data/Stores.h"

#include <QString>

namespace qvtest::storecontent {

enum class Mode { Small, LargeService };

// Replaces every table's rows with those of generation gen.
void fill(qv::Stores &stores, int gen, Mode mode);

// The generation each table holds (0 for an empty table), or -1 with *why
// set when a table is not exactly one whole generation.
struct Generations
{
    int regScripts = 0;
    int scripts = 0;
    int logs = 0;
};
bool readGenerations(qv::Stores &stores, Mode mode, Generations *out, QString *why);

} // namespace qvtest::storecontent
