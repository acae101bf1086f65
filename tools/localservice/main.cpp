// qv-localservice: a script service and an upload collector on one port.
//
// Script service (GET):
//   <base>/info             info.json of --root, or "info" of --json
//   <base>/script/id/<id>   scripts/<id>.json of --root, or scripts[<id>] of --json
// Upload collector (POST <upload-path>): multipart parts are kept in
// --upload-dir, and each one is described by a JSON line in
// <upload-dir>/uploads.jsonl.
// Every request line and its headers can be written to --request-log as
// JSON lines, before the request is answered, with the client's port (which
// tells one connection from another).

#include "Multipart.h"

#include <httplib.h>
#include <nlohmann/json.hpp>
#include <openssl/evp.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <memory>
#include <mutex>
#include <regex>
#include <sstream>
#include <thread>

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;

namespace {

// parseArgs fills this once, before the server exists; after that the request handlers read it
// from several threads by reference. That needs no lock as long as nothing changes a field once
// the server is running.
struct Config
{
    std::string host = "127.0.0.1";
    int port = 0;
    fs::path root;     // folder: info.json, scripts/<id>.json
    fs::path filesDir; // plain files served as they are under /files/
    fs::path jsonFile; // one file: {"info": {...}, "scripts": {"<id>": {...}}}
    std::string base;  // path prefix of the service routes, e.g. /service_script/api/quorvalindex
    std::string user;
    std::string password;
    // Set by each of --user, --password and --password-env, so a user name given alone still
    // demands credentials, with an empty password.
    bool auth = false;
    // The service routes wait this long before they answer; an upload waits after its parts are
    // stored. Redirects and /files/ are not delayed.
    int delayMs = 0;
    int serviceStatus = 0; // answer every service request with this status instead
    std::string redirectFrom;
    std::string uploadPath = "/upload";
    fs::path uploadDir;
    // Unlike a status from uploadStatusFile, this one is sent after the parts have been stored and
    // logged, so even a 500 here leaves the files in uploadDir.
    int uploadStatus = 200;
    // When this file exists, its first line "CODE [RETRY-AFTER]" answers the
    // uploads instead (nothing is kept unless CODE is 200): a test switches
    // the collector between down and up without restarting it.
    fs::path uploadStatusFile;
    fs::path requestLog;
    size_t maxBody = 256u * 1024 * 1024;
    // Upper limit for the JSON files that go through readFile, the --json file included. Files
    // under /files/ are served by the library and do not pass this check.
    size_t maxServedFile = 256u * 1024 * 1024;
    bool exitOnStdinEof = false;
    fs::path tlsCert; // both set: serve https
    fs::path tlsKey;
};

// Written to standard error, because standard output carries the PORT line that a starting program
// reads.
void usage()
{
    std::cerr << "usage: qv-localservice [--host ADDR] [--port N (0: any, printed as PORT <n>)]\n"
                 "  [--root DIR | --json FILE] [--base PATH]\n"
                 "  [--user NAME --password TEXT | --password-env VAR]  (Basic auth on the service routes)\n"
                 "  [--delay-ms N] [--service-status CODE] [--redirect-from PATH]\n"
                 "  [--upload-path PATH] [--upload-dir DIR] [--upload-status CODE]\n"
                 "  [--upload-status-file FILE]  (its line \"CODE [RETRY-AFTER]\" answers uploads while it exists)\n"
                 "  [--request-log FILE] [--max-body BYTES] [--exit-on-stdin-eof]\n"
                 "  [--tls-cert PEM --tls-key PEM]  (https instead of http)\n"
                 "  [--files DIR]  (the files of DIR under /files/, as they are)\n";
}

// Reports bad input by throwing: runtime_error for an unknown option or a missing value, and
// whatever std::stoi or std::stoull throws for text that is no number or out of range. main
// catches them all and exits with 2. When an option is repeated, the last value wins.
bool parseArgs(int argc, char **argv, Config &c)
{
    for (int i = 1; i < argc; ++i) {
        const std::string a = argv[i];
        // Moves i past the value it returns, so a branch must call it exactly once. The next
        // argument is taken as it is, even when it starts with "--".
        auto value = [&]() -> std::string {
            if (i + 1 >= argc)
                throw std::runtime_error("missing value after " + a);
            return argv[++i];
        };
        if (a == "--host")
            c.host = value();
        else if (a == "--port")
            c.port = std::stoi(value());
        else if (a == "--root")
            c.root = value();
        else if (a == "--json")
            c.jsonFile = value();
        else if (a == "--base")
            c.base = value();
        else if (a == "--user") {
            c.user = value();
            c.auth = true;
        } else if (a == "--password") {
            c.password = value();
            c.auth = true;
        } else if (a == "--password-env") {
            // An unset variable counts as an empty password and is not an error; authentication is
            // switched on all the same.
            const char *env = std::getenv(value().c_str());
            c.password = env ? env : "";
            c.auth = true;
        } else if (a == "--delay-ms")
            c.delayMs = std::stoi(value());
        else if (a == "--service-status")
            c.serviceStatus = std::stoi(value());
        else if (a == "--redirect-from")
            c.redirectFrom = value();
        else if (a == "--upload-path")
            c.uploadPath = value();
        else if (a == "--upload-dir")
            c.uploadDir = value();
        else if (a == "--upload-status")
            c.uploadStatus = std::stoi(value());
        else if (a == "--upload-status-file")
            c.uploadStatusFile = value();
        else if (a == "--request-log")
            c.requestLog = value();
        else if (a == "--max-body")
            c.maxBody = std::stoull(value());
        else if (a == "--exit-on-stdin-eof")
            c.exitOnStdinEof = true;
        else if (a == "--files")
            c.filesDir = value();
        else if (a == "--tls-cert")
            c.tlsCert = value();
        else if (a == "--tls-key")
            c.tlsKey = value();
        else if (a == "--help" || a == "-h") {
            usage();
            std::exit(0);
        } else
            throw std::runtime_error("unknown option " + a);
    }
    // Brings the prefix to one form, a leading slash and no trailing one, because the routes
    // append "/info" and "/script/id/" directly. "service/api//" becomes "/service/api", and "/"
    // becomes empty, which puts the routes at "/info" and "/script/id/".
    while (!c.base.empty() && c.base.back() == '/')
        c.base.pop_back();
    if (!c.base.empty() && c.base.front() != '/')
        c.base.insert(c.base.begin(), '/');
    return true;
}

// The library treats route patterns as regular expressions, so literal paths from the command line
// must be escaped first. "/api/v1.0" becomes "/api/v1\.0"; unescaped, the dot would also match
// "/api/v1x0". In the replacement text the backslash is literal and $& stands for the matched
// character.
std::string escapeRegex(const std::string &text)
{
    static const std::regex special(R"([.^$|()\[\]{}*+?\\])");
    return std::regex_replace(text, special, R"(\$&)");
}

// Turns each three bytes into four characters and pads the rest: "Man" gives "TWFu", "Ma" gives
// "TWE=", "M" gives "TQ==", and empty input gives empty output.
std::string base64(const std::string &in)
{
    static const char table[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string out;
    size_t i = 0;
    // Written as i + 2 < size because size - 2 would wrap around for inputs shorter than two
    // bytes.
    while (i + 2 < in.size()) {
        // The casts matter: where char is signed, a byte from 0x80 up would be sign-extended and
        // overwrite the bits of its neighbours.
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8 | (unsigned char)in[i + 2];
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += table[v & 63];
        i += 3;
    }
    if (i + 1 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16;
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += "==";
    } else if (i + 2 == in.size()) {
        const unsigned v = (unsigned char)in[i] << 16 | (unsigned char)in[i + 1] << 8;
        out += table[v >> 18 & 63];
        out += table[v >> 12 & 63];
        out += table[v >> 6 & 63];
        out += '=';
    }
    return out;
}

// Gives 64 lower-case hex digits. EVP_Digest sets length to the digest's real size, which is
// smaller than the EVP_MAX_MD_SIZE buffer.
std::string sha256Hex(std::string_view data)
{
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(data.data(), data.size(), digest, &length, EVP_sha256(), nullptr);
    static const char hex[] = "0123456789abcdef";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += hex[digest[i] >> 4];
        out += hex[digest[i] & 15];
    }
    return out;
}

// Returns nothing for a path that is missing, not a regular file, larger than limit or impossible
// to open; an empty file gives an empty string instead. A file of exactly limit bytes is accepted.
// If file_size fails it returns the largest possible value, which then counts as too large.
std::optional<std::string> readFile(const fs::path &path, size_t limit)
{
    std::error_code ec;
    if (!fs::is_regular_file(path, ec) || fs::file_size(path, ec) > limit)
        return std::nullopt;
    std::ifstream in(path, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream data;
    data << in.rdbuf();
    return data.str();
}

// A script id may name a file only when it cannot leave the scripts folder.
bool isPlainName(const std::string &id)
{
    // Backslash and colon are refused as well as the slash, since Windows gives them a meaning in
    // paths. Bytes from 0x80 up pass, so UTF-8 ids work.
    if (id.empty() || id == "." || id == ".." || id.size() > 200)
        return false;
    for (unsigned char c : id)
        if (c < 0x20 || c == 0x7f || c == '/' || c == '\\' || c == ':')
            return false;
    return true;
}

// The name a received file is kept under: its own name with anything unsafe
// replaced, after a sequence number.
std::string storedName(unsigned sequence, const std::string &filename)
{
    // Works byte by byte, so a two-byte UTF-8 letter becomes two underscores. Sequence 7 with "a/b
    // c.txt" gives "0007-a_b_c.txt". The loop variable is unsigned because isalnum is undefined
    // for negative values.
    std::string safe;
    for (unsigned char c : filename)
        safe += (std::isalnum(c) || c == '.' || c == '-' || c == '_') ? char(c) : '_';
    // A name that is empty or made of dots alone becomes "part", for example "0003-part".
    if (safe.empty() || safe.find_first_not_of('.') == std::string::npos)
        safe = "part";
    if (safe.size() > 120)
        safe.resize(120);
    // Room for the ten digits of the largest 32-bit number, the dash and the terminating zero. The
    // %04u pads to four digits but does not cut: 12345 gives "12345-".
    char prefix[16];
    std::snprintf(prefix, sizeof prefix, "%04u-", sequence);
    return prefix + safe;
}

// Builds an array of [name, value] pairs and not an object, so that a header sent several times
// keeps all its values.
Json headersJson(const httplib::Headers &headers)
{
    Json list = Json::array();
    for (const auto &[name, value] : headers) {
        // The library files the connection's addresses among the headers.
        if (name == "REMOTE_ADDR" || name == "REMOTE_PORT" || name == "LOCAL_ADDR" || name == "LOCAL_PORT")
            continue;
        list.push_back(Json::array({name, value}));
    }
    return list;
}

// Appends one JSON object per line; an empty path turns the log off. The file is opened and closed
// for each line, so a reader sees a line as soon as write returns, and the mutex keeps lines from
// concurrent requests from mixing. The mutex also makes the class impossible to copy.
class LineLog
{
public:
    explicit LineLog(fs::path path) : m_path(std::move(path)) {}
    bool enabled() const { return !m_path.empty(); }
    void write(const Json &line)
    {
        if (!enabled())
            return;
        std::lock_guard<std::mutex> lock(m_mutex);
        std::ofstream out(m_path, std::ios::app | std::ios::binary);
        // Indent -1 keeps the object on one line, and line breaks inside strings are escaped.
        // Headers and file names may hold bytes that are not UTF-8; the replace handler
        // substitutes them where dump would otherwise throw.
        out << line.dump(-1, ' ', false, Json::error_handler_t::replace) << '\n';
    }

private:
    fs::path m_path;
    std::mutex m_mutex;
};

void sendJson(httplib::Response &res, int status, const Json &body)
{
    res.status = status;
    res.set_content(body.dump(-1, ' ', false, Json::error_handler_t::replace), "application/json; charset=UTF-8");
}

void sendError(httplib::Response &res, int status, const std::string &message)
{
    sendJson(res, status, Json{{"error", message}});
}

// The pre-routing handler stores the client's content type under this name and the upload handler
// reads it back, so both must use this constant.
const char *const OriginalContentType = "X-Qv-Original-Content-Type";

} // namespace

// Exit codes: 2 for bad arguments or unusable input files, 1 when binding or listening fails, 0
// after an orderly stop. The handlers capture the locals below by reference, which holds because
// main stays in listen_after_bind for as long as requests are served.
int main(int argc, char **argv)
{
    Config config;
    try {
        parseArgs(argc, argv, config);
    } catch (const std::exception &e) {
        std::cerr << "qv-localservice: " << e.what() << '\n';
        usage();
        return 2;
    }

    // The whole-file layout is read once, at start.
    Json single;
    // Changes to this file need a restart, while the files of --root are read again for each
    // request. When both options are given, the handlers use this one.
    if (!config.jsonFile.empty()) {
        const auto text = readFile(config.jsonFile, config.maxServedFile);
        if (!text) {
            std::cerr << "qv-localservice: cannot read " << config.jsonFile << '\n';
            return 2;
        }
        try {
            single = Json::parse(*text);
        } catch (const std::exception &e) {
            std::cerr << "qv-localservice: " << config.jsonFile << ": " << e.what() << '\n';
            return 2;
        }
    }
    if (!config.uploadDir.empty()) {
        std::error_code ec;
        fs::create_directories(config.uploadDir, ec);
    }

    LineLog requestLog(config.requestLog);
    // Without an upload folder the path must stay empty to disable the log; joining an empty
    // folder with the name would create uploads.jsonl in the working directory.
    LineLog uploadLog(config.uploadDir.empty() ? fs::path() : config.uploadDir / "uploads.jsonl");
    std::atomic<unsigned> uploadSequence{0};
    // The complete header value a client must send, built once. For user "user" and password
    // "pass" it is "Basic dXNlcjpwYXNz".
    const std::string expectedAuth = "Basic " + base64(config.user + ":" + config.password);

    std::unique_ptr<httplib::Server> serverHolder;
    // One of the two options is enough to choose https. With the other missing, is_valid fails and
    // the start is refused, so there is no silent fall back to plain http.
    if (!config.tlsCert.empty() || !config.tlsKey.empty()) {
        auto tls = std::make_unique<httplib::SSLServer>(config.tlsCert.c_str(), config.tlsKey.c_str());
        if (!tls->is_valid()) {
            std::cerr << "qv-localservice: cannot use the TLS certificate or key\n";
            return 2;
        }
        serverHolder = std::move(tls);
    } else {
        serverHolder = std::make_unique<httplib::Server>();
    }
    httplib::Server &server = *serverHolder;
    server.set_payload_max_length(config.maxBody);
    server.set_read_timeout(30, 0);
    server.set_write_timeout(30, 0);
    // Headers and body go out in separate writes: with Nagle's algorithm the
    // body of an answer on a kept-alive connection would wait for the
    // client's delayed ACK (tens of milliseconds per request).
    server.set_tcp_nodelay(true);

    // Runs for each parsed request before a route is chosen and before the body is read, so
    // requests that end in 401, 404 or a refused body are logged too. The log line must come
    // first, because the step below changes the headers.
    server.set_pre_routing_handler([&](const httplib::Request &req, httplib::Response &) {
        requestLog.write(Json{{"method", req.method},
                              {"target", req.target},
                              {"path", req.path},
                              {"version", req.version},
                              {"remote_port", req.remote_port},
                              {"headers", headersJson(req.headers)}});
        // The collector reads multipart bodies itself, to keep every part
        // header; hiding the content type makes the library hand over the
        // raw body instead of its own parse.
        if (req.method == "POST" && req.path == config.uploadPath) {
            auto &headers = const_cast<httplib::Request &>(req).headers;
            // Copied before the erase, which destroys the stored value.
            const std::string contentType = req.get_header_value("Content-Type");
            headers.erase("Content-Type");
            headers.emplace(OriginalContentType, contentType);
        }
        return httplib::Server::HandlerResponse::Unhandled;
    });

    // On false the 401 answer is already in res, and the caller must return without touching it.
    auto authorised = [&](const httplib::Request &req, httplib::Response &res) {
        if (!config.auth || req.get_header_value("Authorization") == expectedAuth)
            return true;
        res.set_header("WWW-Authenticate", "Basic realm=\"qv-localservice\"");
        sendError(res, 401, "authentication required");
        return false;
    };
    // The configured delay, then the forced status if there is one; true
    // when the request is answered already.
    auto delayOrForce = [&](httplib::Response &res) {
        // The sleep holds the worker thread that serves this request, so many delayed requests at
        // once can use up the library's thread pool.
        if (config.delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(config.delayMs));
        if (config.serviceStatus == 0)
            return false;
        sendError(res, config.serviceStatus, "status forced by --service-status");
        return true;
    };

    if (!config.filesDir.empty() && !server.set_mount_point("/files", config.filesDir.string())) {
        std::cerr << "qv-localservice: cannot serve " << config.filesDir << "\n";
        return 2;
    }

    const std::string base = escapeRegex(config.base);
    server.Get(base + "/info", [&](const httplib::Request &req, httplib::Response &res) {
        // The order counts: wrong credentials get their 401 at once, with neither the delay nor
        // the forced status applied.
        if (!authorised(req, res) || delayOrForce(res))
            return;
        if (!config.jsonFile.empty()) {
            // contains is false when the top level is not an object, so such a file gives a 404
            // and no exception. It also guarantees that operator[] below finds the key; on a
            // missing key it would insert one into an object that all threads share.
            if (!single.contains("info"))
                return sendError(res, 404, "no info");
            return sendJson(res, 200, single["info"]);
        }
        const auto text = readFile(config.root / "info.json", config.maxServedFile);
        if (!text)
            return sendError(res, 404, "no info.json");
        // Sent exactly as read, without parsing, so invalid JSON in the file reaches the client
        // unchanged. The --json branch sends a freshly written, compact form instead.
        res.set_content(*text, "application/json; charset=UTF-8");
    });

    server.Get(base + "/script/id/(.*)", [&](const httplib::Request &req, httplib::Response &res) {
        if (!authorised(req, res) || delayOrForce(res))
            return;
        const std::string id = req.matches[1];
        // Here the id is just a key, so one containing a slash works; the file layout below
        // refuses it through isPlainName.
        if (!config.jsonFile.empty()) {
            if (!single.contains("scripts") || !single["scripts"].is_object() || !single["scripts"].contains(id))
                return sendError(res, 404, "no such script");
            return sendJson(res, 200, single["scripts"][id]);
        }
        if (!isPlainName(id))
            return sendError(res, 404, "no such script");
        // The extension is appended to the id, so "a.b" reads scripts/a.b.json.
        const auto text = readFile(config.root / "scripts" / (id + ".json"), config.maxServedFile);
        if (!text)
            return sendError(res, 404, "no such script");
        res.set_content(*text, "application/json; charset=UTF-8");
    });

    if (!config.redirectFrom.empty()) {
        const std::string from = config.redirectFrom;
        // from is captured by value because it goes out of scope at the end of this block, long
        // before a request calls the handler.
        auto redirect = [&, from](const httplib::Request &req, httplib::Response &res) {
            // The rest of the raw target, still percent-encoded, after the new prefix.
            std::string rest = req.target.substr(std::min(req.target.size(), from.size()));
            // With prefix "/old" and base "/new", "/old/script/id/7?x=1" is sent on to
            // "/new/script/id/7?x=1", query included. The min above keeps substr from throwing on
            // a target shorter than the prefix.
            res.set_redirect(config.base + rest, 302);
        };
        // The slash is part of the pattern, so neither "/old" alone nor "/older/x" is redirected.
        server.Get(escapeRegex(from) + "/.*", redirect);
        server.Post(escapeRegex(from) + "/.*", redirect);
    }

    server.Post(escapeRegex(config.uploadPath), [&](const httplib::Request &req, httplib::Response &res) {
        if (!config.uploadStatusFile.empty()) {
            // Opened anew for each upload, so a change takes effect with the next request. "503
            // 120" answers 503 with "Retry-After: 120", and "503" alone sends no such header. A
            // file that is absent or does not start with a number leaves the upload to be handled
            // normally.
            std::ifstream in(config.uploadStatusFile);
            int forced = 0;
            std::string retryAfter;
            if (in >> forced && forced != 200) {
                std::getline(in >> std::ws, retryAfter);
                if (!retryAfter.empty())
                    res.set_header("Retry-After", retryAfter);
                return sendError(res, forced, "status forced by --upload-status-file");
            }
        }
        const std::string contentType = req.get_header_value(OriginalContentType);
        const auto boundary = multipart::boundaryOf(contentType);
        if (!boundary)
            return sendError(res, 400, "not multipart/form-data");
        // Part::content is a view and not a copy, so parts must not be used after the request's
        // body is gone.
        const auto parts = multipart::parse(req.body, *boundary);
        if (!parts)
            return sendError(res, 400, "malformed multipart body");
        if (config.uploadDir.empty())
            return sendError(res, 500, "no upload folder configured");

        Json received = Json::array();
        for (const auto &part : *parts) {
            Json line{{"path", req.path},
                      {"content_type", contentType},
                      {"field", part.name},
                      {"filename", part.filename},
                      {"has_filename", part.hasFilename},
                      {"headers", Json::array()},
                      {"size", part.content.size()},
                      {"sha256", sha256Hex(part.content)}};
            for (const auto &[name, value] : part.headers)
                line["headers"].push_back(Json::array({name, value}));
            // Tests the flag and not the text, so a part with an empty file name is stored as
            // well. For a part without a file name the log keeps size, hash and headers, but not
            // the content.
            if (part.hasFilename) {
                // The atomic increment gives concurrent uploads different numbers, so equal file
                // names do not collide within a run. The first file gets 0001.
                const std::string name = storedName(++uploadSequence, part.filename);
                std::ofstream out(config.uploadDir / name, std::ios::binary | std::ios::trunc);
                out.write(part.content.data(), std::streamsize(part.content.size()));
                // Covers a failed open as well as a failed write. Parts handled earlier in the
                // same request stay stored and logged although the client gets a 500.
                if (!out)
                    return sendError(res, 500, "cannot store " + name);
                line["stored"] = name;
            }
            // out was closed at the end of the block above, so the file has been written out by
            // the time its line appears in the log.
            uploadLog.write(line);
            received.push_back(line);
        }
        // Waiting after the parts are stored means that a client which gives up during the delay
        // has still delivered its upload.
        if (config.delayMs > 0)
            std::this_thread::sleep_for(std::chrono::milliseconds(config.delayMs));
        sendJson(res, config.uploadStatus, Json{{"received", received}});
    });

    // Binding is separate from listening so that the port can be printed in between; a client that
    // connects right after reading it waits in the socket's queue until the server accepts.
    int port = config.port;
    if (port == 0) {
        port = server.bind_to_any_port(config.host);
        if (port <= 0) {
            std::cerr << "qv-localservice: cannot bind " << config.host << '\n';
            return 1;
        }
    } else if (!server.bind_to_port(config.host, port)) {
        std::cerr << "qv-localservice: cannot bind " << config.host << ':' << port << '\n';
        return 1;
    }
    // endl flushes, which matters when standard output is a pipe: the line would otherwise stay in
    // the buffer while the reader waits for it.
    std::cout << "PORT " << port << std::endl;

    if (config.exitOnStdinEof) {
        // The starting test holds our stdin: when it ends (or dies), so do we.
        std::thread([&server] {
            char buffer[256];
            // Input is thrown away; the loop ends when fread returns 0, at end of file or on an
            // error. stop then makes listen_after_bind return in the main thread.
            while (std::fread(buffer, 1, sizeof buffer, stdin) > 0) {}
            server.stop();
        }).detach();
    }

    return server.listen_after_bind() ? 0 : 1;
}
