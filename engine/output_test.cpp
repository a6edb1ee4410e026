/*
 * Exercises the output side of the engine, from choosing a stream format to running a stream. The
 * format choice, the sample conversion and the renderer slot are tested by direct calls with no
 * device. The opening tests install a virtual host, negotiate a plan for a device, then pass that
 * plan and a render callback to the open call, which either plays or reports why not. Open streams
 * run on a device thread, so these tests read its atomic counters through wait_until instead of
 * expecting a value at once.
 */
#include "engine/output.h"

#include <cmath>
#include <cstring>
#include <limits>

#include <gtest/gtest.h>

#include "engine/io_exclusive.h"
#include "engine/testing/device_fixtures.h"
#include "platform/audio/converting_host.h"

namespace tavrilen::engine {
namespace {

using audio::ConfigRange;
using audio::SampleFormat;
using testing::engine_device;
using testing::ScopedVirtualHost;
using testing::wait_until;

// One row of the choice table, always asked for at 44100 Hz. In a refused row the format is not
// compared, and in an accepted row the message is not.
struct ChoiceCase {
    const char* name;
    std::vector<ConfigRange> ranges;
    bool multichannel;
    std::uint16_t channels;  // 0: refused with `message`
    SampleFormat format;
    const char* message;
};

class ConfigChoice : public ::testing::TestWithParam<ChoiceCase> {};

TEST_P(ConfigChoice, ScoresChannelsThenFormat)
{
    const ChoiceCase& c = GetParam();
    const auto chosen = choose_from_ranges(c.ranges, 44100, c.multichannel);
    // A refused row ends here, since a failed result holds no config for the checks below to read.
    if (c.channels == 0) {
        ASSERT_FALSE(chosen);
        EXPECT_EQ(chosen.error().message(), c.message);
        return;
    }
    ASSERT_TRUE(chosen) << chosen.error().message();
    EXPECT_EQ(chosen->channels, c.channels);
    EXPECT_EQ(chosen->format, c.format);
    // The config carries the requested rate, not an end of the range: stereoFirst offers 44100 to
    // 48000 and must still give 44100.
    EXPECT_EQ(chosen->sample_rate, 44100U);
}

constexpr auto F32 = SampleFormat::F32;
constexpr auto I16 = SampleFormat::I16;
constexpr auto I24 = SampleFormat::I24;

// Channel count outranks format: stereoFirst takes I16 on 2 channels over F32 on 8, and
// multichannelWidest takes I16 on 8 over F32 on 2. With no stereo range on offer, 4 channels win
// over both 8 and 1. The ends of a rate range count as inside, so 8000 to 44100 serves 44100 in
// rateOutside. A refusal lists the offered ranges in their given order, or "nada" when there are
// none.
INSTANTIATE_TEST_SUITE_P(
    Cases, ConfigChoice,
    ::testing::Values(
        ChoiceCase{"stereoFirst", {{8, 44100, 48000, {}, F32}, {2, 44100, 48000, {}, I16}}, false, 2, I16, ""},
        ChoiceCase{"multichannelWidest", {{2, 44100, 44100, {}, F32}, {8, 44100, 44100, {}, I16}}, true, 8, I16, ""},
        ChoiceCase{"fewerOfManyChannels", {{8, 44100, 44100, {}, F32}, {4, 44100, 44100, {}, F32}, {1, 44100, 44100, {}, F32}}, false, 4, F32, ""},
        ChoiceCase{"betterFormat", {{2, 44100, 44100, {}, I16}, {2, 44100, 44100, {}, I24}}, false, 2, I24, ""},
        ChoiceCase{"firstOnATie", {{2, 44100, 44100, audio::BufferSizeRange{64, 64}, F32}, {2, 44100, 44100, {}, F32}}, false, 2, F32, ""},
        ChoiceCase{"rateOutside", {{2, 48000, 96000, {}, F32}, {2, 8000, 44100, {}, I16}}, false, 2, I16, ""},
        ChoiceCase{"unusableFormats",
                   {{2, 44100, 44100, {}, SampleFormat::I8}, {2, 44100, 44100, {}, SampleFormat::U16},
                    {2, 44100, 48000, {}, SampleFormat::F64}},
                   false, 0, F32,
                   "nenhuma configuracao a 44100 Hz com formato suportado. O dispositivo oferece: "
                   "2ch I8 44100-44100 Hz; 2ch U16 44100-44100 Hz; 2ch F64 44100-48000 Hz"},
        ChoiceCase{"nothingOffered", {}, false, 0, F32,
                   "nenhuma configuracao a 44100 Hz com formato suportado. O dispositivo oferece: nada"}),
    [](const auto& i) { return std::string{i.param.name}; });

// The table above does not compare buffer limits, so this checks that they come out of the choice
// unchanged.
TEST(ConfigChoice, KeepsTheChosenRangesBufferSizes)
{
    const auto chosen = choose_from_ranges({{2, 44100, 44100, audio::BufferSizeRange{64, 4096}, F32}}, 44100, false);
    ASSERT_TRUE(chosen);
    EXPECT_EQ(chosen->buffer_size, (audio::BufferSizeRange{64, 4096}));
}

// T must be as wide as one sample of the format in the output block; I24 is read as int32_t, so it
// takes four bytes there. The memcpy gives typed samples without reading the bytes through a
// pointer of another type. The dither state is passed by reference, so it carries over from one
// call to the next.
template <class T>
std::vector<T> convert(std::span<const float> in, SampleFormat format, std::uint32_t& dither)
{
    // The 0x55 fill makes a sample that was not written show up as a wrong value; a zero fill
    // would pass for the 0 expected from NaN.
    std::vector<std::byte> bytes(in.size() * sizeof(T), std::byte{0x55});
    convert_output_block(in, format, bytes, dither);
    std::vector<T> out(in.size());
    std::memcpy(out.data(), bytes.data(), bytes.size());
    return out;
}

// The order of the conversions matters: I24, I32 and F32 run first so that the dither state can be
// compared with its seed before the 16-bit calls draw from it.
TEST(OutputConversion, DitheredSixteenBitsRoundedIntegersAndUntouchedFloats)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const std::vector<float> in{1.0F, -1.0F, 0.5F, nan, 2.0F};
    std::uint32_t dither = kOutputDitherSeed;
    // Full scale is 8388607 both ways, so -1.0 does not reach -8388608. 0.5 scales to 4194303.5
    // and rounds to 4194304, 2.0 is clamped to full scale, and NaN becomes 0.
    EXPECT_EQ(convert<std::int32_t>(in, SampleFormat::I24, dither),
              (std::vector<std::int32_t>{8388607, -8388607, 4194304, 0, 8388607}));
    // 0.5 scales to 1073741823.5 and rounds up. The float nearest to 2147483647 is 2147483648,
    // which does not fit an int32_t, so the expected full scale needs a wider type or a clamp.
    EXPECT_EQ(convert<std::int32_t>(in, SampleFormat::I32, dither),
              (std::vector<std::int32_t>{2147483647, -2147483647, 1073741824, 0, 2147483647}));
    const auto floats = convert<float>(in, SampleFormat::F32, dither);
    EXPECT_TRUE(std::isnan(floats[3]));
    EXPECT_EQ(floats[4], 2.0F) << "floats go out unclamped";
    EXPECT_EQ(dither, kOutputDitherSeed) << "only 16 bits draw from the dither";

