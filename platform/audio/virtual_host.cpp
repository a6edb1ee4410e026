/*
 * Answers audio host calls from a fixed list of in-process devices. A request names a device by id
 * and goes through a chain of lookups, find, find_present and find_for, each adding a check; the
 * test controls stop at find, so they also work on a lost device. Building a stream validates the
 * request, claims the output side if it plays, and hands the shared device to the stream, so host
 * and streams act on the same state. Presence, volumes and counters are atomic loads and stores,
 * while the session list, the refusals and the output claim are accessed here under the device's
 * mutex.
 */
#include "platform/audio/virtual_host.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>

#include <fmt/format.h>

#include "platform/audio/virtual_device.h"

namespace tavrilen::audio {

using detail::VirtualDevice;

namespace {

// Shared by the environment variable and set_speed, so both ways of setting the speed accept the
// same range.
constexpr double kMaxSpeed = 10000.0;

// The range test is negated so that NaN is refused too: comparisons with NaN are false, and a
// plain test for v < 0 or v > 1 would let it through. Both ends, 0 and 1, are accepted.
Result<void> check_unit(float v)
{
    if (!(v >= 0.0F && v <= 1.0F)) return Error{fmt::format("volume {} fora de 0..1", v)};
    return ok();
}

// Gives one entry per pair of rate and format, grouped by rate: one rate with four formats makes
// four entries. The rate fills both ends of its range because the listed rates are separate points
// with nothing accepted between them.
std::vector<ConfigRange> ranges_of(const VirtualDeviceSpec& spec, std::uint16_t channels)
{
    std::vector<ConfigRange> out;
    // A direction without channels has no configurations; that is an empty list, not an error.
    if (channels == 0) return out;
    for (std::uint32_t rate : spec.rates) {
        for (SampleFormat f : spec.formats) out.push_back({channels, rate, rate, spec.buffer_frames, f});
    }
    return out;
}

// The fields are filled by position, outputs before inputs, so the order has to follow DeviceInfo.
DeviceInfo info_of(const VirtualDevice& d)
{
    return {d.spec.name, d.spec.id, d.spec.outputs, d.spec.inputs};
}

/** Checks a stream request against the device; fills in the buffer size.  */
Result<StreamConfig> check_config(const VirtualDevice& d, StreamConfig c, std::uint16_t channels)
{
    const VirtualDeviceSpec& s = d.spec;
    // Channels, rate, format and buffer are checked in that order, and the first mismatch decides
    // the message the caller sees.
    if (c.channels != channels) {
        return Error{fmt::format("{} canais pedidos; o dispositivo tem {}", c.channels, channels)};
    }
    if (std::find(s.rates.begin(), s.rates.end(), c.sample_rate) == s.rates.end()) {
        return Error{fmt::format("taxa {} Hz nao suportada", c.sample_rate)};
    }
    if (std::find(s.formats.begin(), s.formats.end(), c.format) == s.formats.end()) {
        return Error{fmt::format("formato {} nao suportado", sample_format_name(c.format))};
    }
    const auto& range = s.buffer_frames;
    // With no size asked for, the default of 512 is clamped: it stays 512 in a range of 32 to 8192
    // and becomes 1024 in one that starts at 1024. Returning here, before the refusal flag is
    // read, is what keeps the default usable while fixed sizes are refused.
    if (!c.buffer_frames) {
        c.buffer_frames = range ? std::clamp(detail::kDefaultBufferFrames, range->min_frames,
                                             range->max_frames)
                                : detail::kDefaultBufferFrames;
        return c;
    }
    const std::uint32_t n = *c.buffer_frames;
    bool refuse_fixed = false;
    {
        // refuse_fixed_buffer can change the flag from another thread, so it is copied under the
        // mutex and the lock is dropped before any message is formatted.
        std::lock_guard lock{d.mutex};
        refuse_fixed = d.refuse_fixed_buffer;
    }
    if (refuse_fixed) return Error{fmt::format("o driver recusou o buffer de {} frames", n)};
    // A device that lists no range accepts only the default size, since there are no limits to
    // hold n against.
    if (!range) return Error{"o driver nao aceita buffer de tamanho fixo"};
    if (n < range->min_frames || n > range->max_frames) {
        return Error{fmt::format("buffer de {} frames fora da faixa {}-{}", n, range->min_frames,
                                 range->max_frames)};
    }
    return c;
}

// An unset or empty variable means normal speed, 1.0. Anything else must be a number as a whole,
// or the host is not created.
Result<double> speed_from_environment()
{
    // getenv needs a terminated string, which a string_view does not promise, hence the temporary
    // std::string.
    const char* text = std::getenv(std::string{kVirtualSpeedVariable}.c_str());
    if (text == nullptr || *text == '\0') return 1.0;
    const std::string_view s{text};
    double v = 0.0;
    auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
    // The end test refuses trailing text, so "2x" fails although 2 was parsed. The negated range
    // test also catches NaN, which from_chars can produce from "nan".
    if (ec != std::errc{} || end != s.data() + s.size() || !(v > 0.0 && v <= kMaxSpeed)) {
        return Error{fmt::format("{}='{}' invalido (um numero maior que 0 e ate {})",
                                 kVirtualSpeedVariable, s, kMaxSpeed)};
    }
    return v;
}

}  // namespace

VirtualHost::VirtualHost(std::vector<std::shared_ptr<VirtualDevice>> devices)
    : devices_(std::move(devices))
{
}

VirtualHost::~VirtualHost() = default;

// All or nothing: the first input file that fails to open abandons the whole host. Devices keep
// the order of the specs, which the listings and the fallback for the default output rely on.
Result<std::shared_ptr<VirtualHost>> VirtualHost::create(std::vector<VirtualDeviceSpec> specs)
{
    std::vector<std::shared_ptr<VirtualDevice>> devices;
    for (auto& spec : specs) {
        std::shared_ptr<const detail::VirtualInputFile> input;
        if (spec.input_file) {
            auto file = detail::VirtualInputFile::open(*spec.input_file);
            // The wraps go from the inside out, so the message names the device first, then the
            // input_file setting, then the cause.
            if (!file) {
                return std::move(file).error().wrap("input_file").wrap(
                    fmt::format("dispositivo '{}'", spec.name));
            }
            input = std::move(*file);
        }
        // The spec is moved only here, after its last use in the error message. Without an input
        // file the pointer passed along is null.
        devices.push_back(std::make_shared<VirtualDevice>(std::move(spec), std::move(input)));
    }
    // The constructor is private, which std::make_shared could not reach, so the object is created
    // with new.
    return std::shared_ptr<VirtualHost>(new VirtualHost(std::move(devices)));
}

Result<std::shared_ptr<VirtualHost>> VirtualHost::from_file(const std::filesystem::path& path)
{
    auto specs = load_virtual_devices(path);
    if (!specs) return std::move(specs).error();
    return create(std::move(*specs));
}

// The speed is parsed first, so a bad value fails before any device or input file is opened. Both
// failures go through wrap and get the same prefix.
Result<std::shared_ptr<VirtualHost>> VirtualHost::from_environment()
{
    const auto wrap = [](Error e) { return std::move(e).wrap("dispositivos virtuais invalidos"); };
    auto speed = speed_from_environment();
    if (!speed) return wrap(std::move(speed).error());
    const char* file = std::getenv(std::string{kVirtualDevicesVariable}.c_str());
    // An empty variable counts as unset and gives the default devices.
    auto host = (file != nullptr && *file != '\0') ? from_file(file) : create(default_virtual_devices());
    if (!host) return wrap(std::move(host).error());
    (*host)->speed_.store(*speed);
    return host;
}

// ---- Lookup -------------------------------------------------------------------------------------

Result<std::shared_ptr<VirtualDevice>> VirtualHost::find(std::string_view id) const
{
    // devices_ is const after construction, so the walk takes no lock. With duplicate ids the
    // first device wins.
    for (const auto& d : devices_) {
        if (d->spec.id == id) return d;
    }
    return Error{fmt::format("dispositivo virtual '{}' nao existe", id)};
}

// Separates an id that never existed from a device that is currently lost; the second message uses
// the display name.
Result<std::shared_ptr<VirtualDevice>> VirtualHost::find_present(std::string_view id) const
{
    auto d = find(id);
    if (d && !(*d)->present.load()) {
        return Error{fmt::format("o dispositivo '{}' foi desconectado", (*d)->spec.name)};
    }
    return d;
}

// The backend is checked last, so a lost device is reported as disconnected even to a backend it
// does not serve.
Result<std::shared_ptr<VirtualDevice>> VirtualHost::find_for(Backend backend, std::string_view id) const
{
    auto d = find_present(id);
    if (d && !(*d)->spec.serves(backend)) {
        return Error{fmt::format("o dispositivo '{}' nao atende {}", (*d)->spec.name,
                                 backend_name(backend))};
    }
    return d;
}

// ---- Listing ------------------------------------------------------------------------------------

bool VirtualHost::serves(Backend) const { return true; }

// Lists in spec order, leaving out lost devices. This listing does not fail, and
// default_output_device depends on that when it reads the result unchecked.
Result<std::vector<DeviceInfo>> VirtualHost::output_devices(Backend backend) const
{
    std::vector<DeviceInfo> out;
    for (const auto& d : devices_) {
        if (d->present.load() && d->spec.serves(backend) && d->spec.outputs > 0) {
            out.push_back(info_of(*d));
        }
    }
    return out;
}

Result<std::vector<DeviceInfo>> VirtualHost::input_devices(Backend backend) const
{
    std::vector<DeviceInfo> out;
    if (backend == Backend::WasapiExclusive) return out;  // exclusive mode is output only
    for (const auto& d : devices_) {
        if (d->present.load() && d->spec.serves(backend) && d->spec.inputs > 0) {
            out.push_back(info_of(*d));
        }
    }
    return out;
}

// Prefers the marked device among those the backend can play on now. If the marked one is lost or
// serves other backends, the first listed takes its place; an empty list gives nullopt.
std::optional<DeviceInfo> VirtualHost::default_output_device(Backend backend) const
{
    auto list = output_devices(backend);
    if (list->empty()) return std::nullopt;
    for (const auto& info : *list) {
        // DeviceInfo carries no default mark, so the spec is looked up again. It uses find and not
        // find_present, so a device lost since the listing still resolves.
        if ((*find(info.id))->spec.is_default) return info;
    }
    return list->front();
}

Result<std::vector<ConfigRange>> VirtualHost::supported_output_configs(Backend backend,
                                                                       std::string_view id) const
{
    auto d = find_for(backend, id);
    if (!d) return std::move(d).error();
    return ranges_of((*d)->spec, (*d)->spec.outputs);
}

Result<std::vector<ConfigRange>> VirtualHost::supported_input_configs(Backend backend,
                                                                      std::string_view id) const
{
    auto d = find_for(backend, id);
    if (!d) return std::move(d).error();
    // Placed after the lookup so that an unknown or lost id is still an error, while a known
    // device has simply no exclusive inputs.
    if (backend == Backend::WasapiExclusive) return std::vector<ConfigRange>{};
    return ranges_of((*d)->spec, (*d)->spec.inputs);
}

// ---- Streams ------------------------------------------------------------------------------------

Result<std::unique_ptr<AudioStream>> VirtualHost::build_output_stream(
    Backend backend, std::string_view id, const StreamConfig& config,
    std::unique_ptr<OutputCallback> callback)
{
    if (!callback) return Error{"stream sem callback"};
    if (backend == Backend::WasapiExclusive) {
        return Error{"o modo exclusivo usa activate_exclusive, nao streams com callback"};
    }
    // Lookup, direction and configuration are settled before the claim, so a refused request
    // leaves output_streams untouched.
    auto d = find_for(backend, id);
    if (!d) return std::move(d).error();
    VirtualDevice& dev = **d;
    if (dev.spec.outputs == 0) return Error{fmt::format("o dispositivo '{}' nao tem saidas", dev.spec.name)};
    auto checked = check_config(dev, config, dev.spec.outputs);
    if (!checked) return std::move(checked).error();
    {
        // The test and the increment share one lock; otherwise two callers could both see a free
        // output and both claim it. check_config takes the same mutex, so it has to finish before
        // this point.
        std::lock_guard lock{dev.mutex};
        if (dev.output_streams > 0 || dev.exclusive_claimed) {
            return Error{fmt::format("o dispositivo '{}' ja esta tocando outra saida", dev.spec.name)};
        }
        ++dev.output_streams;  // given back by the stream when it is destroyed
    }
    // The checked configuration is passed on because its buffer size is filled in. The speed is
    // read once here, so a later set_speed does not reach this stream.
    return detail::make_stream(*d, backend, *checked, speed_.load(), std::move(callback), nullptr);
}

Result<std::unique_ptr<AudioStream>> VirtualHost::build_input_stream(
    Backend backend, std::string_view id, const StreamConfig& config,
    std::unique_ptr<InputCallback> callback)
{
    if (!callback) return Error{"stream sem callback"};
    if (backend == Backend::WasapiExclusive) return Error{"o modo exclusivo nao tem entradas"};
    auto d = find_for(backend, id);
    if (!d) return std::move(d).error();
    VirtualDevice& dev = **d;
    if (dev.spec.inputs == 0) return Error{fmt::format("o dispositivo '{}' nao tem entradas", dev.spec.name)};
    auto checked = check_config(dev, config, dev.spec.inputs);
    if (!checked) return std::move(checked).error();
    // No claim is made, so several inputs can be open on one device, even beside an output.
    return detail::make_stream(*d, backend, *checked, speed_.load(), nullptr, std::move(callback));
}

// Activation does not claim the output. An unknown id, a device not serving exclusive mode and one
// without outputs all answer E_NOTFOUND.
HrValue<std::unique_ptr<ExclusiveClient>> VirtualHost::activate_exclusive(std::string_view endpoint_id)
{
    // find is used so that a lost device can get its own code below instead of E_NOTFOUND.
    auto d = find(endpoint_id);
    if (!d || !(*d)->spec.serves(Backend::WasapiExclusive) || (*d)->spec.outputs == 0) {
        return {E_NOTFOUND, nullptr};
    }
    if (!(*d)->present.load()) return {AUDCLNT_E_DEVICE_INVALIDATED, nullptr};
    return {S_OK, detail::make_exclusive_client(*d, speed_.load())};
}

// ---- Volume -------------------------------------------------------------------------------------

Result<float> VirtualHost::endpoint_volume(std::string_view endpoint_id)
{
    auto d = find_present(endpoint_id);
    if (!d) return std::move(d).error();
    return (*d)->volume.load();
}

Result<void> VirtualHost::set_endpoint_volume(std::string_view endpoint_id, float volume)
{
    // The value is checked before the id, so a bad volume is reported even for an unknown device.
    if (auto r = check_unit(volume); !r) return r;
    auto d = find_present(endpoint_id);
    if (!d) return std::move(d).error();
    (*d)->volume.store(volume);
    return ok();
}

Result<bool> VirtualHost::endpoint_mute(std::string_view endpoint_id)
{
    auto d = find_present(endpoint_id);
    if (!d) return std::move(d).error();
    return (*d)->muted.load();
}

Result<void> VirtualHost::set_endpoint_mute(std::string_view endpoint_id, bool muted)
{
    auto d = find_present(endpoint_id);
    if (!d) return std::move(d).error();
    (*d)->muted.store(muted);
    return ok();
}

// Returns copies taken under the mutex; later volume or mute changes do not show in them.
Result<std::vector<AudioSession>> VirtualHost::sessions(std::string_view endpoint_id)
{
    auto d = find_present(endpoint_id);
    if (!d) return std::move(d).error();
    std::vector<AudioSession> out;
    std::lock_guard lock{(*d)->mutex};
    for (const auto& s : (*d)->sessions) {
        out.push_back({s->id, s->process_id, s->volume.load(), s->muted.load()});
    }
    return out;
}

namespace {

// Hands out shared ownership, so the session stays alive after the lock is released and the caller
// can store its volume or mute without holding the mutex.
Result<std::shared_ptr<detail::VirtualSession>> find_session(VirtualDevice& d, std::uint64_t session)
{
    std::lock_guard lock{d.mutex};
    for (const auto& s : d.sessions) {
        if (s->id == session) return s;
    }
    return Error{fmt::format("sessao {} nao existe em '{}'", session, d.spec.name)};
}

}  // namespace

Result<void> VirtualHost::set_session_volume(std::string_view endpoint_id, std::uint64_t session,
                                             float volume)
{
    if (auto r = check_unit(volume); !r) return r;
    auto d = find_present(endpoint_id);
    if (!d) return std::move(d).error();
    auto s = find_session(**d, session);
    if (!s) return std::move(s).error();
    (*s)->volume.store(volume);
    return ok();
}

Result<void> VirtualHost::set_session_mute(std::string_view endpoint_id, std::uint64_t session,
                                           bool muted)
{
    auto d = find_present(endpoint_id);
    if (!d) return std::move(d).error();
    auto s = find_session(**d, session);
    if (!s) return std::move(s).error();
    (*s)->muted.store(muted);
    return ok();
}

// ---- Test controls ------------------------------------------------------------------------------

Result<void> VirtualHost::set_speed(double factor)
{
    if (!(factor > 0.0 && factor <= kMaxSpeed)) {
        return Error{fmt::format("velocidade {} fora de (0, {}]", factor, kMaxSpeed)};
    }
    speed_.store(factor);
    return ok();
}

Result<VirtualDeviceSpec> VirtualHost::spec(std::string_view id) const
{
    auto d = find(id);
    if (!d) return std::move(d).error();
    return (*d)->spec;
}

// Works on a lost device too, which is how present can be read as false. The values are separate
// loads, so on a playing device they may belong to slightly different moments.
Result<VirtualDeviceStats> VirtualHost::device_stats(std::string_view id) const
{
    auto d = find(id);
    if (!d) return std::move(d).error();
    return VirtualDeviceStats{(*d)->frames_played.load(), (*d)->underruns.load(),
                              (*d)->present.load()};
}

Result<void> VirtualHost::lose_device(std::string_view id)
{
    auto d = find(id);
    if (!d) return std::move(d).error();
    // Skips a device that is already lost, so lose() is not run again for the same loss.
    if ((*d)->present.load()) (*d)->lose();
    return ok();
}

Result<void> VirtualHost::lose_device_at_frame(std::string_view id, std::uint64_t frame)
{
    auto d = find(id);
    if (!d) return std::move(d).error();
    VirtualDevice& dev = **d;
    // The target is kept as a signed number, so a larger value is capped: 2^63 would otherwise
    // turn negative.
    dev.lose_at_frame.store(static_cast<std::int64_t>(std::min<std::uint64_t>(frame, INT64_MAX)));
    // Covers a target already reached: with 4800 frames played, a target of 4800 or less unplugs
    // the device now. A target of 0 therefore always does so on a present device.
    if (dev.present.load() && dev.frames_played.load() >= frame) dev.lose();
    return ok();
}

Result<void> VirtualHost::replug_device(std::string_view id)
{
    auto d = find(id);
    if (!d) return std::move(d).error();
    (*d)->present.store(true);
    return ok();
}

Result<void> VirtualHost::stall_device(std::string_view id, std::chrono::nanoseconds duration)
{
    auto d = find(id);
    if (!d) return std::move(d).error();
    (*d)->stall_ns.store(std::max<std::int64_t>(0, duration.count()));
    return ok();
}

Result<void> VirtualHost::refuse_exclusive(std::string_view id, ExclusiveCall call, HResult code,
                                           WaveFormatFilter filter)
{
    // A refusal must carry a failure code, since a success code would tell the caller that the
    // refused call worked.
    if (succeeded(code)) return Error{fmt::format("0x{:08x} nao e um codigo de falha", code)};
    auto d = find(id);
    if (!d) return std::move(d).error();
    std::lock_guard lock{(*d)->mutex};
    (*d)->refusals.push_back({call, code, std::move(filter)});
    return ok();
}

Result<void> VirtualHost::require_exclusive_alignment(std::string_view id, std::uint32_t frames)
{
    auto d = find(id);
    if (!d) return std::move(d).error();
    std::lock_guard lock{(*d)->mutex};
    (*d)->exclusive_alignment = frames;
    return ok();
}

Result<void> VirtualHost::refuse_fixed_buffer(std::string_view id, bool refuse)
{
    auto d = find(id);
    if (!d) return std::move(d).error();
    std::lock_guard lock{(*d)->mutex};
    (*d)->refuse_fixed_buffer = refuse;
    return ok();
}

Result<void> VirtualHost::clear_faults(std::string_view id)
{
    auto d = find(id);
    if (!d) return std::move(d).error();
    (*d)->clear_faults();
    return ok();
}

// The process id is not checked for duplicates, so one process can have several sessions on a
// device.
Result<std::uint64_t> VirtualHost::add_session(std::string_view id, std::uint32_t process_id,
                                               float volume, bool muted)
{
    if (auto r = check_unit(volume); !r) return std::move(r).error();
    auto d = find(id);
    if (!d) return std::move(d).error();
    auto s = std::make_shared<detail::VirtualSession>();
    s->process_id = process_id;
    s->volume.store(volume);
    s->muted.store(muted);
    // The session is filled in before it joins the list, so other threads do not see it half set.
    // Taking the id and appending share one lock, which keeps ids distinct and the list in id
    // order for sessions added here.
    std::lock_guard lock{(*d)->mutex};
    s->id = (*d)->next_session_id++;
    (*d)->sessions.push_back(s);
    return s->id;
}

}  // namespace tavrilen::audio
