/*
 * Keeps two switches, a pin and a token, saves them as JSON and renders the status record, without
 * starting any remote service. remote_init loads the file and replaces malformed codes,
 * remote_apply changes and saves the state, and build_remote_status only reads it; all three work
 * under the state's mutex. While either switch is on, the status carries the kRemoteNotAvailable
 * text.
 */
#include "app/shell/remote_standin.h"

#include <cctype>
#include <fstream>
#include <iterator>
#include <system_error>

#include <sys/random.h>

#include "platform/atomic_file.h"
#include "platform/json/parse.h"
#include "platform/json/text_writer.h"

namespace tavrilen::app {

namespace {

void random_bytes(unsigned char* out, std::size_t n)
{
    std::size_t got = 0;
    while (got < n) {
        // getrandom may deliver fewer bytes than asked for, so each call continues after those
        // already written.
        const ssize_t r = ::getrandom(out + got, n - got, 0);
        if (r > 0) got += static_cast<std::size_t>(r);
    }
}

bool is_pin(const std::string& s)
{
    if (s.size() != 6) return false;
    for (const char c : s) {
        if (c < '0' || c > '9') return false;
    }
    return true;
}

// Accepts just the form that make_remote_token writes, 32 lower-case hex digits; upper case is
// refused.
bool is_token(const std::string& s)
{
    if (s.size() != 32) return false;
    for (const char c : s) {
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
    }
    return true;
}

std::string file_text(const std::filesystem::path& p)
{
    // A file that cannot be opened reads as empty text, which parse_remote_file answers with a
    // default record, so a first run needs no case of its own.
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

void write_remote_file(const std::filesystem::path& file, bool on, bool lyrics, const std::string& pin,
                       const std::string& token)
{
    std::string out;
    json::TextWriter w(out, json::Layout::pretty);
    w.begin_object();
    w.key("on");
    w.boolean(on);
    w.key("lyrics");
    w.boolean(lyrics);
    w.key("pin");
    w.string(pin);
    w.key("token");
    w.string(token);
    w.end_object();
    if (!platform::write_file_atomic(file, out)) return;  // the status is answered all the same
    std::error_code ec;
    // The file holds the pin and the token, so its mode is replaced by owner read and write alone
    // (0600). With ec given, a failure does not throw.
    std::filesystem::permissions(file, std::filesystem::perms::owner_read | std::filesystem::perms::owner_write,
                                 std::filesystem::perm_options::replace, ec);
}

}  // namespace

std::string make_remote_pin()
{
    unsigned char b[8];
    random_bytes(b, sizeof b);
    std::uint64_t v = 0;
    // Joins the eight bytes into one 64-bit number, first byte highest. The range is so much
    // larger than a million that the remainder below is spread almost evenly.
    for (const unsigned char c : b) v = (v << 8) | c;
    std::string pin = std::to_string(v % 1'000'000);
    // The remainder has one to six digits, so the count of zeros cannot go negative: 42 becomes
    // "000042".
    return std::string(6 - pin.size(), '0') + pin;
}

std::string make_remote_token()
{
    unsigned char b[16];
    random_bytes(b, sizeof b);
    static constexpr char kHex[] = "0123456789abcdef";
    std::string out;
    for (const unsigned char c : b) {
        // The high half comes first, so 0xA3 gives "a3", and 16 bytes give the 32 characters that
        // is_token asks for.
        out += kHex[c >> 4];
        out += kHex[c & 15];
    }
    return out;
}

// Has no error result: text that is not a JSON object gives the default record, and a bad field
// spoils only itself. The codes are taken as they stand; remote_init checks their form.
RemoteFileContent parse_remote_file(std::string_view text)
{
    RemoteFileContent out;
    auto v = json::parse(text);
    if (!v || !v->is_object()) return out;
    const auto flag = [&](const char* k) {
        const auto it = v->find(k);
        // The type is tested before the value is read, so "on": 1 or "on": "true" counts as false.
        return it != v->end() && it->is_boolean() && it->get<bool>();
    };
    const auto str = [&](const char* k) {
        const auto it = v->find(k);
        return it != v->end() && it->is_string() ? it->get<std::string>() : std::string();
    };
    out.on = flag("on");
    out.lyrics = flag("lyrics");
    out.pin = str("pin");
    out.token = str("token");
    return out;
}

std::shared_ptr<RemoteState> remote_init(std::shared_ptr<library::Host> host, AssetLookup assets,
                                         const std::filesystem::path& data_dir)
{
    auto state = std::make_shared<RemoteState>(data_dir / kRemoteFileName, std::move(host), std::move(assets));
    // The state is not shared yet; taking the lock keeps to the rule that these fields are touched
    // under mutex_.
    std::lock_guard lock(state->mutex_);
    RemoteFileContent file = parse_remote_file(file_text(state->file_));
    state->on_ = file.on;
    state->lyrics_ = file.lyrics;
    state->pin_ = std::move(file.pin);
    state->token_ = std::move(file.token);
    // Each code is checked by itself, so a damaged pin is replaced while a good token is kept.
    // Nothing is written here; remote_apply does the saving.
    if (!is_pin(state->pin_)) state->pin_ = make_remote_pin();
    if (!is_token(state->token_)) state->token_ = make_remote_token();
    if (state->on_ || state->lyrics_) state->error_ = std::string(kRemoteNotAvailable);
    return state;
}

// The caller must hold mutex_. The token is left out, so it does not reach the page through the
// status, and the port, the address lists and the QR image keep their defaults.
RemoteStatus RemoteState::status_locked() const
{
    RemoteStatus s;
    s.on = on_;
    s.lyrics = lyrics_;
    s.pin = pin_;
    s.error = error_;
    return s;
}

// An empty optional leaves that switch as it is, so one call can change either switch, both, or
// just the codes.
RemoteStatus remote_apply(RemoteState& state, std::optional<bool> on, std::optional<bool> lyrics, bool new_code)
{
    std::lock_guard lock(state.mutex_);
    if (new_code) {
        state.pin_ = make_remote_pin();
        state.token_ = make_remote_token();
    }
    if (on) state.on_ = *on;
    if (lyrics) state.lyrics_ = *lyrics;
    // The error is worked out afresh from the switches, so turning both off clears it.
    state.error_.reset();
    if (state.on_ || state.lyrics_) state.error_ = std::string(kRemoteNotAvailable);
    // Saved while the lock is held, so two calls at once cannot write the file in a different
    // order from their changes.
    write_remote_file(state.file_, state.on_, state.lyrics_, state.pin_, state.token_);
    return state.status_locked();
}

RemoteStatus build_remote_status(RemoteState& state)
{
    std::lock_guard lock(state.mutex_);
    return state.status_locked();
}

// The keys come in a fixed order and none is left out: an absent port, QR image or error is
// written as null, and an empty list as [].
std::string remote_status_json(const RemoteStatus& s)
{
    std::string out;
    json::TextWriter w(out);
    const auto texts = [&](const char* key, const std::vector<std::string>& list) {
        w.key(key);
        w.begin_array();
        for (const std::string& t : list) w.string(t);
        w.end_array();
    };
    const auto opt_text = [&](const char* key, const std::optional<std::string>& t) {
        w.key(key);
        if (t) {
            w.string(*t);
        } else {
            w.null();
        }
    };
    w.begin_object();
    w.key("on");
    w.boolean(s.on);
    w.key("lyrics");
    w.boolean(s.lyrics);
    texts("lyrics_urls", s.lyrics_urls);
    w.key("port");
    if (s.port) {
        w.u64(*s.port);
    } else {
        w.null();
    }
    w.key("pin");
    w.string(s.pin);
    texts("urls", s.urls);
    opt_text("qr_svg", s.qr_svg);
    opt_text("error", s.error);
    w.end_object();
    return out;
}

}  // namespace tavrilen::app