    const auto i16 = convert<std::int16_t>(in, SampleFormat::I16, dither);
    // The tolerance of one step is the dither's. At full scale it also catches a wrap, since one
    // step past 32767 would come out as -32768.
    EXPECT_NEAR(i16[0], 32767, 1);
    EXPECT_NEAR(i16[1], -32767, 1);
    EXPECT_NEAR(i16[2], 16384, 1);
    EXPECT_LE(std::abs(i16[3]), 1) << "NaN is silence plus dither";

    // Digital silence in 16 bits carries triangular dither of about one step.
    const std::vector<float> silence(4096, 0.0F);
    const auto noise = convert<std::int16_t>(silence, SampleFormat::I16, dither);
    int nonzero = 0;
    for (const std::int16_t v : noise) {
        EXPECT_LE(std::abs(v), 1);
        nonzero += v != 0 ? 1 : 0;
    }
    // Loose bounds on a count that repeats from run to run, because the seed is fixed. No dither
    // at all would fail the lower bound, and noise that is hardly ever zero would fail the upper
    // one.
    EXPECT_GT(nonzero, 100);
    EXPECT_LT(nonzero, 4096 - 100);
}

// The shared lock matters only until the slot has taken the callback. A render that finds it busy
// must write silence and return; waiting would hang this test, since the same thread holds the
// lock.
TEST(RendererSlot, ABusySlotGivesSilenceAndTheCallbackIsTakenOnce)
{
    int calls = 0;
    RendererSlot slot = make_renderer_slot(make_render_callback([&](std::span<float> b) {
        ++calls;
        std::fill(b.begin(), b.end(), 0.5F);
    }));
    // Starts at 1.0, so the zeros expected below can only have been written by render_or_silence.
    std::vector<float> block(8, 1.0F);
    {
        const std::lock_guard busy{slot.shared->lock};
        render_or_silence(slot, block);
    }
    EXPECT_EQ(block, std::vector<float>(8, 0.0F));
    EXPECT_EQ(calls, 0);
    render_or_silence(slot, block);
    EXPECT_EQ(block, std::vector<float>(8, 0.5F));
    EXPECT_EQ(slot.shared->callback, nullptr) << "the device thread keeps it for good";
    {
        const std::lock_guard busy{slot.shared->lock};
        // The lock is held once more, yet the callback runs, because the slot already has it and
        // no longer needs the shared side.
        render_or_silence(slot, block);  // no try-lock any more
    }
    EXPECT_EQ(calls, 2);
}

/** A render callback that plays a constant and counts its blocks.  */
struct Probe {
    // The callback captures its own copy of this pointer, so the count stays valid on the device
    // thread whatever becomes of the Probe. It is atomic because the test reads it while blocks
    // are being rendered.
    std::shared_ptr<std::atomic<int>> blocks = std::make_shared<std::atomic<int>>(0);
    RenderBox callback(float value = 0.25F) const
    {
        return make_render_callback([b = blocks, value](std::span<float> block) {
            std::fill(block.begin(), block.end(), value);
            b->fetch_add(1);
        });
    }
};

// Uses EXPECT because the ASSERT macros return without a value and cannot be used in a function
// that returns a plan.
StreamPlan plan_for(const OutputDevice& d)
{
    auto plan = negotiate_format(d, StreamRequest{44100, 30, false});
    EXPECT_TRUE(plan) << plan.error().message();
    return *plan;
}

// `reported` without a value means that the stream runs with the driver's default size, and
// `notes` must match exactly, so an empty list also checks that nothing was noted.
struct BufferCase {
    const char* name;
    std::optional<audio::BufferSizeRange> range;
    bool refuse_fixed;
    std::optional<std::uint32_t> reported;
    std::vector<std::string> notes;
};

class LayerOpen : public ::testing::TestWithParam<BufferCase> {};

// The wanted size is 30 ms at 44100 Hz, 44100 * 30 / 1000 = 1323 frames, which is then brought
// inside the device's range.
TEST_P(LayerOpen, AsksForTheProfilesBufferWithinTheDevicesRange)
{
    const BufferCase& c = GetParam();
    auto spec = engine_device("Placa", "placa");
    spec.buffer_frames = c.range;
    spec.faults.refuse_fixed_buffer = c.refuse_fixed;
    ScopedVirtualHost host({spec});
    const OutputDevice device{"Placa", "placa", Backend::Asio};
    Probe probe;
    auto opened = open_output_device(device, plan_for(device), StreamRequest{44100, 30, false},
                                     probe.callback());
    ASSERT_TRUE(std::holds_alternative<OpenOutput>(opened))
        << std::get<OpenFailure>(opened).error.message();
    const OpenOutput& out = std::get<OpenOutput>(opened);
    EXPECT_EQ(out.report(), (OpenedDevice{Backend::Asio, "Placa", 44100, 2, "F32", c.reported, c.notes}));
    // Frames are counted on the device thread, hence the wait. 4096 frames are more than two
    // blocks of the largest size the table reports, 1400.
    EXPECT_TRUE(wait_until([&] { return out.counters()->frames.load() >= 4096; }));
    EXPECT_GT(probe.blocks->load(), 0);
}

// 1323 fits 32 to 8192 and is kept, a minimum of 1400 raises it, and a maximum of 1024 lowers it.
// A refused fixed size is not a failure: the open goes on with the driver's default and leaves a
// note.
INSTANTIATE_TEST_SUITE_P(
    Cases, LayerOpen,
    ::testing::Values(
        BufferCase{"thirtyMs", audio::BufferSizeRange{32, 8192}, false, 1323, {}},
        BufferCase{"raisedToTheMinimum", audio::BufferSizeRange{1400, 2000}, false, 1400, {}},
        BufferCase{"loweredToTheMaximum", audio::BufferSizeRange{64, 1024}, false, 1024, {}},
        BufferCase{"noRangeUsesTheDefault", std::nullopt, false, std::nullopt, {}},
        BufferCase{"refusedFixedSize", audio::BufferSizeRange{32, 8192}, true, std::nullopt,
                   {"buffer de 1323 frames recusado (o driver recusou o buffer de 1323 frames); "
                    "usando o padrao do driver"}}),
    [](const auto& i) { return std::string{i.param.name}; });

// The converting host is installed by hand for the whole process, without ScopedVirtualHost, so
// the test has to remove it itself at the end.
TEST(LayerOpen, ADeviceAt48kOpensThroughTheConversionWithItsOwnBufferAndLatency)
{
    auto spec = audio::testing::device_spec("Placa", "placa", 2, 0, 48000);
    auto made = audio::VirtualHost::create({spec});
    ASSERT_TRUE(made);
    audio::set_process_audio_host(audio::make_converting_host(*made));
    const OutputDevice device{"Placa", "placa", Backend::WasapiShared};
    const StreamPlan plan = plan_for(device);
    EXPECT_EQ(plan.device_rate, 48000U);
    Probe probe;
    auto opened = open_output_device(device, plan, StreamRequest{44100, 30, false}, probe.callback());
    ASSERT_TRUE(std::holds_alternative<OpenOutput>(opened)) << std::get<OpenFailure>(opened).error.message();
    const OpenedDevice& report = std::get<OpenOutput>(opened).report();
    EXPECT_EQ(report.sample_rate, 44100U);
    EXPECT_EQ(report.device_rate, 48000U);
    // 48000 * 30 / 1000 = 1440, counted at the device's rate and not at the engine's, where the
    // same time is 1323 frames.
    EXPECT_EQ(report.buffer_frames, 1440U) << "30 ms in frames of the device";
    EXPECT_NEAR(report.conversion_ms, 1.0, 0.05);
    // The engine's latency figure: the buffer at the engine's rate, plus the conversion.
    EXPECT_EQ(output_latency_frames(report, 44100, 30), 1323U + 44U);
    // With no conversion the figure is the reported buffer itself, 256; with no reported buffer it
    // falls back to the requested 30 ms, 1323 frames. Above, the conversion's 1 ms adds 44 frames.
    EXPECT_EQ(output_latency_frames(OpenedDevice{Backend::Asio, "Placa", 44100, 2, "F32", 256U, {}}, 44100, 30), 256U);
    EXPECT_EQ(output_latency_frames(OpenedDevice{Backend::Asio, "Placa", 44100, 2, "F32", std::nullopt, {}}, 44100, 30),
              1323U);
    // The stream is closed while its host is still installed, since `opened` itself lives until
    // the end of the test.
    std::get<OpenOutput>(opened).close();
    audio::set_process_audio_host(nullptr);
}

TEST(LayerOpen, ALostDeviceIsCountedAndFlagged)
{
    ScopedVirtualHost host({engine_device("Placa", "placa")});
    const OutputDevice device{"Placa", "placa", Backend::WasapiShared};
    Probe probe;
    auto opened = open_output_device(device, plan_for(device), {44100, 10, false}, probe.callback());
    ASSERT_TRUE(std::holds_alternative<OpenOutput>(opened));
    const auto& counters = std::get<OpenOutput>(opened).counters();
    // Waits for running frames first, so that the loss hits a live stream and not one that has yet
    // to start.
    ASSERT_TRUE(wait_until([&] { return counters->frames.load() > 0; }));
    ASSERT_TRUE(host->lose_device("placa"));
    ASSERT_TRUE(wait_until([&] { return counters->lost.load(); }));
    // Read without a wait, so this relies on the error being counted before `lost` is set.
    EXPECT_EQ(counters->errors.load(), 1U);
}

// The refusal is set on Initialize, so the negotiation still succeeds and it is the open that
// fails and moves on to the shared device.
TEST(PlanB, AnExclusiveRefusalFallsBackToTheSharedDeviceOfTheSameName)
{
    ScopedVirtualHost host({engine_device("Placa USB", "usb")});
    ASSERT_TRUE(host->refuse_exclusive("usb", audio::ExclusiveCall::Initialize,
                                       audio::AUDCLNT_E_DEVICE_IN_USE));
    const DeviceList list = list_output_devices();
    const OutputDevice exclusive{"Placa USB", "usb", Backend::WasapiExclusive};
    const StreamRequest request{44100, 30, false};
    auto plan = negotiate_format(exclusive, request);
    ASSERT_TRUE(plan) << plan.error().message();
    Probe probe;
    auto opened = open_with_shared_fallback(list.devices, exclusive, *plan, request, probe.callback());
    ASSERT_TRUE(opened) << opened.error().message();
    EXPECT_EQ(opened->output.report().backend, Backend::WasapiShared);
    const std::string refusal =
        "HRESULT 0x8889000a: dispositivo em uso por outro programa (feche o Reaper e outros programas de "
        "audio, ou libere a placa no JACK ou no PipeWire)";
    EXPECT_EQ(opened->notes,
              (std::vector<std::string>{
                  "ALSA exclusivo falhou em Placa USB (" + refusal + "); tentando o modo compartilhado",
                  "Placa USB tocando em modo compartilhado (mais latencia e sujeito ao mixer do sistema)"}));
    // The callback was made once and passed to the attempt that was refused, so blocks can only be
    // counted if it was handed back and given to the shared stream.
    EXPECT_TRUE(wait_until([&] { return probe.blocks->load() > 2; })) << "the render came back";
}

TEST(PlanB, WithoutASharedTwinTheOpenFails)
{
    auto spec = engine_device("So Exclusivo", "excl");
    // With the exclusive backend alone, the device list has no shared entry of this name to fall
    // back to.
    spec.backends = {Backend::WasapiExclusive};
    ScopedVirtualHost host({spec});
    ASSERT_TRUE(host->refuse_exclusive("excl", audio::ExclusiveCall::Initialize,
                                       audio::AUDCLNT_E_EXCLUSIVE_MODE_NOT_ALLOWED));
    const OutputDevice exclusive{"So Exclusivo", "excl", Backend::WasapiExclusive};
    const StreamRequest request{44100, 30, false};
    auto plan = negotiate_format(exclusive, request);
    ASSERT_TRUE(plan);
    Probe probe;
    auto opened = open_with_shared_fallback(list_output_devices().devices, exclusive, *plan, request,
                                            probe.callback());
    ASSERT_FALSE(opened);
    // The error keeps the note of the first attempt and adds the reason why there was no second,
    // joined by " | ".
    EXPECT_EQ(opened.error().message(),
              "ALSA exclusivo falhou em So Exclusivo (HRESULT 0x8889000e: modo exclusivo nao "
              "permitido (seu usuario precisa estar no grupo 'audio' para abrir a placa direto)); "
              "tentando o modo compartilhado | nao ha dispositivo compartilhado de mesmo nome para o "
              "plano B");
}

TEST(PlanB, ASharedDeviceFailureIsNotRetried)
{
    ScopedVirtualHost host({engine_device("Placa", "placa")});
    const OutputDevice shared{"Placa", "placa", Backend::WasapiShared};
    auto plan = plan_for(shared);
    plan.channels = 4;  // as if the device had changed since the negotiation
    Probe probe;
    auto opened = open_with_shared_fallback(list_output_devices().devices, shared, plan,
                                            {44100, 30, false}, probe.callback());
    ASSERT_FALSE(opened);
    // The message stands alone, without the "tentando o modo compartilhado" note of the tests
    // above, which shows that no second attempt was made.
    EXPECT_EQ(opened.error().message(), "a configuracao de Placa mudou entre a negociacao e a abertura");
}

}  // namespace
}  // namespace tavrilen::engine
