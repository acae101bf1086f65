#pragma once

#include <QString>
#include <QStringView>

#include <functional>
#include <string_view>

namespace qv {

// Hash of a text for std::unordered_map. Qt 6.4 hashes a QString with its
// seeded SipHash, several times slower than the table work around it, which
// made the lookups of a few thousand script ids a visible share of a
// synchronisation. Ids are short and a table of them is rebuilt for every
// check, so the standard library's unseeded hash of the same units is enough.
struct TextHash
{
    using is_transparent = void;
    size_t operator()(QStringView s) const noexcept
    {
        return std::hash<std::u16string_view>{}(std::u16string_view(s.utf16(), size_t(s.size())));
    }
    size_t operator()(const QString &s) const noexcept { return (*this)(QStringView(s)); }
};

} // namespace qv
