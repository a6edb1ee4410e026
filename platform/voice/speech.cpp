/*
 * Turns text into 16-bit mono samples through espeak-ng, brings them to 44,100 Hz with soxr, and
 * returns them or writes them as WAV files. Both public speaking functions take the lock, start
 * the library if needed, select the voice and only then synthesize. The library delivers its audio
 * through a callback into one shared buffer, which is why the lock must be held from the voice
 * selection until the samples have been taken out.
 */
#include "platform/voice/speech.h"

#include <algorithm>
#include <cmath>
#include <mutex>
#include <optional>
#include <system_error>

#include <espeak-ng/espeak_ng.h>
#include <espeak-ng/speak_lib.h>
#include <soxr.h>

#include "platform/atomic_file.h"

namespace tavrilen::platform::voice {

namespace {

// A function-local static is built on first use, and the language makes that thread-safe, so the
// lock exists before whichever caller comes first.
std::mutex& speech_lock()
{
    static std::mutex m;
    return m;
}

/** Samples the library hands the callback during one synthesis; guarded by speech_lock.  */
std::vector<std::int16_t>& collected()
{
    static std::vector<std::int16_t> v;
    return v;
}

// May be called several times for one text, so each block is appended. The library signals the end
// with a null wav, which adds nothing; returning 0 tells it to carry on.
int collect_samples(short* wav, int count, espeak_EVENT*)
{
    if (wav != nullptr && count > 0) collected().insert(collected().end(), wav, wav + count);
    return 0;
}

// Cuts the message at the first line break, since callers put it inside a one-line error.
std::string status_text(espeak_ng_STATUS status)
{
    char buf[512] = {};
    espeak_ng_GetStatusCodeMessage(status, buf, sizeof buf);
    std::string text = buf;
    const std::size_t line = text.find_first_of("\r\n");
    if (line != std::string::npos) text.resize(line);
    return text;
}

/** Starts the library once per process; the outcome is kept. Caller holds speech_lock.  */
const std::optional<std::string>& start_error()
{
    // The lambda runs only for the first caller. A failed start is kept as well, so later calls
    // report the same text and do not try again.
    static const std::optional<std::string> error = []() -> std::optional<std::string> {
        espeak_ng_InitializePath(nullptr);
        espeak_ng_ERROR_CONTEXT context = nullptr;
        espeak_ng_STATUS status = espeak_ng_Initialize(&context);
        if (status != ENS_OK) {
            espeak_ng_ClearErrorContext(&context);
            return status_text(status);
        }
        // Synchronous mode makes the callback run within the synthesis call, on the thread that
        // holds the lock. The callback has to be registered before any text is spoken.
        status = espeak_ng_InitializeOutput(ENOUTPUT_MODE_SYNCHRONOUS, 0, nullptr);
        if (status != ENS_OK) return status_text(status);
        espeak_SetSynthCallback(collect_samples);
        return std::nullopt;
    }();
    return error;
}

const char* voice_name(VoiceLang lang) { return lang == VoiceLang::Pt ? "pt-br" : "en-us"; }
const char* language_name(VoiceLang lang) { return lang == VoiceLang::Pt ? "portugues" : "ingles"; }

Error voice_failed(std::string cause) { return Error{"a voz do espeak-ng falhou: " + std::move(cause)}; }

/** Selects the voice; caller holds speech_lock and the library started.  */
Result<void> select_voice(VoiceLang lang)
{
    const espeak_ng_STATUS status = espeak_ng_SetVoiceByName(voice_name(lang));
    if (status == ENS_VOICE_NOT_FOUND) {
        return Error{std::string("o espeak-ng nao tem voz em ") + language_name(lang) +
                     " instalada (instale o pacote espeak-ng-data)"};
    }
    if (status != ENS_OK) return voice_failed(status_text(status));
    return ok();
}

// Returns the input as it is when it is empty or already at the target rate; otherwise resamples
// it in one call.
Result<std::vector<std::int16_t>> to_speech_rate(const std::vector<std::int16_t>& in, int rate)
{
    if (rate <= 0) return voice_failed("taxa de amostragem invalida");
    if (static_cast<std::uint32_t>(rate) == kSpeechRate || in.empty()) return in;
    // Rounds up so the last partial frame has room: 10 samples at 16,000 Hz make 27.56 frames,
    // hence 28. The 64-bit product keeps long inputs from overflowing before the division.
    const std::size_t out_frames =
        static_cast<std::size_t>((static_cast<std::uint64_t>(in.size()) * kSpeechRate + rate - 1) / rate);
    std::vector<std::int16_t> out(out_frames, 0);
    const soxr_io_spec_t io = soxr_io_spec(SOXR_INT16_I, SOXR_INT16_I);
    const soxr_quality_spec_t quality = soxr_quality_spec(SOXR_HQ, 0);
    std::size_t done = 0;
    const soxr_error_t err = soxr_oneshot(rate, kSpeechRate, 1, in.data(), in.size(), nullptr, out.data(),
                                          out.size(), &done, &io, &quality, nullptr);
    // soxr reports an error as a text pointer, null on success.
    if (err) return voice_failed(std::string("soxr: ") + err);
    return out;
}

/** One text spoken with the selected voice; caller holds speech_lock.  */
Result<std::vector<std::int16_t>> synthesize(std::string_view text)
{
    // Drops whatever an earlier synthesis that failed midway left in the shared buffer.
    collected().clear();
    // A string_view need not end in a NUL, and espeak_Synth wants a terminated text whose size
    // counts the terminator, hence the copy and the + 1.
    const std::string owned(text);
    const espeak_ERROR err = espeak_Synth(owned.c_str(), owned.size() + 1, 0, POS_CHARACTER, 0, espeakCHARS_UTF8,
                                          nullptr, nullptr);
    if (err != EE_OK) return voice_failed("a sintese recusou o texto (codigo " + std::to_string(err) + ")");
    if (espeak_Synchronize() != EE_OK) return voice_failed("a sintese nao terminou");
    std::vector<std::int16_t> raw = std::move(collected());
    // A moved-from vector has an unspecified content, so it is emptied explicitly.
    collected().clear();
    return to_speech_rate(raw, espeak_ng_GetSampleRate());
}

void put_u16(std::string& out, std::uint16_t v)
{
    out.push_back(static_cast<char>(v & 0xFF));
    out.push_back(static_cast<char>(v >> 8));
}

// Lowest byte first, as RIFF requires whatever the machine's own order: 44100 is 0xAC44 and is
// written 44 AC 00 00.
void put_u32(std::string& out, std::uint32_t v)
{
    for (int k = 0; k < 4; ++k) out.push_back(static_cast<char>((v >> (8 * k)) & 0xFF));
}

void remove_all(std::span<const std::filesystem::path> paths)
{
    for (const auto& p : paths) {
        // The error_code overload keeps a path that cannot be removed from throwing and stopping
        // the rest of the loop.
        std::error_code ignored;
        std::filesystem::remove(p, ignored);
    }
}

}  // namespace

std::string mono_wav_bytes(std::span<const std::int16_t> samples, std::uint32_t rate)
{
    const auto data_bytes = static_cast<std::uint32_t>(samples.size() * 2);
    std::string out;
    out.reserve(44 + data_bytes);
    out += "RIFF";
    // The RIFF size leaves out its own tag and size field, 8 of the 44 header bytes. Ten samples
    // give 20 data bytes, a RIFF size of 56 and a file of 64 bytes.
    put_u32(out, 36 + data_bytes);
    out += "WAVEfmt ";
    put_u32(out, 16);
    put_u16(out, 1);
    put_u16(out, 1);
    put_u32(out, rate);
    // Bytes per second, with one channel of two bytes per sample; the next two fields are the
    // bytes per frame and the bits per sample.
    put_u32(out, rate * 2);
    put_u16(out, 2);
    put_u16(out, 16);
    out += "data";
    put_u32(out, data_bytes);
    for (std::int16_t s : samples) put_u16(out, static_cast<std::uint16_t>(s));
    return out;
}

Result<std::vector<std::int16_t>> speak_samples(VoiceLang lang, std::string_view text)
{
    const std::lock_guard lock{speech_lock()};
    if (const auto& failed = start_error()) return Error{"nao consegui chamar a voz do espeak-ng: " + *failed};
    if (auto selected = select_voice(lang); !selected) return std::move(selected).error();
    return synthesize(text);
}

Result<void> speak_to_files(VoiceLang lang, std::span<const std::string> texts,
                            std::span<const std::filesystem::path> paths)
{
    if (texts.size() != paths.size()) return voice_failed("textos e arquivos em numeros diferentes");
    const std::lock_guard lock{speech_lock()};
    // Removes every path of the batch, not just the current one, so files written in earlier
    // rounds go too.
    auto fail = [&](Error e) -> Result<void> {
        remove_all(paths);
        return e;
    };
    if (const auto& failed = start_error()) return fail(Error{"nao consegui chamar a voz do espeak-ng: " + *failed});
    if (auto selected = select_voice(lang); !selected) return fail(std::move(selected).error());
    for (std::size_t i = 0; i < texts.size(); ++i) {
        // Each text is written before the next is spoken, so only one text's samples are held at a
        // time.
        auto samples = synthesize(texts[i]);
        if (!samples) return fail(std::move(samples).error());
        auto written = write_file_atomic(paths[i], mono_wav_bytes(*samples, kSpeechRate));
        if (!written) return fail(voice_failed(written.error().message()));
    }
    return ok();
}

}  // namespace tavrilen::platform::voice
