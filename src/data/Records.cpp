#include "data/Records.h"

#include <algorithm>

namespace qv {

TDataObject::~TDataObject()
{
    // Query first, then the connection it runs on, then the parameter reader.
    UniQuery.reset();
    UniConnection.reset();
    DataModule_Thread.reset();
}

void TQuorvalindex::removeScript(TDataObject *script)
{
    m_scripts.erase(std::remove(m_scripts.begin(), m_scripts.end(), script), m_scripts.end());
}

} // namespace qv
