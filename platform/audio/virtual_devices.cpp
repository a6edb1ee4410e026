/*
 * Turns a JSON device file into checked VirtualDeviceSpec values, or builds a default pair in
 * code. load_virtual_devices reads the file under a size cap and hands the text and the file's
 * folder to parse_virtual_devices, which reads one device object at a time. A Fields object
 * records the keys asked for, so unknown keys can be refused once the reads are done. Failures
 * travel back as Result errors, and the levels they pass add their place in front, so a message
 * runs from the outermost location to the cause. One bad device fails the whole list.
 */
#include "platform/audio/virtual_devices.h"

#include <algorithm>
#include <cerrno>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <cstring>
#include <memory>
#include <set>

#include <fmt/format.h>

#include "platform/json/parse.h"
#include "platform/json/read.h"

namespace tavrilen::audio {

namespace {

using json::Value;

constexpr std::uint32_t kMinRate = 1000;
constexpr std::uint32_t kMaxRate = 768000;
constexpr std::uint32_t kMaxBufferFrames = 65536;
// At the limit the device clock runs 10 percent fast or slow.
constexpr double kMaxClockPpm = 100000.0;
// Checked while reading, so an oversized file is abandoned early instead of being loaded whole.
constexpr long kMaxFileBytes = 16L * 1024 * 1024;

// Nested fields stack their prefixes: a bad code inside the faults object reads "campo 'faults':
// campo 'exclusive_error': ...".
Error field_error(std::string_view key, Error e)
{
    return std::move(e).wrap(fmt::format("campo '{}'", key));
}

/** The members of one object, checked against the keys a reader knows.  */
class Fields {
public:
    // Keeps a reference, so the JSON object must outlive this reader.
    explicit Fields(const Value& object) : object_(object) {}

    /** The value of `key`, or null when absent; remembers the key as known.  */
    const Value* get(std::string_view key)
    {
        // Recorded before the lookup, so asking for an absent optional key still counts and the
        // set does not depend on what the file holds.
        known_.insert(std::string{key});
        auto it = object_.find(key);
        return it == object_.end() ? nullptr : &*it;
    }

