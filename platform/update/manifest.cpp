/*
 * Turns the text of a release manifest into a version, optional notes and at most one package for
 * a platform, and puts versions in order of age. The manifest reader checks its version with
 * parse_version but hands back the text, so a caller that compares releases parses the texts first
 * and passes the results to compare_versions. Malformed input comes back as an error Result, and
 * no state is kept between calls.
 */
#include "platform/update/manifest.h"

#include <algorithm>
#include <charconv>

#include "platform/json/parse.h"

namespace tavrilen::platform {

namespace {

bool all_digits(std::string_view s)
{
    return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// A leading zero is refused unless the number is "0" itself, and a number too large for unsigned
// long long fails through the error code of from_chars.
bool read_number(std::string_view s, unsigned long long& out)
{
    if (!all_digits(s) || (s.size() > 1 && s[0] == '0')) return false;
    const auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
    return ec == std::errc{} && p == s.data() + s.size();
}

// Null covers both a missing key and a value that is not a string. The pointer leads into the
// parsed document, so it is good only while that document lives.
const json::Value* text_field(const json::Value& object, std::string_view key)
{
    auto it = object.find(std::string(key));
    if (it == object.end() || !it->is_string()) return nullptr;
    return &*it;
}

}  // namespace

Result<Version> parse_version(std::string_view text)
{
    const Error bad{"versao invalida: '" + std::string(text) + "'"};
    std::string_view s = text;
    if (s.starts_with('v') || s.starts_with('V')) s.remove_prefix(1);
    // The build part goes before the dash is looked for; otherwise the dash in "1.2.3+a-b" would
    // start a prerelease.
    if (const auto plus = s.find('+'); plus != std::string_view::npos) s = s.substr(0, plus);
    std::string_view pre;
    if (const auto dash = s.find('-'); dash != std::string_view::npos) {
        pre = s.substr(dash + 1);
        s = s.substr(0, dash);
        if (pre.empty()) return bad;
    }
    Version v;
    unsigned long long* parts[] = {&v.major, &v.minor, &v.patch};
    for (int i = 0; i < 3; ++i) {
        const auto dot = s.find('.');
        const std::string_view piece = i < 2 ? s.substr(0, dot) : s;
        if ((i < 2 && dot == std::string_view::npos) || !read_number(piece, *parts[i])) return bad;
        if (i < 2) s.remove_prefix(dot + 1);
    }
    while (!pre.empty()) {
        const auto dot = pre.find('.');
        const std::string_view id = pre.substr(0, dot);
        if (id.empty()) return bad;
        v.pre.emplace_back(id);
        if (dot == std::string_view::npos) break;
        pre.remove_prefix(dot + 1);
        // A trailing dot, as in "1.2.3-a.", leaves nothing here; without this check the loop would
        // end and accept it.
        if (pre.empty()) return bad;
    }
    return v;
}

int compare_versions(const Version& a, const Version& b)
{
    if (a.major != b.major) return a.major < b.major ? -1 : 1;
    if (a.minor != b.minor) return a.minor < b.minor ? -1 : 1;
    if (a.patch != b.patch) return a.patch < b.patch ? -1 : 1;
    // With equal numbers, a version without prerelease identifiers is the newer one, and two such
    // versions are equal.
    if (a.pre.empty() || b.pre.empty()) return a.pre.empty() == b.pre.empty() ? 0 : (a.pre.empty() ? 1 : -1);
    for (std::size_t i = 0; i < std::min(a.pre.size(), b.pre.size()); ++i) {
        const std::string& x = a.pre[i];
        const std::string& y = b.pre[i];
        const bool xn = all_digits(x), yn = all_digits(y);
        if (xn && yn) {
            // Numeric identifiers are compared as text, so their length has no limit: "2" is
            // shorter than "10" and sorts below it, where plain text order would put it above.
            if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
            if (x != y) return x < y ? -1 : 1;
        } else if (xn != yn) {
            return xn ? -1 : 1;  // numeric identifiers sort first
        } else if (x != y) {
            return x < y ? -1 : 1;
        }
    }
    if (a.pre.size() == b.pre.size()) return 0;
    // All shared identifiers are equal here, so the longer list is newer: "rc.1" sorts below
    // "rc.1.1".
    return a.pre.size() < b.pre.size() ? -1 : 1;
}

Result<ReleaseManifest> parse_release_manifest(std::string_view text, std::string_view platform_key)
{
    auto doc = json::parse(text);
    if (!doc) return std::move(doc).error().wrap("manifesto de atualizacao ilegivel");
    if (!doc->is_object()) return Error{"manifesto de atualizacao ilegivel: nao e um objeto"};
    ReleaseManifest out;
    const json::Value* version = text_field(*doc, "version");
    if (version == nullptr) return Error{"manifesto de atualizacao sem \"version\""};
    out.version = version->get<std::string>();
    if (auto v = parse_version(out.version); !v) return std::move(v).error().wrap("manifesto de atualizacao");
    if (const json::Value* notes = text_field(*doc, "notes")) out.notes = notes->get<std::string>();

    // The platform's own entry (with our installer kind first), else the top level.
    const json::Value* source = nullptr;
    if (auto p = doc->find("platforms"); p != doc->end() && p->is_object()) {
        const std::string key(platform_key);
        // The first key that holds an object wins; an entry of another type is passed over as if
        // absent.
        for (const std::string& k : {key + "-" + std::string(kUpdateInstallerKind), key}) {
            if (auto entry = p->find(k); entry != p->end() && entry->is_object()) {
                source = &*entry;
                break;
            }
        }
    }
    if (source == nullptr) {
        // Neither field at the top level means success with an empty package; just one of them
        // goes on to the error below.
        if (doc->find("url") == doc->end() && doc->find("signature") == doc->end()) return out;  // nothing for us
        source = &*doc;
    }
    const json::Value* url = text_field(*source, "url");
    const json::Value* signature = text_field(*source, "signature");
    // A platform entry that lacks a field is an error too, even when the top level has a complete
    // pair.
    if (url == nullptr || signature == nullptr) {
        return Error{"manifesto de atualizacao sem pacote para " + std::string(platform_key)};
    }
    out.package = ReleasePackage{url->get<std::string>(), signature->get<std::string>()};
    return out;
}

}  // namespace tavrilen::platform
