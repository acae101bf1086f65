// sign-update: makes and signs the update-information file that the program
// checks for a newer version of itself.
//
//   sign-update keygen SECRET-KEY-FILE
//       writes a new Ed25519 key pair: the secret key (Base64, mode 0600) to
//       the file, the public key (Base64) to standard output; the public key
//       is the one to build into the program.
//   sign-update make --key SECRET-KEY-FILE --version V --url URL --file PATH [--out FILE]
//       writes the update information for the download PATH (its size and
//       SHA-256 are computed here) published at URL, signed.
//   sign-update sign --key SECRET-KEY-FILE INFO-FILE [--out FILE]
//       signs an information file written by hand (an old signature line is
//       dropped first).
//
// The file: "key=value" lines (version, url, size, sha256) followed by one
// last line "signature=<Base64 Ed25519 signature of every byte before that
// line>".

#include <sodium.h>

#include <cstdio>
#include <fstream>
#include <iostream>
#include <map>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string &message)
{
    std::cerr << "sign-update: " << message << "\n";
    std::exit(1);
}

void usage()
{
    std::cerr << "usage: sign-update keygen SECRET-KEY-FILE\n"
                 "       sign-update make --key SECRET-KEY-FILE --version V --url URL --file PATH [--out FILE]\n"
                 "       sign-update sign --key SECRET-KEY-FILE INFO-FILE [--out FILE]\n";
}

std::string readFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        fail("cannot read " + path);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

std::string toBase64(const unsigned char *data, size_t size)
{
    std::string out(sodium_base64_ENCODED_LEN(size, sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), data, size, sodium_base64_VARIANT_ORIGINAL);
    out.resize(out.size() - 1); // the terminating zero
    return out;
}

std::vector<unsigned char> fromBase64(const std::string &text)
{
    std::vector<unsigned char> out(text.size());
    size_t size = 0;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), " \t\r\n", &size, nullptr,
                          sodium_base64_VARIANT_ORIGINAL)
        != 0)
        fail("not Base64");
    out.resize(size);
    return out;
}

std::vector<unsigned char> readSecretKey(const std::string &path)
{
    std::vector<unsigned char> key = fromBase64(readFile(path));
    if (key.size() != crypto_sign_SECRETKEYBYTES)
        fail(path + " is not a secret key written by sign-update keygen");
    return key;
}

std::string sign(const std::string &body, const std::vector<unsigned char> &secretKey)
{
    unsigned char sig[crypto_sign_BYTES];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char *>(body.data()), body.size(),
                         secretKey.data());
    return body + "signature=" + toBase64(sig, sizeof sig) + "\n";
}

void writeOut(const std::string &text, const std::string &path)
{
    if (path.empty()) {
        std::cout << text;
        return;
    }
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
    if (!out.flush())
        fail("cannot write " + path);
}

std::string sha256Hex(const std::string &data)
{
    unsigned char hash[crypto_hash_sha256_BYTES];
    crypto_hash_sha256(hash, reinterpret_cast<const unsigned char *>(data.data()), data.size());
    std::string hex(sizeof hash * 2 + 1, '\0');
    sodium_bin2hex(hex.data(), hex.size(), hash, sizeof hash);
    hex.resize(sizeof hash * 2);
    return hex;
}

// Drops a trailing "signature=" line so that signing again replaces it.
std::string withoutSignature(std::string text)
{
    if (!text.empty() && text.back() != '\n')
        text += '\n';
    const size_t start = text.rfind('\n', text.size() - 2);
    const size_t lineStart = start == std::string::npos ? 0 : start + 1;
    if (text.compare(lineStart, 10, "signature=") == 0)
        text.resize(lineStart);
    return text;
}

bool noLineBreak(const std::string &s)
{
    return s.find_first_of("\r\n") == std::string::npos;
}

} // namespace

int main(int argc, char **argv)
{
    if (sodium_init() < 0)
        fail("libsodium cannot start");
    std::vector<std::string> args(argv + 1, argv + argc);
    if (args.empty() || args[0] == "--help" || args[0] == "-h") {
        usage();
        return args.empty() ? 2 : 0;
    }
    const std::string command = args[0];
    std::map<std::string, std::string> options;
    std::vector<std::string> positional;
    for (size_t i = 1; i < args.size(); ++i) {
        if (args[i].rfind("--", 0) == 0) {
            if (i + 1 >= args.size())
                fail(args[i] + " needs a value");
            options[args[i]] = args[i + 1];
            ++i;
        } else {
            positional.push_back(args[i]);
        }
    }
    auto option = [&](const std::string &name) {
        auto it = options.find(name);
        if (it == options.end() || it->second.empty())
            fail(command + " needs " + name);
        return it->second;
    };

    if (command == "keygen" && positional.size() == 1) {
        unsigned char pk[crypto_sign_PUBLICKEYBYTES];
        unsigned char sk[crypto_sign_SECRETKEYBYTES];
        crypto_sign_keypair(pk, sk);
        const std::string &path = positional[0];
        // Never overwrite a key: the programs out there trust only its pair.
        FILE *f = std::fopen(path.c_str(), "wx");
        if (!f)
            fail("cannot create " + path + " (it must not exist yet)");
        ::chmod(path.c_str(), 0600);
        const std::string text = toBase64(sk, sizeof sk) + "\n";
        const bool ok = std::fwrite(text.data(), 1, text.size(), f) == text.size();
        sodium_memzero(sk, sizeof sk);
        if (std::fclose(f) != 0 || !ok)
            fail("cannot write " + path);
        std::cout << toBase64(pk, sizeof pk) << "\n";
        return 0;
    }
    if (command == "make" && positional.empty()) {
        const std::vector<unsigned char> key = readSecretKey(option("--key"));
        const std::string version = option("--version");
        const std::string url = option("--url");
        if (!noLineBreak(version) || !noLineBreak(url))
            fail("--version and --url must be one line");
        const std::string download = readFile(option("--file"));
        std::string body = "version=" + version + "\nurl=" + url + "\nsize=" + std::to_string(download.size())
            + "\nsha256=" + sha256Hex(download) + "\n";
        writeOut(sign(body, key), options.count("--out") ? options["--out"] : std::string());
        return 0;
    }
    if (command == "sign" && positional.size() == 1) {
        const std::vector<unsigned char> key = readSecretKey(option("--key"));
        writeOut(sign(withoutSignature(readFile(positional[0])), key),
                 options.count("--out") ? options["--out"] : std::string());
        return 0;
    }
    usage();
    return 2;
}
