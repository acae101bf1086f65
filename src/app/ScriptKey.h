#pragma once

#include <QHashFunctions>
#include <QMetaType>
#include <QString>

namespace qv {

// A script is identified by its service's id and its own id together: two
// services may both have a script "7".
struct ScriptKey
{
    QString parentId;
    QString id;
    bool operator==(const ScriptKey &) const = default;
    bool isNull() const { return parentId.isEmpty() && id.isEmpty(); }
};

inline size_t qHash(const ScriptKey &key, size_t seed = 0)
{
    return qHashMulti(seed, key.parentId, key.id);
}

} // namespace qv

Q_DECLARE_METATYPE(qv::ScriptKey)
