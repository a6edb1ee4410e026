/*
 * Loads and saves the remote's switches and access codes, and makes new codes. Reading runs from
 * the size-limited file through the strict parser, and any failure on the way ends as an empty
 * result without a reason. The parser checks JSON types only; whether a PIN or token is well
 * formed is a separate test, so a caller can replace one bad code and keep the switches. Writing
 * builds the text, makes the folder and then replaces the file in one step.
 */
#include "app/remote/settings_file.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <set>
#include <system_error>

#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "platform/atomic_file.h"
#include "platform/json/document.h"
#include "platform/json/text_writer.h"
#include "platform/read_file.h"

namespace tavrilen::app {

namespace {

/** Fills `out` from the system's cryptographic generator; there is no weaker fallback.  */
void random_bytes(unsigned char* out, std::size_t n)
{
    // The generator may deliver fewer bytes than asked or be interrupted by a signal, so the loop
    // goes on from what it has. Any other error ends the program, so no code is ever made from a
    // partly filled buffer.
    std::size_t got = 0;
    while (got < n) {
        const ssize_t r = ::getrandom(out + got, n - got, 0);
        if (r > 0) {
            got += static_cast<std::size_t>(r);
        } else if (r < 0 && errno != EINTR) {
            std::fputs("gerador aleatorio do sistema\n", stderr);
            std::abort();
        }
    }
}

/** Creates the missing folders of `dir`, each one made here with mode 0700.  */
bool make_private_folders(const std::filesystem::path& dir)
{
    // Ends the recursion for relative paths: "a/b" asks for "a", which asks for the empty path.
    // Folders that already exist keep their mode.
    if (dir.empty()) return true;
    std::error_code ec;
    if (std::filesystem::is_directory(dir, ec)) return true;
    if (!make_private_folders(dir.parent_path())) return false;
    // Someone else may create the folder between the test and this call, so EEXIST is accepted;
    // the last test then rejects a plain file of that name.
    if (::mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
    return std::filesystem::is_directory(dir, ec);
}

}  // namespace

bool is_remote_pin(std::string_view s)
{
    if (s.size() != 6) return false;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

bool is_remote_token(std::string_view s)
{
    if (s.size() != 32) return false;
    for (const char c : s) {
        const bool hex = (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
        if (!hex) return false;
    }
    return true;
}

std::string new_remote_pin()
{
    unsigned char b[8];
    random_bytes(b, sizeof b);
    std::uint64_t v = 0;
    // The first byte is the highest: bytes 0,0,0,0,0,0,1,2 give 258 and the PIN "000258".
    for (const unsigned char c : b) v = (v << 8) | c;
    // The remainder has one to six digits, so the padding length below cannot go negative.
    const std::string digits = std::to_string(v % 1'000'000);
    return std::string(6 - digits.size(), '0') + digits;
}

std::string new_remote_token()
{
    unsigned char b[16];
    random_bytes(b, sizeof b);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    out.reserve(32);
    for (const unsigned char c : b) {
        // High half first: the byte 0x9f becomes "9f".
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

platform::SizeSetting& remote_file_limit()
{
    // Built once, on the first call, even when threads race for it; callers share this one object.
    static platform::SizeSetting setting(kRemoteFileLimitVariable, kDefaultRemoteFileLimit, platform::SizeUnit::kb);
    return setting;
}

std::optional<RemoteSaved> read_remote_saved(const std::filesystem::path& file)
{
    auto text = platform::read_file_bytes(file, remote_file_limit().bytes());
    if (!text) return std::nullopt;
    return parse_remote_saved(*text);
}

std::optional<RemoteSaved> parse_remote_saved(std::string_view text)
{
    auto doc = json::Document::parse(std::string(text));  // refuses a byte-order mark and trailing text
    if (!doc || !doc->root().is_object()) return std::nullopt;
    const auto* members = doc->members(doc->root());
    if (members == nullptr) return std::nullopt;
    std::set<std::string_view> seen;
    for (const json::MemberRef& m : *members) {
        // A second "on" would leave it open which value counts, so the repeated key is refused
        // before any lookup.
        if (!seen.insert(m.key).second) return std::nullopt;
    }
    const json::Value& root = doc->root();
    RemoteSaved out;
    const auto on = root.find("on");
    if (on == root.end() || !on->is_boolean()) return std::nullopt;
    out.on = on->get<bool>();
    if (const auto lyrics = root.find("lyrics"); lyrics != root.end()) {
        if (!lyrics->is_boolean()) return std::nullopt;
        out.lyrics = lyrics->get<bool>();
    }
    const auto pin = root.find("pin");
    // Only the type is checked: "12" passes here and fails is_remote_pin later.
    if (pin == root.end() || !pin->is_string()) return std::nullopt;
    out.pin = pin->get<std::string>();
    // Without this key the token stays empty, which is_remote_token refuses for its length.
    if (const auto token = root.find("token"); token != root.end()) {
        if (!token->is_string()) return std::nullopt;
        out.token = token->get<std::string>();
    }
    return out;
}

std::string remote_saved_text(const RemoteSaved& saved)
{
    std::string out;
    // The writer appends to `out`, and the order of the calls is the order in the file; each key
    // must be followed by its value.
    json::TextWriter w(out, json::Layout::pretty);
    w.begin_object();
    w.key("on");
    w.boolean(saved.on);
    w.key("lyrics");
    w.boolean(saved.lyrics);
    w.key("pin");
    w.string(saved.pin);
    w.key("token");
    w.string(saved.token);
    w.end_object();
    return out;
}

bool write_remote_saved(const std::filesystem::path& file, const RemoteSaved& saved)
{
    if (!make_private_folders(file.parent_path())) return false;
    // A new file, the owner's alone from its first byte, renamed over the old one: a failure at
    // any point leaves the old file as it was.
    return platform::write_file_atomic(file, remote_saved_text(saved), 0600).ok();
}

}  // namespace tavrilen::app
