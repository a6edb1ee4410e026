/*
 * Translates backends and sample formats to names, byte sizes and preference ranks, and names back
 * to enumerators. The lookups index constant tables by an enumerator's numeric value, so each
 * table must keep its enum's order.
 */
#include "platform/audio/audio_format.h"

namespace tavrilen::audio {

namespace {

constexpr std::array<std::string_view, 3> kBackendNames{"Asio", "WasapiShared",
                                                        "WasapiExclusive"};

constexpr std::array<std::string_view, kSampleFormatCount> kFormatNames{
    "I8", "I16", "I24", "I32", "I64", "U8", "U16", "U24", "U32", "U64", "F32", "F64"};

// I24 (index 2) and U24 (index 7) take 4, not 3, because they travel in 32-bit words.
constexpr std::array<std::size_t, kSampleFormatCount> kFormatBytes{1, 2, 4, 4, 8, 1,
                                                                   2, 4, 4, 8, 4, 8};

}  // namespace

std::string_view backend_name(Backend b) { return kBackendNames[static_cast<std::size_t>(b)]; }

std::optional<Backend> backend_from_name(std::string_view name)
{
    // The match is exact and case-sensitive: "asio" yields none.
    for (Backend b : kAllBackends) {
        if (backend_name(b) == name) return b;
    }
    return std::nullopt;
}

int usable_format_rank(SampleFormat f)
{
    switch (f) {
    case SampleFormat::F32: return 0;
    case SampleFormat::I32: return 1;
    case SampleFormat::I24: return 2;
    case SampleFormat::I16: return 3;
    default: return -1;
    }
}

std::string_view sample_format_name(SampleFormat f)
{
    return kFormatNames[static_cast<std::size_t>(f)];
}

std::optional<SampleFormat> sample_format_from_name(std::string_view name)
{
    for (std::size_t i = 0; i < kFormatNames.size(); ++i) {
        // The index is the enumerator's value: "F32" matches at i = 10, which casts back to
        // SampleFormat::F32.
        if (kFormatNames[i] == name) return static_cast<SampleFormat>(i);
    }
    return std::nullopt;
}

std::size_t sample_bytes(SampleFormat f) { return kFormatBytes[static_cast<std::size_t>(f)]; }

}  // namespace tavrilen::audio
