#include "data/Records.h"

#include <algorithm>

namespace qv {

Script::~Script()
{
    // Query first, then the connection it runs on, then the parameter reader.
    query.reset();
    connection.reset();
    paramReader.reset();
}

void ScriptService::removeScript(Script *script)
{
    m_scripts.erase(std::remove(m_scripts.begin(), m_scripts.end(), script), m_scripts.end());
}

} // namespace qv
