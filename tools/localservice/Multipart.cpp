/*
 * Splits a multipart/form-data body into its parts. A caller gets the boundary from the
 * Content-Type value with boundaryOf() and hands it to parse(), which walks from delimiter to
 * delimiter and reads each part's name and file name through headerParameter(). Malformed input
 * gives nullopt for the whole body, never a partial list.
 */
#include "Multipart.h"

#include <algorithm>
#include <cctype>

namespace multipart {

namespace {

std::string lower(std::string_view text)
{
    std::string out(text);
    // The unsigned char parameter matters: std::tolower is undefined for negative values, which
    // plain char can hold for bytes above 127.
    std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return char(std::tolower(c)); });
    return out;
}

std::string_view trim(std::string_view text)
{
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.remove_prefix(1);
    // A carriage return is removed only at the end, where a line break may have left one.
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.remove_suffix(1);
    return text;
}

} // namespace

// Returns the first match, comparing names without regard to case. Text before the first
// semicolon, such as form-data, is skipped. An empty value, as in name="", is returned as an empty
// string, not as nullopt.
std::optional<std::string> headerParameter(std::string_view value, std::string_view parameter)
{
    const std::string wanted = lower(parameter);
    size_t pos = value.find(';');
    while (pos != std::string_view::npos) {
        ++pos;
        while (pos < value.size() && (value[pos] == ' ' || value[pos] == '\t'))
            ++pos;
        const size_t eq = value.find('=', pos);
        if (eq == std::string_view::npos)
            return std::nullopt;
        const std::string key = lower(trim(value.substr(pos, eq - pos)));
        size_t i = eq + 1;
        std::string parsed;
        // Inside quotes a semicolon is ordinary text, and a backslash makes the next character
        // literal: "a\"b;c" gives a"b;c.
        if (i < value.size() && value[i] == '"') {
            ++i;
            while (i < value.size() && value[i] != '"') {
                if (value[i] == '\\' && i + 1 < value.size())
                    ++i;
                parsed += value[i++];
            }
            if (i < value.size())
                ++i; // closing quote
        } else {
            while (i < value.size() && value[i] != ';')
                parsed += value[i++];
            parsed = std::string(trim(parsed));
        }
        if (key == wanted)
            return parsed;
        pos = value.find(';', i);
    }
    return std::nullopt;
}

std::optional<std::string> boundaryOf(const std::string &contentType)
{
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (lower(contentType).rfind("multipart/form-data", 0) != 0)
        return std::nullopt;
    auto boundary = headerParameter(contentType, "boundary");
    if (!boundary || boundary->empty() || boundary->size() > 200)
        return std::nullopt;
    return boundary;
}

// With boundary X, the body "--X\r\n\r\nhi\r\n--X--" gives one part: pos is 3 after the delimiter
// and 5 after its line break, the content runs from 7 to 9, and pos becomes 14, where "--" ends
// the loop.
std::optional<std::vector<Part>> parse(std::string_view body, const std::string &boundary)
{
    const std::string delimiter = "--" + boundary;
    // The line break before a delimiter belongs to the delimiter, so it is not part of the
    // content.
    const std::string innerDelimiter = "\r\n" + delimiter;

    // The first delimiter may follow a preamble.
    size_t pos;
    if (body.substr(0, delimiter.size()) == delimiter) {
        pos = delimiter.size();
    } else {
        const size_t first = body.find(innerDelimiter);
        if (first == std::string_view::npos)
            return std::nullopt;
        pos = first + innerDelimiter.size();
    }

    std::vector<Part> parts;
    for (;;) {
        // The only successful exit; a body that stops before the closing delimiter is rejected.
        if (body.substr(pos, 2) == "--")
            return parts; // closing delimiter
        // Transport padding, then the line break ending the delimiter line.
        while (pos < body.size() && (body[pos] == ' ' || body[pos] == '\t'))
            ++pos;
        if (body.substr(pos, 2) != "\r\n")
            return std::nullopt;
        pos += 2;

        Part part;
        const size_t headersEnd = body.find("\r\n\r\n", pos);
        // A part with no headers starts straight with the blank line.
        const bool noHeaders = body.substr(pos, 2) == "\r\n";
        if (!noHeaders && headersEnd == std::string_view::npos)
            return std::nullopt;
        // The no-headers case must win over headersEnd, which may then have found a blank line
        // inside the content.
        const size_t contentStart = noHeaders ? pos + 2 : headersEnd + 4;
        if (!noHeaders) {
            std::string_view block = body.substr(pos, headersEnd - pos);
            while (!block.empty()) {
                const size_t eol = block.find("\r\n");
                // The last header line has no line break left in the block, so eol is npos and
                // substr takes the rest.
                const std::string_view line = block.substr(0, eol);
                const size_t colon = line.find(':');
                if (colon == std::string_view::npos)
                    return std::nullopt;
                part.headers.emplace_back(std::string(trim(line.substr(0, colon))),
                                          std::string(trim(line.substr(colon + 1))));
                block = eol == std::string_view::npos ? std::string_view() : block.substr(eol + 2);
            }
        }
        for (const auto &[name, value] : part.headers) {
            if (lower(name) == "content-disposition") {
                part.name = headerParameter(value, "name").value_or(std::string());
                // hasFilename tells an empty file name, as in filename="", from a missing one.
                if (auto filename = headerParameter(value, "filename")) {
                    part.filename = *filename;
                    part.hasFilename = true;
                }
            }
        }

        const size_t contentEnd = body.find(innerDelimiter, contentStart);
        if (contentEnd == std::string_view::npos)
            return std::nullopt;
        part.content = body.substr(contentStart, contentEnd - contentStart);
        parts.push_back(std::move(part));
        pos = contentEnd + innerDelimiter.size();
    }
}

} // namespace multipart
