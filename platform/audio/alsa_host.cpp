/*
 * Serves the audio host's calls on Linux through ALSA. Two sources feed the device lists: a scan
 * of the cards' PCM devices and the names hinted by the ALSA configuration. The id in a list is
 * itself a PCM name, which the caller passes back to ask for formats, open a stream or activate an
 * exclusive client. Volume and mute go another way, through the mixer of the endpoint's card,
 * opened anew for each call. Calls about sessions find none.
 */
#include "platform/audio/alsa_host.h"

#include <alsa/asoundlib.h>

#include <algorithm>
#include <cmath>

#include <fmt/format.h>

#include "platform/audio/alsa_pcm.h"
#include "platform/audio/alsa_stream.h"

namespace tavrilen::audio {

namespace {

/** One PCM device of a card.  */
struct CardPcm {
    std::string name;  // "<card name>, <device name>"
    std::string card;  // the card's id: "PCH"
    int device = 0;
};

std::string hint_text(void* hint, const char* what)
{
    // ALSA allocates this string and the caller must free it. Null means the hint lacks the field,
    // which callers see as empty text.
    char* value = snd_device_name_get_hint(hint, what);
    if (value == nullptr) return {};
    std::string out{value};
    std::free(value);
    return out;
}

/** A hint description on one line: "A\nB" -> "A - B".  */
std::string one_line(std::string text)
{
    std::string out;
    std::size_t start = 0;
    while (start <= text.size()) {
        const std::size_t end = text.find('\n', start);
        std::string line = text.substr(start, end == std::string::npos ? std::string::npos : end - start);
        // Empty lines are dropped and the separator is added only between kept ones, so "A\n\nB\n"
        // also becomes "A - B".
        if (!line.empty()) out += out.empty() ? line : " - " + line;
        if (end == std::string::npos) break;
        start = end + 1;
    }
    return out;
}

// One PCM name from the ALSA configuration. Both directions can be true at once.
struct Hint {
    std::string pcm;
    std::string description;
    bool playback = true;
    bool capture = true;
};

std::vector<Hint> pcm_hints()
{
    detail::quiet_alsa_messages();
    std::vector<Hint> out;
    void** hints = nullptr;
    // Card -1 asks for the hints of the whole configuration. The list ends with a null pointer and
    // is freed as a whole after the loop.
    if (snd_device_name_hint(-1, "pcm", &hints) < 0 || hints == nullptr) return out;
    for (void** h = hints; *h != nullptr; ++h) {
        Hint hint;
        hint.pcm = hint_text(*h, "NAME");
        if (hint.pcm.empty()) continue;
        hint.description = one_line(hint_text(*h, "DESC"));
        const std::string io = hint_text(*h, "IOID");
        // ALSA leaves IOID out for a PCM that works both ways, so empty text sets both flags,
        // while "Output" sets playback alone.
        hint.playback = io.empty() || io == "Output";
        hint.capture = io.empty() || io == "Input";
        out.push_back(std::move(hint));
    }
    snd_device_name_free_hint(hints);
    return out;
}

// Walks the cards and the PCM devices of each, keeping those that have the wanted direction. A
// card that cannot be opened or described is skipped, so one bad card does not empty the list.
std::vector<CardPcm> card_pcms(bool playback)
{
    detail::quiet_alsa_messages();
    std::vector<CardPcm> out;
    // -1 asks for the first card, and ALSA sets it back to -1 after the last one. The device loop
    // below works the same way.
    int card = -1;
    while (snd_card_next(&card) >= 0 && card >= 0) {
        snd_ctl_t* ctl = nullptr;
        if (snd_ctl_open(&ctl, fmt::format("hw:{}", card).c_str(), 0) < 0) continue;
        snd_ctl_card_info_t* info = nullptr;
        snd_ctl_card_info_alloca(&info);
        if (snd_ctl_card_info(ctl, info) < 0) {
            snd_ctl_close(ctl);
            continue;
        }
        const std::string card_id = snd_ctl_card_info_get_id(info);
        const std::string card_name = snd_ctl_card_info_get_name(info);
        int device = -1;
        while (snd_ctl_pcm_next_device(ctl, &device) >= 0 && device >= 0) {
            snd_pcm_info_t* pcm_info = nullptr;
            snd_pcm_info_alloca(&pcm_info);
            snd_pcm_info_set_device(pcm_info, static_cast<unsigned>(device));
            snd_pcm_info_set_subdevice(pcm_info, 0);
            snd_pcm_info_set_stream(pcm_info, playback ? SND_PCM_STREAM_PLAYBACK : SND_PCM_STREAM_CAPTURE);
            // Fails when the device has no stream in this direction, such as a capture-only device
            // during a playback scan.
            if (snd_ctl_pcm_info(ctl, pcm_info) < 0) continue;
            out.push_back({fmt::format("{}, {}", card_name, snd_pcm_info_get_name(pcm_info)), card_id, device});
        }
        snd_ctl_close(ctl);
    }
    return out;
}

Error not_served() { return Error{"o ALSA nao atende ASIO"}; }

/** The name of `default` when the configuration gives it no description.  */
constexpr std::string_view kDefaultName = "Padrao do sistema";

/** The card part of an endpoint id: "hw:CARD=PCH,DEV=0" -> "hw:CARD=PCH".  */
std::optional<std::string> card_of(std::string_view endpoint)
{
    // Only hw: names lead to a card here. "default" and plughw: names give none, and the volume
    // and mute calls then answer with an error.
    if (!endpoint.starts_with("hw:")) return std::nullopt;
    const std::size_t comma = endpoint.find(',');
    return std::string{endpoint.substr(0, comma)};
}

// Closing the mixer frees its elements, so an element pointer is valid only as long as its mixer.
// mixer_element returns the two together for that reason.
struct MixerCloser {
    void operator()(snd_mixer_t* m) const { snd_mixer_close(m); }
};
using Mixer = std::unique_ptr<snd_mixer_t, MixerCloser>;

/** The card's master volume element: "Master", else "PCM", else the first one with a playback
    volume.  */
Result<std::pair<Mixer, snd_mixer_elem_t*>> mixer_element(std::string_view endpoint)
{
    const Error unavailable{fmt::format("controle de volume indisponivel em '{}'", endpoint)};
    const auto card = card_of(endpoint);
    if (!card) return unavailable;
    detail::quiet_alsa_messages();
    snd_mixer_t* raw = nullptr;
    if (snd_mixer_open(&raw, 0) < 0) return unavailable;
    // Owned from here on, so the returns below also close the mixer.
    Mixer mixer{raw};
    // The order is fixed: attach the card, register the simple element class, then load. Before
    // the load there are no elements to look through.
    if (snd_mixer_attach(raw, card->c_str()) < 0 || snd_mixer_selem_register(raw, nullptr, nullptr) < 0 ||
        snd_mixer_load(raw) < 0) {
        return unavailable;
    }
    snd_mixer_elem_t* found = nullptr;
    // The outer loop goes by preference, not by the card's order: a card that lists "PCM" before
    // "Master" still gives "Master".
    for (const char* preferred : {"Master", "PCM"}) {
        for (snd_mixer_elem_t* e = snd_mixer_first_elem(raw); e != nullptr && found == nullptr;
             e = snd_mixer_elem_next(e)) {
            if (snd_mixer_selem_has_playback_volume(e) && std::string_view{snd_mixer_selem_get_name(e)} == preferred) {
                found = e;
            }
        }
    }
    // For cards with neither name, for example one that has only "Speaker".
    for (snd_mixer_elem_t* e = snd_mixer_first_elem(raw); e != nullptr && found == nullptr; e = snd_mixer_elem_next(e)) {
        if (snd_mixer_selem_has_playback_volume(e)) found = e;
    }
    if (found == nullptr) return unavailable;
    return std::pair<Mixer, snd_mixer_elem_t*>{std::move(mixer), found};
}

}  // namespace

// extra_exclusive holds PCM names to offer beside the scanned cards. They are listed as exclusive
// endpoints without a check that they exist, and their hints are kept out of the shared list.
AlsaHost::AlsaHost(std::vector<std::string> extra_exclusive)
    : extra_exclusive_(std::move(extra_exclusive))
{
}

std::vector<DeviceInfo> AlsaHost::exclusive_endpoints(bool playback) const
{
    std::vector<DeviceInfo> out;
    for (const CardPcm& c : card_pcms(playback)) {
        // The id uses the card's text id, since card numbers can change with the order in which
        // devices are found. The last two values depend on the direction alone, 2 and 0 for
        // playback or 0 and 2 for capture; the card is not asked.
        out.push_back({c.name, fmt::format("hw:CARD={},DEV={}", c.card, c.device), static_cast<std::uint16_t>(playback ? 2 : 0),
                       static_cast<std::uint16_t>(playback ? 0 : 2)});
    }
    // The hints serve only to name the extra PCMs, so they are not read when there are none.
    if (!extra_exclusive_.empty()) {
        const std::vector<Hint> hints = pcm_hints();
        for (const std::string& pcm : extra_exclusive_) {
            const auto hint = std::find_if(hints.begin(), hints.end(), [&](const Hint& h) { return h.pcm == pcm; });
            const std::string name = hint != hints.end() && !hint->description.empty() ? hint->description : pcm;
            out.push_back({name, pcm, static_cast<std::uint16_t>(playback ? 2 : 0), static_cast<std::uint16_t>(playback ? 0 : 2)});
        }
    }
    return out;
}

// Builds the list in order of preference: `default`, then the other hinted PCMs, then each card
// device through plughw.
std::vector<DeviceInfo> AlsaHost::shared_devices(bool playback) const
{
    std::vector<DeviceInfo> out;
    const auto add = [&](std::string name, std::string id) {
        // The first entry with an id wins, so a later source cannot rename or repeat a device.
        if (std::any_of(out.begin(), out.end(), [&](const DeviceInfo& d) { return d.id == id; })) return;
        out.push_back({std::move(name), std::move(id), static_cast<std::uint16_t>(playback ? 2 : 0),
                       static_cast<std::uint16_t>(playback ? 0 : 2)});
    };
    std::vector<Hint> hints = pcm_hints();
    // `default` first, hinted or not: what the desktop plays through.
    const auto hinted = std::find_if(hints.begin(), hints.end(), [](const Hint& h) { return h.pcm == "default"; });
    if (hinted == hints.end()) {
        add(std::string{kDefaultName}, "default");
    } else {
        // Moves `default` to the front and keeps the order of the rest: a, b, default, c becomes
        // default, a, b, c.
        std::rotate(hints.begin(), hinted, hinted + 1);
    }
    for (const Hint& h : hints) {
        if (!(playback ? h.playback : h.capture)) continue;
        // "null" swallows the sound, hw: names belong to the exclusive list, and plughw: names are
        // added below under the card's own name.
        if (h.pcm == "null" || h.pcm.starts_with("hw:") || h.pcm.starts_with("plughw:")) continue;
        // alsa-plugins hints its converters too; they are no place to play to.
        if (h.description.starts_with("Rate Converter Plugin") || h.description.starts_with("Plugin ")) continue;
        if (std::find(extra_exclusive_.begin(), extra_exclusive_.end(), h.pcm) != extra_exclusive_.end()) continue;
        add(h.description.empty() ? h.pcm : h.description, h.pcm);
    }
    // Each card device again through ALSA's conversions, under its exclusive endpoint's name.
    for (const CardPcm& c : card_pcms(playback)) add(c.name, fmt::format("plughw:CARD={},DEV={}", c.card, c.device));
    return out;
}

Result<std::vector<DeviceInfo>> AlsaHost::output_devices(Backend backend) const
{
    if (!serves(backend)) return not_served();
    return backend == Backend::WasapiExclusive ? exclusive_endpoints(true) : shared_devices(true);
}

// Capture is offered in shared mode only. The exclusive backend gets an empty list, not an error,
// since the backend itself is served.
Result<std::vector<DeviceInfo>> AlsaHost::input_devices(Backend backend) const
{
    if (!serves(backend)) return not_served();
    return backend == Backend::WasapiExclusive ? std::vector<DeviceInfo>{} : shared_devices(false);
}

// Only the shared backend has a default. It is found by its id, not by its place in the list, and
// there is none when the configuration hints `default` for capture alone.
std::optional<DeviceInfo> AlsaHost::default_output_device(Backend backend) const
{
    if (backend != Backend::WasapiShared) return std::nullopt;
    const auto devices = shared_devices(true);
    const auto d = std::find_if(devices.begin(), devices.end(), [](const DeviceInfo& i) { return i.id == "default"; });
    if (d == devices.end()) return std::nullopt;
    return *d;
}

// The common gate before a PCM is used: it refuses a backend that is not served and an empty id.
// Whether the PCM exists is not looked up, so an unknown name fails later, when it is opened.
Result<std::string> AlsaHost::pcm_for(Backend backend, std::string_view id, bool) const
{
    if (!serves(backend)) return not_served();
    if (id.empty()) return Error{"dispositivo ALSA sem nome"};
    return std::string{id};
}

Result<std::vector<ConfigRange>> AlsaHost::supported_output_configs(Backend backend, std::string_view id) const
{
    auto pcm = pcm_for(backend, id, true);
    if (!pcm) return std::move(pcm).error();
    return detail::pcm_ranges(*pcm, true);
}

Result<std::vector<ConfigRange>> AlsaHost::supported_input_configs(Backend backend, std::string_view id) const
{
    auto pcm = pcm_for(backend, id, false);
    if (!pcm) return std::move(pcm).error();
    return detail::pcm_ranges(*pcm, false);
}

// The callback is owned from the call on, so it is destroyed and not handed back when the id or
// the backend is refused.
Result<std::unique_ptr<AudioStream>> AlsaHost::build_output_stream(Backend backend, std::string_view id,
                                                                   const StreamConfig& config,
                                                                   std::unique_ptr<OutputCallback> callback)
{
    auto pcm = pcm_for(backend, id, true);
    if (!pcm) return std::move(pcm).error();
    return detail::open_alsa_output(*pcm, config, std::move(callback));
}

Result<std::unique_ptr<AudioStream>> AlsaHost::build_input_stream(Backend backend, std::string_view id,
                                                                  const StreamConfig& config,
                                                                  std::unique_ptr<InputCallback> callback)
{
    auto pcm = pcm_for(backend, id, false);
    if (!pcm) return std::move(pcm).error();
    return detail::open_alsa_input(*pcm, config, std::move(callback));
}

// Checks the id against a fresh list, so a card unplugged since the last listing gives E_NOTFOUND.
// The device is not opened yet: a card held by another program still activates and reports that in
// initialize.
HrValue<std::unique_ptr<ExclusiveClient>> AlsaHost::activate_exclusive(std::string_view endpoint_id)
{
    const auto endpoints = exclusive_endpoints(true);
    if (std::none_of(endpoints.begin(), endpoints.end(), [&](const DeviceInfo& d) { return d.id == endpoint_id; })) {
        return {E_NOTFOUND, nullptr};
    }
    return {S_OK, detail::make_alsa_exclusive(std::string{endpoint_id})};
}

// Places the mixer's raw value within its range: 65 in 0..87 gives about 0.75. The scale is linear
// in mixer steps, not in decibels.
Result<float> AlsaHost::endpoint_volume(std::string_view endpoint_id)
{
    auto mixer = mixer_element(endpoint_id);
    if (!mixer) return std::move(mixer).error();
    snd_mixer_elem_t* e = mixer->second;
    long lo = 0;
    long hi = 0;
    long value = 0;
    snd_mixer_selem_get_playback_volume_range(e, &lo, &hi);
    // The front left channel stands for all of them, as set_endpoint_volume gives the channels one
    // value.
    snd_mixer_selem_get_playback_volume(e, SND_MIXER_SCHN_FRONT_LEFT, &value);
    // An empty range would divide by zero. It is reported as full volume, and so is a range that
    // could not be read, since both ends start at 0.
    if (hi <= lo) return 1.0F;
    return static_cast<float>(value - lo) / static_cast<float>(hi - lo);
}

Result<void> AlsaHost::set_endpoint_volume(std::string_view endpoint_id, float volume)
{
    // Written as a negated range test so that NaN, which fails both comparisons, is refused too.
    if (!(volume >= 0.0F && volume <= 1.0F)) return Error{fmt::format("volume {} fora de 0..1", volume)};
    auto mixer = mixer_element(endpoint_id);
    if (!mixer) return std::move(mixer).error();
    snd_mixer_elem_t* e = mixer->second;
    long lo = 0;
    long hi = 0;
    snd_mixer_selem_get_playback_volume_range(e, &lo, &hi);
    // Rounds to the nearest mixer step, so a value read back can differ a little: 0.5 on 0..87 is
    // 43.5, stored as 44 and read as about 0.506.
    const long value = lo + std::lround(static_cast<double>(volume) * static_cast<double>(hi - lo));
    if (snd_mixer_selem_set_playback_volume_all(e, value) < 0) {
        return Error{fmt::format("o mixer de '{}' recusou o volume", endpoint_id)};
    }
    return ok();
}

Result<bool> AlsaHost::endpoint_mute(std::string_view endpoint_id)
{
    auto mixer = mixer_element(endpoint_id);
    if (!mixer) return std::move(mixer).error();
    snd_mixer_elem_t* e = mixer->second;
    if (!snd_mixer_selem_has_playback_switch(e)) return false;  // cannot be muted
    // The switch is on when sound passes, the reverse of mute. Starting at 1 makes a failed read
    // count as not muted.
    int on = 1;
    snd_mixer_selem_get_playback_switch(e, SND_MIXER_SCHN_FRONT_LEFT, &on);
    return on == 0;
}

Result<void> AlsaHost::set_endpoint_mute(std::string_view endpoint_id, bool muted)
{
    auto mixer = mixer_element(endpoint_id);
    if (!mixer) return std::move(mixer).error();
    snd_mixer_elem_t* e = mixer->second;
    // Without a switch the endpoint is never muted, so a request to unmute is already met and only
    // muting is an error.
    if (!snd_mixer_selem_has_playback_switch(e)) {
        if (!muted) return ok();
        return Error{fmt::format("'{}' nao tem chave de mudo", endpoint_id)};
    }
    if (snd_mixer_selem_set_playback_switch_all(e, muted ? 0 : 1) < 0) {
        return Error{fmt::format("o mixer de '{}' recusou o mudo", endpoint_id)};
    }
    return ok();
}

Result<std::vector<AudioSession>> AlsaHost::sessions(std::string_view)
{
    return std::vector<AudioSession>{};  // ALSA has no per-application sessions
}

// sessions() gives out no ids, so whatever id arrives here is unknown.
Result<void> AlsaHost::set_session_volume(std::string_view, std::uint64_t session, float)
{
    return Error{fmt::format("sessao {} nao encontrada", session)};
}

Result<void> AlsaHost::set_session_mute(std::string_view, std::uint64_t session, bool)
{
    return Error{fmt::format("sessao {} nao encontrada", session)};
}

}  // namespace tavrilen::audio
