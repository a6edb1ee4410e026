/*
 * Checks exclusive output from negotiation to loss of the device, against a virtual audio host
 * instead of hardware. The probe and open suites are tables: each row describes an endpoint and
 * the exact plan or report expected, user-visible notes included. The period and packing tests
 * call the pure functions directly. The tests that open a device follow the engine's own path,
 * probing for a plan first and then starting the real thread with a counting render callback.
 */
#include "engine/io_exclusive.h"

#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "engine/testing/device_fixtures.h"

namespace tavrilen::engine {
namespace {

using audio::SampleFormat;
using testing::engine_device;
using testing::ScopedVirtualHost;
using testing::wait_until;

// One endpoint and the plan it should lead to. For a refused endpoint label is not looked at, and
// notes holds the error text as its single entry.
struct ProbeCase {
    const char* name;
    std::uint16_t outputs;
    std::vector<SampleFormat> formats;
    bool multichannel;
    std::uint16_t channels;  // 0: refused
    const char* label;
    std::vector<std::string> notes;  // or the one error text
};

class ExclusiveProbe : public ::testing::TestWithParam<ProbeCase> {};

TEST_P(ExclusiveProbe, FirstAcceptedChannelCountAndFormat)
{
    const ProbeCase& c = GetParam();
    auto spec = engine_device("Placa", "placa", c.outputs, 0);
    spec.formats = c.formats;
    ScopedVirtualHost host({spec});
    const auto plan = probe_exclusive_format({"Placa", "placa", Backend::WasapiExclusive},
                                             StreamRequest{44100, 30, c.multichannel});
    // Refused rows stop here, since there is no plan to inspect; the whole message is compared,
    // with its list of tried formats.
    if (c.channels == 0) {
        ASSERT_FALSE(plan);
        EXPECT_EQ(plan.error().message(), c.notes.front());
        return;
    }
    ASSERT_TRUE(plan) << plan.error().message();
    EXPECT_TRUE(plan->exclusive);
    EXPECT_EQ(plan->channels, c.channels);
    EXPECT_EQ(plan->format, c.label);
    // Ties the label shown to the user to the format_code the device thread uses, so the two
    // cannot name different formats.
    EXPECT_EQ(plan->format, kExclusiveFormats[plan->format_code].label);
    EXPECT_EQ(plan->notes, c.notes);
}

// The rows cover both orders of trying. The 8-channel endpoint with multichannel set is asked for
// 8 channels at once and refuses only float; without it, all five stereo formats are refused
// before 8 channels get a turn. The last row offers only U8, which is not in the exclusive table,
// so every combination fails.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExclusiveProbe,
    ::testing::Values(
        ProbeCase{"stereoFloat", 2, {SampleFormat::F32, SampleFormat::I16}, false, 2, "32 bits float", {}},
        ProbeCase{"onlySixteenBits", 2, {SampleFormat::I16}, false, 2, "16 bits inteiro",
                  {"formatos recusados antes deste: 2ch 32 bits float, 2ch 32 bits inteiro, 2ch 24 "
                   "bits em container de 32, 2ch 24 bits empacotado",
                   "a interface so aceita 16 bits em modo exclusivo: conversao com dither"}},
        ProbeCase{"multichannelTriesTheWidestFirst", 8, {SampleFormat::I32}, true, 8, "32 bits inteiro",
                  {"formatos recusados antes deste: 8ch 32 bits float"}},
        ProbeCase{"stereoIsTriedBeforeTheEndpointsCount", 8, {SampleFormat::F32}, false, 8, "32 bits float",
                  {"formatos recusados antes deste: 2ch 32 bits float, 2ch 32 bits inteiro, 2ch 24 "
                   "bits em container de 32, 2ch 24 bits empacotado, 2ch 16 bits inteiro"}},
        ProbeCase{"nothingAccepted", 2, {SampleFormat::U8}, false, 0, "",
                  {"o dispositivo nao aceita nenhum formato a 44100 Hz em modo exclusivo (testados: "
                   "2ch 32 bits float, 2ch 32 bits inteiro, 2ch 24 bits em container de 32, 2ch 24 "
                   "bits empacotado, 2ch 16 bits inteiro)"}}),
    [](const auto& i) { return std::string{i.param.name}; });

// In the second case 3 ms is 132.3 frames. The request rounds to 132, which holds 8 units of 16,
// or 128 frames; the minimum rounds up to 133, so a ninth unit makes 144.
TEST(ExclusivePeriod, AlignedToWholeUnitsOf128Bytes)
{
    // 30 ms of 2-channel 32-bit frames: 1,323 frames lowered to 82 units of 16 frames.
    EXPECT_EQ(aligned_exclusive_period(300'000, 30'000, 8, 44100), 297'506);
    // A unit that would fall below the minimum period is raised by one.
    EXPECT_EQ(aligned_exclusive_period(30'000, 30'000, 8, 44100),
              std::int64_t(144 * (1e7 / 44100) + 0.5));
    // Without a block align there is no unit to align to, and the period comes back unchanged.
    EXPECT_EQ(aligned_exclusive_period(300'000, 30'000, 0, 44100), 300'000);
}

TEST(ExclusivePacking, EachContainerLayout)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    // Full scale in both signs, a value that lands on a half, and NaN. Half of 2147483647 is
    // 1073741823.5 and must round away from zero to 1073741824; NaN must become 0.
    const std::vector<float> in{1.0F, -1.0F, 0.5F, nan};
    std::vector<std::byte> out(16);
    const auto words = [&] {
        std::vector<std::int32_t> w(4);
        std::memcpy(w.data(), out.data(), 16);
        return w;
    };
    pack_exclusive_samples(1, in, out);
    EXPECT_EQ(words(), (std::vector<std::int32_t>{2147483647, -2147483647, 1073741824, 0}));
    pack_exclusive_samples(2, in, out);
    EXPECT_EQ(words(), (std::vector<std::int32_t>{8388607 * 256, -8388607 * 256, 4194304 * 256, 0}));
    // Six bytes hold exactly two packed samples. The expected bytes are the lowest and highest of
    // 0x7FFFFF, then those of 0x800001, which is -8388607 in 24 bits.
    pack_exclusive_samples(3, std::span<const float>(in).first(2), std::span(out).first(6));
    EXPECT_EQ(std::to_integer<int>(out[0]), 0xFF);
    EXPECT_EQ(std::to_integer<int>(out[2]), 0x7F);
    EXPECT_EQ(std::to_integer<int>(out[3]), 0x01);
    EXPECT_EQ(std::to_integer<int>(out[5]), 0x80);
    const std::vector<float> loud{2.0F};
    pack_exclusive_samples(0, loud, out);
    float f = 0;
    std::memcpy(&f, out.data(), 4);
    EXPECT_EQ(f, 2.0F) << "floats are not clamped";
    // Five bytes have room for one 4-byte sample, so three of the four inputs are dropped.
    std::vector<std::byte> small(5);
    pack_exclusive_samples(1, in, small);  // writes one sample, not past the buffer
}

/** A render callback that plays a constant and counts its blocks.  */
struct Probe {
    // Shared with the callback, so the test can still read the count after the callback has moved
    // into the device thread.
    std::shared_ptr<std::atomic<int>> blocks = std::make_shared<std::atomic<int>>(0);
    RenderBox callback() const
    {
        return make_render_callback([b = blocks](std::span<float> block) {
            std::fill(block.begin(), block.end(), 0.25F);
            b->fetch_add(1);
        });
    }
};

// The buffer lengths the virtual endpoint accepts and the alignment it demands, followed by the
// length and notes the report must show.
struct OpenCase {
    const char* name;
    std::optional<audio::BufferSizeRange> range;
    std::uint32_t alignment;
    std::uint32_t buffer_frames;
    std::vector<std::string> notes;
};

class ExclusiveOpen : public ::testing::TestWithParam<OpenCase> {};

TEST_P(ExclusiveOpen, ClaimsTheEndpointAndRendersOnItsEvents)
{
    const OpenCase& c = GetParam();
    auto spec = engine_device("Placa Exclusiva", "excl", 2, 0);
    spec.buffer_frames = c.range;
    ScopedVirtualHost host({spec});
    ASSERT_TRUE(host->require_exclusive_alignment("excl", c.alignment));
    const OutputDevice device{"Placa Exclusiva", "excl", Backend::WasapiExclusive};
    const StreamRequest request{44100, 30, false};
    auto plan = probe_exclusive_format(device, request);
    ASSERT_TRUE(plan);
    Probe probe;
    auto opened = open_exclusive_device(device, *plan, request, probe.callback());
    ASSERT_TRUE(std::holds_alternative<OpenOutput>(opened))
        << std::get<OpenFailure>(opened).error.message();
    OpenOutput& out = std::get<OpenOutput>(opened);
    EXPECT_EQ(out.report(), (OpenedDevice{Backend::WasapiExclusive, "Placa Exclusiva", 44100, 2,
                                          "32 bits float", c.buffer_frames, c.notes}));
    // The pre-fill accounts for at most one buffer, so passing three proves that blocks are also
    // rendered on the device's events.
    EXPECT_TRUE(wait_until([&] { return out.counters()->frames.load() > 3 * c.buffer_frames; }));
    EXPECT_TRUE(testing::thread_named("wasapi-excl-Pla")) << "the device name, cut to 15 bytes";
    // Closing comes before the last two checks, which show that an orderly stop is counted neither
    // as a loss nor as an error.
    out.close();
    EXPECT_FALSE(out.counters()->lost.load());
    EXPECT_EQ(out.counters()->errors.load(), 0U);
}

// A 30 ms request aligns to 1,312 frames, accepted as it is in the first row. In the second the
// endpoint refuses that length and reports 2,000, which is retried within the same attempt, so no
// refusal note appears. In the third 1,312 exceeds the limit of 500, and the default 10 ms gives
// 441 frames with a note.
INSTANTIATE_TEST_SUITE_P(
    Cases, ExclusiveOpen,
    ::testing::Values(
        OpenCase{"requestedPeriod", audio::BufferSizeRange{32, 8192}, 0, 1312,
                 {"periodo padrao 10.0 ms, minimo 3.0 ms"}},
        OpenCase{"unalignedTakesTheReportedLength", audio::BufferSizeRange{32, 8192}, 1000, 2000,
                 {"periodo padrao 10.0 ms, minimo 3.0 ms"}},
        OpenCase{"requestRefusedUsesTheDefaultPeriod", audio::BufferSizeRange{32, 500}, 0, 441,
                 {"buffer pedido recusado (HRESULT 0x88890016: AUDCLNT_E_BUFFER_SIZE_ERROR); usando "
                  "o periodo padrao",
                  "periodo padrao 10.0 ms, minimo 3.0 ms"}}),
    [](const auto& i) { return std::string{i.param.name}; });

TEST(ExclusiveOpen, FailuresBeforeTheReportGiveTheRenderBack)
{
    ScopedVirtualHost host({engine_device("Placa", "placa", 2, 0)});
    const OutputDevice device{"Placa", "placa", Backend::WasapiExclusive};
    const StreamRequest request{44100, 30, false};
    auto plan = probe_exclusive_format(device, request);
    ASSERT_TRUE(plan);
    struct Case {
        const char* expected;
        std::function<void(StreamPlan&)> change;
    };
    // Each change takes effect after the plan was made, so the failure arises in the device
    // thread's set-up and not in the probe. The Initialize refusal meets both the requested and
    // the default period.
    const std::vector<Case> cases{
        {"HRESULT 0x8889000a: dispositivo em uso por outro programa (feche o Reaper e outros programas de "
         "audio, ou libere a placa no JACK ou no PipeWire)",
         [&](StreamPlan&) {
             ASSERT_TRUE(host->refuse_exclusive("placa", audio::ExclusiveCall::Initialize,
                                                audio::AUDCLNT_E_DEVICE_IN_USE));
         }},
        {"a interface deixou de aceitar o formato negociado",
         [&](StreamPlan&) {
             ASSERT_TRUE(host->refuse_exclusive("placa", audio::ExclusiveCall::IsFormatSupported,
                                                audio::AUDCLNT_E_UNSUPPORTED_FORMAT));
         }},
        {"negociacao de outro backend", [](StreamPlan& p) { p.exclusive = false; }},
    };
    for (const Case& c : cases) {
        // Faults stay on the host between rows, so each row starts by removing the previous one's.
        ASSERT_TRUE(host->clear_faults("placa"));
        StreamPlan changed = *plan;
        c.change(changed);
        Probe probe;
        auto opened = open_exclusive_device(device, changed, request, probe.callback());
        ASSERT_TRUE(std::holds_alternative<OpenFailure>(opened)) << c.expected;
        OpenFailure& failure = std::get<OpenFailure>(opened);
        EXPECT_EQ(failure.error.message(), c.expected);
        // The callback must come back usable for another backend, and it must not have run: these
        // failures all come before the pre-fill.
        ASSERT_NE(failure.render, nullptr);
        EXPECT_EQ(probe.blocks->load(), 0);
    }
}

TEST(ExclusiveOpen, ALostDeviceEndsTheThreadAsLost)
{
    ScopedVirtualHost host({engine_device("Placa", "placa", 2, 0)});
    const OutputDevice device{"Placa", "placa", Backend::WasapiExclusive};
    const StreamRequest request{44100, 10, false};
    auto plan = probe_exclusive_format(device, request);
    ASSERT_TRUE(plan);
    Probe probe;
    auto opened = open_exclusive_device(device, *plan, request, probe.callback());
    ASSERT_TRUE(std::holds_alternative<OpenOutput>(opened));
    const auto& counters = std::get<OpenOutput>(opened).counters();
    // Waits until audio is flowing, so the loss strikes the running loop and not the opening.
    ASSERT_TRUE(wait_until([&] { return counters->frames.load() > 2000; }));
    ASSERT_TRUE(host->lose_device("placa"));
    ASSERT_TRUE(wait_until([&] { return counters->lost.load(); }, std::chrono::seconds(5)));
    // Reading this once lost is seen is sound, because the thread counts the error before it sets
    // lost. Exactly one is expected, since the loop ends at its first error.
    EXPECT_EQ(counters->errors.load(), 1U);
}

}  // namespace
}  // namespace tavrilen::engine
