// Uploaded multipart bodies as the local collector reads them, and the file
// names they carry through the check every outside name passes before it
// becomes a path.
#include "FuzzCommon.h"
#include "Multipart.h"
#include "util/SafeName.h"

#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    fuzz::quiet();
    const std::string_view all(reinterpret_cast<const char *>(data), size);
    // The first line is the content type, the rest the body.
    const auto eol = all.find('\n');
    const std::string contentType(all.substr(0, eol == std::string_view::npos ? all.size() : eol));
    const std::string_view body = eol == std::string_view::npos ? std::string_view() : all.substr(eol + 1);
    const auto boundary = multipart::boundaryOf(contentType);
    if (!boundary)
        return 0;
    const auto parts = multipart::parse(body, *boundary);
    if (!parts)
        return 0;
    for (const multipart::Part &p : *parts) {
        if (p.content.data()
            && (p.content.data() < body.data() || p.content.data() + p.content.size() > body.data() + body.size()))
            abort(); // a part must lie inside the body
        for (const auto &h : p.headers)
            (void)multipart::headerParameter(h.second, "filename");
        const QString name = QString::fromStdString(p.filename);
        if (qv::isSafeName(name)
            && (name.contains(QLatin1Char('/')) || name.contains(QLatin1Char('\\')) || name == QLatin1String("..")))
            abort(); // a safe name never leaves its folder
    }
    return 0;
}
