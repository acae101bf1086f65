#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A small multipart/form-data reader that keeps every part header as it
// arrived, which the collector logs (the library's own parser keeps only a
// few of them).
namespace multipart {

struct Part
{
    std::vector<std::pair<std::string, std::string>> headers; // name, value, in order
    std::string name;                                         // from Content-Disposition
    std::string filename;                                     // from Content-Disposition
    bool hasFilename = false;
    std::string_view content;
};

// The boundary parameter of a multipart content type, or nothing.
std::optional<std::string> boundaryOf(const std::string &contentType);

// Splits body into its parts; nothing when the body is malformed.
std::optional<std::vector<Part>> parse(std::string_view body, const std::string &boundary);

// A parameter (name="value" or name=value) of a header value such as
// Content-Disposition or Content-Type.
std::optional<std::string> headerParameter(std::string_view value, std::string_view parameter);

} // namespace multipart