    /** Fails on the first key (in key order) that no get() asked for.  */
    Result<void> refuse_unknown() const
    {
        for (const auto& [key, value] : object_.items()) {
            if (!known_.contains(key)) return Error{fmt::format("campo desconhecido '{}'", key)};
        }
        return ok();
    }

private:
    const Value& object_;
    std::set<std::string, std::less<>> known_;
};

// A null value is not taken as absent here; it goes to `read`, which decides. The missing-key
// error already names the key, so it skips field_error.
template <class T, class Reader>
Result<T> required(Fields& f, std::string_view key, Reader read)
{
    const Value* v = f.get(key);
    if (v == nullptr) return Error{fmt::format("falta o campo '{}'", key)};
    auto r = read(*v);
    if (!r) return field_error(key, std::move(r).error());
    return std::move(*r);
}

/** Absent and null both give `fallback`.  */
template <class T, class Reader>
Result<T> optional_field(Fields& f, std::string_view key, T fallback, Reader read)
{
    const Value* v = f.get(key);
    if (v == nullptr || v->is_null()) return fallback;
    auto r = read(*v);
    if (!r) return field_error(key, std::move(r).error());
    // Wrapping in T lets one reader serve both plain and optional fields: read_u64 yields a
    // number, and with T = std::optional<std::uint64_t> it becomes a filled optional.
    return T{std::move(*r)};
}

Result<std::string> read_non_empty_string(const Value& v)
{
    auto s = json::read_string(v);
    if (!s) return s;
    if (s->empty()) return Error{"texto vazio"};
    return s;
}

// Stops at the first bad element and numbers it from 1: ["F32", "F24"] read as formats fails with
// "item 2: ...". Order and duplicates are kept as given.
template <class T, class Element>
Result<std::vector<T>> read_non_empty_list(const Value& v, Element element)
{
    if (!v.is_array()) return json::invalid_type(v, "a sequence");
    if (v.empty()) return Error{"lista vazia"};
    std::vector<T> out;
    for (std::size_t i = 0; i < v.size(); ++i) {
        auto e = element(v[i]);
        if (!e) return std::move(e).error().wrap(fmt::format("item {}", i + 1));
        out.push_back(std::move(*e));
    }
    return out;
}

Result<Backend> read_backend(const Value& v)
{
    auto s = json::read_string(v);
    if (!s) return std::move(s).error();
    if (auto b = backend_from_name(*s)) return *b;
    return Error{fmt::format("backend desconhecido '{}' (use Asio, WasapiShared ou WasapiExclusive)",
                             *s)};
}

Result<SampleFormat> read_format(const Value& v)
{
    auto s = json::read_string(v);
    if (!s) return std::move(s).error();
    if (auto f = sample_format_from_name(*s)) return *f;
    return Error{fmt::format("formato desconhecido '{}'", *s)};
}

// Both limits are inclusive: 1000 and 768000 pass, 999 does not.
Result<std::uint32_t> read_rate(const Value& v)
{
    auto r = json::read_u32(v);
    if (!r) return r;
    if (*r < kMinRate || *r > kMaxRate) {
        return Error{fmt::format("taxa {} Hz fora de {}-{}", *r, kMinRate, kMaxRate)};
    }
    return r;
}

// Zero passes, since a device may lack one direction. read_device refuses a device where both
// counts are zero.
Result<std::uint16_t> read_channels(const Value& v)
{
    auto r = json::read_u16(v);
    if (!r) return r;
    if (*r > kMaxVirtualChannels) {
        return Error{fmt::format("{} canais; no maximo {}", *r, kMaxVirtualChannels)};
    }
    return r;
}

Result<BufferSizeRange> read_buffer_range(const Value& v)
{
    if (!v.is_array()) return json::invalid_type(v, "[minimo, maximo]");
    if (v.size() != 2) return json::invalid_length(v.size(), "[minimo, maximo]");
    auto lo = json::read_u32(v[0]);
    if (!lo) return std::move(lo).error();
    auto hi = json::read_u32(v[1]);
    if (!hi) return std::move(hi).error();
    // Equal ends are fine and mean a single size, as in [256, 256]. [64, 32] fails on the second
    // test, [0, 32] on the first.
    if (*lo < 1 || *lo > *hi || *hi > kMaxBufferFrames) {
        return Error{fmt::format("faixa {}-{} invalida (1 <= minimo <= maximo <= {})", *lo, *hi,
                                 kMaxBufferFrames)};
    }
    return BufferSizeRange{*lo, *hi};
}

Result<double> read_ppm(const Value& v)
{
    auto r = json::read_f64(v);
    if (!r) return r;
    // The finite test is needed for NaN, which compares false with everything and would slip past
    // the magnitude test.
    if (!std::isfinite(*r) || std::fabs(*r) > kMaxClockPpm) {
        return Error{fmt::format("{} fora de -{}..{}", *r, kMaxClockPpm, kMaxClockPpm)};
    }
    return r;
}

/** "0x8889000A" or the number itself; must be a failure code.  */
Result<HResult> read_hresult(const Value& v)
{
    std::uint64_t code = 0;
    if (v.is_string()) {
        const auto& s = v.get_ref<const std::string&>();
        // from_chars does not accept a "0x" prefix, so it is skipped by hand. A bare "0x" is too
        // short to count as hex: it is read as decimal, stops at the 'x' and is refused.
        const bool hex = s.size() > 2 && s[0] == '0' && (s[1] == 'x' || s[1] == 'X');
        const char* first = s.data() + (hex ? 2 : 0);
        const char* last = s.data() + s.size();
        auto [end, ec] = std::from_chars(first, last, code, hex ? 16 : 10);
        // from_chars stops quietly at the first character it cannot use, so `end` must reach the
        // end of the text; otherwise "12abc" would pass as 12.
        if (ec != std::errc{} || end != last) {
            return Error{fmt::format("codigo '{}' invalido (use \"0x8889000A\")", s)};
        }
    } else {
        auto n = json::read_u64(v);
        if (!n) return std::move(n).error();
        code = *n;
    }
    // The width is tested before the cast, which would drop the high bits and turn 0x18889000A
    // into the valid failure 0x8889000A. A code with the top bit clear, such as 0x1, means success
    // and cannot serve as a fault.
    if (code > 0xFFFFFFFFU || succeeded(static_cast<HResult>(code))) {
        return Error{fmt::format("0x{:x} nao e um codigo de falha", code)};
    }
    return static_cast<HResult>(code);
}

// Works on the path text alone; whether the file exists is not checked here.
std::filesystem::path resolve(const std::filesystem::path& base, const std::string& p)
{
    std::filesystem::path path{p};
    return path.is_relative() ? base / path : path;
}

// Returns at the first bad field, in the order read below. An empty object gives the same result
// as no faults at all.
Result<VirtualFaults> read_faults(const Value& v)
{
    if (!v.is_object()) return json::invalid_type(v, "a map");
    Fields f{v};
    VirtualFaults out;
    auto lose = optional_field<std::optional<std::uint64_t>>(f, "lose_at_frame", std::nullopt,
                                                             json::read_u64);
    if (!lose) return std::move(lose).error();
    out.lose_at_frame = *lose;
    auto excl = optional_field<std::optional<HResult>>(f, "exclusive_error", std::nullopt,
                                                       read_hresult);
    if (!excl) return std::move(excl).error();
    out.exclusive_error = *excl;
    auto fixed = optional_field<bool>(f, "refuse_fixed_buffer", false, json::read_bool);
    if (!fixed) return std::move(fixed).error();
    out.refuse_fixed_buffer = *fixed;
    if (auto r = f.refuse_unknown(); !r) return std::move(r).error();
    return out;
}

/** Keeps the first error of a series of field reads.  */
class FirstError {
public:
    // On failure `target` keeps its old value and errors after the first are dropped. The caller
    // evaluates the read before calling this, so later fields are still read and their keys still
    // become known.
    template <class T, class U>
    void take(T& target, Result<U> r)
    {
        if (!r) {
            if (!error_) error_ = std::move(r).error();
            return;
        }
        target = std::move(*r);
    }
    [[nodiscard]] const std::optional<Error>& error() const { return error_; }

private:
    std::optional<Error> error_;
};

// The order of the take() calls decides which error is reported: {"id": "x"} lacks several
// required fields but fails on 'name', which is read first. Field errors win over unknown keys,
// and unknown keys over the channel check.
Result<VirtualDeviceSpec> read_device(const Value& v, const std::filesystem::path& base)
{
    if (!v.is_object()) return json::invalid_type(v, "a map");
    Fields f{v};
    VirtualDeviceSpec d;
    FirstError e;
    e.take(d.name, required<std::string>(f, "name", read_non_empty_string));
    e.take(d.id, required<std::string>(f, "id", read_non_empty_string));
    e.take(d.backends, required<std::vector<Backend>>(f, "backends", [](const Value& x) {
               return read_non_empty_list<Backend>(x, read_backend);
           }));
    e.take(d.outputs, required<std::uint16_t>(f, "outputs", read_channels));
    e.take(d.inputs, optional_field<std::uint16_t>(f, "inputs", 0, read_channels));
    e.take(d.rates, required<std::vector<std::uint32_t>>(f, "rates", [](const Value& x) {
               return read_non_empty_list<std::uint32_t>(x, read_rate);
           }));
    e.take(d.formats, required<std::vector<SampleFormat>>(f, "formats", [](const Value& x) {
               return read_non_empty_list<SampleFormat>(x, read_format);
           }));
    e.take(d.buffer_frames, optional_field<std::optional<BufferSizeRange>>(
                                f, "buffer_frames", std::nullopt, read_buffer_range));
    e.take(d.clock_ppm, optional_field<double>(f, "clock_ppm", 0.0, read_ppm));
    e.take(d.is_default, optional_field<bool>(f, "default", false, json::read_bool));
    // Held as text until the checks have passed, then resolved against `base` into the spec's path
    // fields.
    std::optional<std::string> capture;
    e.take(capture, optional_field<std::optional<std::string>>(f, "capture", std::nullopt,
                                                               read_non_empty_string));
    std::optional<std::string> input;
    e.take(input, optional_field<std::optional<std::string>>(f, "input_file", std::nullopt,
                                                             read_non_empty_string));
    e.take(d.faults, optional_field<VirtualFaults>(f, "faults", VirtualFaults{}, read_faults));
    // Must come before the checks below, because after a failed read `d` still holds defaults, and
    // a missing 'outputs' would look like a device without channels.
    if (e.error()) return *e.error();

    if (auto r = f.refuse_unknown(); !r) return std::move(r).error();
    if (d.outputs == 0 && d.inputs == 0) return Error{"sem saidas nem entradas"};
    if (capture) d.capture = resolve(base, *capture);
    if (input) d.input_file = resolve(base, *input);
    return d;
}

}  // namespace

bool VirtualDeviceSpec::serves(Backend b) const
{
    return std::find(backends.begin(), backends.end(), b) != backends.end();
}

// An empty list is valid and gives an empty vector. `tree` owns the JSON that `root`, `top` and
// `list` point into, so it has to live until the loop ends.
Result<std::vector<VirtualDeviceSpec>> parse_virtual_devices(std::string_view json_text,
                                                             const std::filesystem::path& base_dir)
{
    auto tree = json::parse(json_text);
    if (!tree) return std::move(tree).error().wrap("JSON invalido");
    const Value& root = *tree;
    if (!root.is_object()) return json::invalid_type(root, "a map with \"devices\"");
    Fields top{root};
    const Value* list = top.get("devices");
    if (list == nullptr) return Error{"falta o campo 'devices'"};
    if (auto r = top.refuse_unknown(); !r) return std::move(r).error();
    if (!list->is_array()) return field_error("devices", json::invalid_type(*list, "a sequence"));

    std::vector<VirtualDeviceSpec> out;
    std::set<std::string, std::less<>> ids;
    for (std::size_t i = 0; i < list->size(); ++i) {
        const Value& item = (*list)[i];
        auto d = read_device(item, base_dir);
        if (!d) {
            std::string where = fmt::format("dispositivo {}", i + 1);
            // There is no spec to take a name from after a failure, so the name is looked up in
            // the raw JSON and added when it is a string. Without one the message has just the
            // number, as in "dispositivo 1: falta o campo 'name'".
            if (item.is_object()) {
                auto n = item.find("name");
                if (n != item.end() && n->is_string()) {
                    where += fmt::format(" ('{}')", n->get_ref<const std::string&>());
                }
            }
            return std::move(d).error().wrap(where);
        }
        // insert() reports false for an id already seen, so the later device gets the blame. Names
        // may repeat.
        if (!ids.insert(d->id).second) {
            return Error{fmt::format("id '{}' repetido", d->id)}.wrap(
                fmt::format("dispositivo {} ('{}')", i + 1, d->name));
        }
        out.push_back(std::move(*d));
    }
    return out;
}

Result<std::vector<VirtualDeviceSpec>> load_virtual_devices(const std::filesystem::path& path)
{
    const std::string where = fmt::format("'{}'", path.string());
    struct Closer {
        void operator()(std::FILE* f) const noexcept { std::fclose(f); }
    };
    std::unique_ptr<std::FILE, Closer> file{std::fopen(path.c_str(), "rb")};
    if (!file) {
        // errno is read before the outer message is formatted, since formatting could change it.
        return Error{std::strerror(errno)}.wrap(fmt::format("nao consegui ler {}", where));
    }
    std::string text;
    char chunk[65536];
    for (;;) {
        const std::size_t n = std::fread(chunk, 1, sizeof chunk, file.get());
        text.append(chunk, n);
        // Tested after the append, so `text` can pass the cap by at most one chunk before the read
        // is given up.
        if (static_cast<long>(text.size()) > kMaxFileBytes) {
            return Error{fmt::format("{} passa de {} bytes", where, kMaxFileBytes)};
        }
        // A short read means end of file or an error; ferror below tells them apart. A file of
        // exactly 131072 bytes takes a third read, which returns 0.
        if (n < sizeof chunk) break;
    }
    if (std::ferror(file.get())) {
        return Error{std::strerror(errno)}.wrap(fmt::format("nao consegui ler {}", where));
    }
    // For a bare file name parent_path() is empty, and relative paths inside the file then stay
    // relative to the working directory.
    auto specs = parse_virtual_devices(text, path.parent_path());
    if (!specs) return std::move(specs).error().wrap(where);
    return specs;
}

// Built without the parser, so its checks do not run on these values; keep them within the same
// limits when changing them. One of the two is marked default.
std::vector<VirtualDeviceSpec> default_virtual_devices()
{
    auto make = [](std::string name, std::string id, bool is_default) {
        VirtualDeviceSpec d;
        d.name = std::move(name);
        d.id = std::move(id);
        d.backends = {kAllBackends.begin(), kAllBackends.end()};
        d.outputs = 8;
        d.inputs = 2;
        d.rates = {44100, 48000};
        d.formats = {SampleFormat::F32, SampleFormat::I32, SampleFormat::I24, SampleFormat::I16};
        d.buffer_frames = BufferSizeRange{32, 8192};
        d.is_default = is_default;
        return d;
    };
    return {make("Virtual A", "virtual-a", true), make("Virtual B", "virtual-b", false)};
}

}  // namespace tavrilen::audio
