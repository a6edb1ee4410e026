/*
 * Checks the snapshot's JSON against literal text and the cold digest against one taken from the
 * printed tree. The SnapshotJson tests start from minimal() and set just the fields they look at,
 * while the SnapshotReply tests start from testing::sample_snapshot and look at which form comes
 * back and with which revision. cold_rev_of_value serves as the reference for both the direct
 * digest and the cached one.
 */
#include "library/host/snapshot_reply.h"

#include <gtest/gtest.h>

#include <limits>
#include <random>
#include <string>

#include "library/host/snapshot_json.h"
#include "library/host/testing/snapshot_sample.h"
#include "platform/json/print.h"
#include "platform/json/text_writer.h"

namespace tavrilen::library {
namespace {

// Empties the config's rules so that the expected text can show three empty lists, whatever rules
// a fresh config carries.
Snapshot minimal()
{
    Snapshot s;
    s.config.rules = {};
    return s;
}

// A failed write comes back as text starting with "error: ", so it shows up in the comparison
// itself; the unwritable root test relies on that.
std::string text_of(const Snapshot& s)
{
    std::string out;
    json::TextWriter w(out);
    auto r = write_snapshot(w, s);
    return r ? out : "error: " + r.error().message();
}

// A tree lists its keys in byte order, so the expected lists are alphabetical even though the text
// form follows declaration order.
std::vector<std::string> keys_of(const json::Value& v)
{
    std::vector<std::string> keys;
    for (const auto& [k, _] : v.items()) keys.push_back(k);
    return keys;
}

// The full record carries the revision in a field and the hot form only as a key of its tree. A
// reply of another kind makes std::get throw, which fails the test.
std::uint64_t rev_of(const HostReply& r)
{
    if (const auto* full = std::get_if<Snapshot>(&r)) return full->cold_rev;
    return std::get<SnapshotHot>(r).value().at("cold_rev").get<std::uint64_t>();
}

TEST(SnapshotJson, FullFormInDeclarationOrderWithNullsNeverLeftOut)
{
    // The whole text is compared, not pieces, so a field that moves, disappears or is dropped for
    // being null breaks it. Integers and floats also print differently: cold_rev is 0 while
    // position_s is 0.0.
    EXPECT_EQ(text_of(minimal()),
              R"({"cold_rev":0,"groups":[],"engine":{"running":false,"streams":[],"warnings":[],"health":null,)"
              R"("error":null},"transport":{"state":"stopped","position_s":0.0,"duration_s":0.0,"finished":false},)"
              R"("library":{"root":null,"songs":[],"warnings":[],"empty_folders":[],"error":null},)"
              R"("setlist":{"name":"","rows":[],"current":null,"next_preloaded":false,"saved":[]},"song_name":null,)"
              R"("tracks":[],"meters":[],"vs_master":1.0,"language":"Pt","auto_advance":false,"locked":false,)"
              R"("config":{"version":1,"root":null,"rules":{"click":[],"guide_pt":[],"guide_en":[]},"language":"Pt",)"
              R"("engine":null,"record":{"input":null,"channels":[],"offset_ms":0.0}},"arrangement":null,)"
              R"("stems":null,"transpose_job":null,"chart_job":null,"loops":{"dir":null,"items":[],"playing":null},)"
              R"("record":{"device":null,"channels":[],"status":null,"offset_ms":0.0,"error":null},"messages":[]})");
}

// Fills one example of each view and checks it in the text, then checks the key order and the
// widened floats in the tree.
TEST(SnapshotJson, ViewsInBothShapes)
{
    Snapshot s = minimal();
    s.vs_master = 0.8F;
    // The two streams cover both sides of the optional fields. This one leaves out the last two
    // members and has no buffer size, so it must print null for buffer_frames, 44100 for
    // device_rate and 0.0 for conversion_ms; the next one sets all three.
    s.engine.streams.push_back({engine::Backend::Asio, "Main", 44100, 2, "F32", std::nullopt, {}});
    s.engine.streams.push_back({engine::Backend::Asio, "JACK (default)", 44100, 2, "F32", 128U, {}, 48000, 1.0});
    s.engine.health = engine::EngineStatus{{}, 3, std::nullopt, std::nullopt, true};
    // A role with a language prints as an object, {"Guide":"En"}, and one without as the plain
    // string "Vs". The NaN peak must come out as null, since JSON has no such number.
    s.tracks.push_back({4, "Guia.wav", TrackRole::guide(Lang::En), TrackRole::vs(), true, 2, 0.1F, -1.0F, false, true,
                        std::numeric_limits<float>::quiet_NaN(), true});
    // Infinity has no JSON form either and must print as null, while the finite -120.0 beside it
    // stays a number.
    s.meters.push_back({"Main", {-120.0F, std::numeric_limits<float>::infinity()}});
    s.record.status = engine::RecorderStatus{{-6.0F}, true, false, true, 2.5, std::nullopt, 1, false, 5.0};
    s.transpose_job = JobProgress{"preparacao-do-tom", "Renderizando", 50.0F};
    s.setlist.rows.push_back({"A", true, false, std::nullopt, -2, std::numeric_limits<double>::quiet_NaN(),
                              std::nullopt, false, false, 1});
    s.arrangement = ArrangementView{};
    s.arrangement->map.grid = BeatGrid{120.0, 4, 0, 44100, {}};

    const std::string text = text_of(s);
    // Each piece is searched for on its own, so a failure names the view that broke. The JACK
    // piece needs the j delimiter because its text contains a closing parenthesis followed by a
    // quote, which would end a plain raw string.
    for (const char* piece : {
             R"("vs_master":0.8,)",
             R"("streams":[{"backend":"Asio","device":"Main","sample_rate":44100,"channels":2,"format":"F32",)"
             R"("buffer_frames":null,"notes":[],"device_rate":44100,"conversion_ms":0.0},)"
             R"j({"backend":"Asio","device":"JACK (default)","sample_rate":44100,"channels":2,"format":"F32",)j"
             R"("buffer_frames":128,"notes":[],"device_rate":48000,"conversion_ms":1.0}])",
             R"("health":{"devices":[],"track_underruns":3,"slave_correction_ppm":null,"slave_underruns":null,)"
             R"("any_lost":true})",
             R"("tracks":[{"index":4,"file":"Guia.wav","kind":{"Guide":"En"},"detected":"Vs","ambiguous":true,)"
             R"("channels":2,"volume":0.1,"pan":-1.0,"mute":false,"solo":true,"peak_db":null,"muted_by_language":true}])",
             R"("meters":[{"name":"Main","channels_db":[-120.0,null]}])",
             R"("status":{"peaks_db":[-6.0],"armed":true,"capturing":false,"has_take":true,"take_s":2.5,)"
             R"("take_start_s":null,"dropped":1,"lost":false,"latency_ms":5.0})",
             R"("transpose_job":{"name":"preparacao-do-tom","stage":"Renderizando","percent":50.0})",
             R"("rows":[{"name":"A","missing":true,"own_arrangement":false,"count_in":null,"transpose":-2,)"
             R"("speed":null,"bpm":null,"is_loop":false,"transpose_pending":false,"click_sub":1}])",
             R"("arrangement":{"map":{"grid":{"bpm":120.0,"beats_per_bar":4,"first_beat":0,"sample_rate":44100},)",
             R"("status":null,"has_click":false,"has_guide_pt":false,"has_guide_en":false,"has_chart":false,)"
             R"("sample_rate":44100,"file_frames":0,"listening":false,"listen_stage":null,"setlist":null,"lyrics":[]})",
         }) {
        EXPECT_NE(text.find(piece), std::string::npos) << piece << "\nin " << text;
    }

    auto tree = snapshot_to_value(s);
    ASSERT_TRUE(tree.ok());
    EXPECT_EQ(keys_of(*tree),
              (std::vector<std::string>{"arrangement", "auto_advance", "chart_job", "cold_rev", "config", "engine",
                                        "groups", "language", "library", "locked", "loops", "messages", "meters",
                                        "record", "setlist", "song_name", "stems", "tracks", "transport",
                                        "transpose_job", "vs_master"}));
    EXPECT_EQ(keys_of((*tree)["engine"]), (std::vector<std::string>{"error", "health", "running", "streams", "warnings"}));
    // The text prints a float in its shortest form, 0.8, but the tree holds it widened to a
    // double, which shows the digits the float really has. The digest uses the tree's form.
    EXPECT_EQ(json::to_compact_text((*tree)["vs_master"]), "0.800000011920929");
    EXPECT_EQ(json::to_compact_text((*tree)["tracks"][0]["volume"]), "0.10000000149011612");
}

// One search spans the whole config object up to its closing brace, so fields not set here, such
// as preroll_ms, must be present with their defaults as well.
TEST(SnapshotJson, ConfigIsTheFileRecordCompact)
{
    Snapshot s = minimal();
    // The two bytes C3 BA are one UTF-8 letter and must reach the text unescaped. The expected
    // string is split around them because a raw literal does not process escapes.
    s.config.root = std::filesystem::path("/m\xC3\xBAsicas");
    engine::EngineSettings e;
    e.master = {"Main", engine::Backend::Asio, 30, 0.0};
    // A gain that no float holds exactly: -3.1 in the text, -3.0999999046325684 once widened in
    // the tree.
    e.routing.routes = {{engine::RouteSource::Guide, 0, 1, -3.1F}};
    s.config.engine = e;
    s.config.record.input = engine::InputDevice{engine::Backend::Asio, "Mic", "m", 2};
    const std::string text = text_of(s);
    EXPECT_NE(text.find(R"("config":{"version":1,"root":"/m)" "\xC3\xBA" R"(sicas","rules":{"click":[],"guide_pt":[],)"
                        R"("guide_en":[]},"language":"Pt","engine":{"version":1,"mode":"Monitor","master":{"name":"Main",)"
                        R"("backend":"Asio","buffer_ms":30,"offset_ms":0.0},"slave":null,"routing":{"routes":[{"source":)"
                        R"("Guide","device":0,"channel":1,"gain_db":-3.1}]},"vs_fold":"Sum","sample_rate":44100,)"
                        R"("preroll_ms":300.0,"fade_ms":20.0,"force_full_volume":true},"record":{"input":{"backend":)"
                        R"("Asio","name":"Mic","id":"m","channels":2},"channels":[],"offset_ms":0.0}})"),
              std::string::npos)
        << text;
    auto tree = snapshot_to_value(s);
    ASSERT_TRUE(tree.ok());
    EXPECT_EQ(json::to_compact_text((*tree)["config"]["engine"]["routing"]["routes"][0]["gain_db"]),
              "-3.0999999046325684");
}

TEST(SnapshotReply, HotWhileNothingColdChanges)
{
    const Snapshot base = testing::sample_snapshot(20);

    const HostReply first = snapshot_reply(base, std::nullopt);
    ASSERT_TRUE(std::holds_alternative<Snapshot>(first));
    const std::uint64_t rev = rev_of(first);
    // The digest is masked to 52 bits, so it must stay below this bound.
    EXPECT_LT(rev, std::uint64_t{1} << 52);
    // 0 is the revision given when the digest fails, so the sample must not produce it.
    EXPECT_NE(rev, 0U);
    // The digest is that of the printed tree, computed the plain way.
    auto tree = snapshot_to_value(base);
    ASSERT_TRUE(tree.ok());
    EXPECT_EQ(rev, cold_rev_of_value(*tree));

    const HostReply hot = snapshot_reply(base, rev);
    ASSERT_TRUE(std::holds_alternative<SnapshotHot>(hot));
    const json::Value& v = std::get<SnapshotHot>(hot).value();
    // The 21 keys of the full form less the six cold ones leave these 15.
    EXPECT_EQ(keys_of(v), (std::vector<std::string>{"auto_advance", "chart_job", "cold_rev", "engine", "language",
                                                    "locked", "messages", "meters", "record", "song_name", "stems",
                                                    "tracks", "transport", "transpose_job", "vs_master"}));
    EXPECT_EQ(v.at("cold_rev"), rev);
    // The hot form is the full tree without the cold keys.
    json::Value expected = *tree;
    for (auto key : kColdKeys) expected.erase(std::string(key));
    // snapshot_reply stamped its own copy, not `base`, so the tree made from `base` lacks this
    // revision and needs it before the comparison.
    expected["cold_rev"] = rev;
    EXPECT_EQ(json::to_compact_text(v), json::to_compact_text(expected));

    // Flipping the lowest bit gives a revision that is sure to differ and still lies in range. The
    // reply must carry the current revision, not the one sent.
    const HostReply stale = snapshot_reply(base, rev ^ 1);
    ASSERT_TRUE(std::holds_alternative<Snapshot>(stale));
    EXPECT_EQ(rev_of(stale), rev);

    // Hot data may change without touching the digest.
    Snapshot hot_change = base;
    // These edits touch only keys outside kColdKeys, so the revision taken before them must still
    // match and bring the hot form.
    hot_change.tracks[2].volume = 0.3F;
    hot_change.tracks[3].mute = true;
    hot_change.vs_master = 0.5F;
    hot_change.meters[0].channels_db[1] = -1.0F;
    hot_change.transport.position_s += 1.0;
    hot_change.messages.push_back("nova");
    EXPECT_TRUE(std::holds_alternative<SnapshotHot>(snapshot_reply(hot_change, rev)));

    // Each cold value changes it.
    auto changed = [&](auto edit) {
        Snapshot s = base;
        edit(s);
        const HostReply r = snapshot_reply(s, rev);
        return std::holds_alternative<Snapshot>(r) && rev_of(r) != rev;
    };
    EXPECT_TRUE(changed([](Snapshot& s) { s.groups[0].volume = 0.7F; }));
    EXPECT_TRUE(changed([](Snapshot& s) { s.library.edit().songs[5].has_click = !s.library->songs[5].has_click; }));
    // Only the order changes here, which must count because the rows are hashed as one printed
    // list.
    EXPECT_TRUE(changed([](Snapshot& s) { std::swap(s.setlist.rows[0], s.setlist.rows[1]); }));
    EXPECT_TRUE(changed([](Snapshot& s) { s.config.language = Lang::En; }));
    EXPECT_TRUE(changed([](Snapshot& s) { s.config.engine->routing.routes[1].gain_db = -3.0F; }));
    EXPECT_TRUE(changed([](Snapshot& s) { s.arrangement->status->file_frame += 1; }));
    EXPECT_TRUE(changed([](Snapshot& s) { s.arrangement.reset(); }));
    EXPECT_TRUE(changed([](Snapshot& s) { s.loops.items.pop_back(); }));
}

TEST(SnapshotReply, UnwritableRootGivesTheFullFormWithRevisionZero)
{
    Snapshot s = testing::sample_snapshot(3);
    // The byte FF can appear in no valid UTF-8 text, so writing this path fails.
    s.config.root = std::filesystem::path("/m\xFFsicas");
    EXPECT_FALSE(cold_rev(s).ok());
    // A requester may send back the 0 it was given after an earlier failure. That must not count
    // as a match, or it would get the hot form with no valid cold part to go with it.
    for (std::optional<std::uint64_t> cold : {std::optional<std::uint64_t>{}, std::optional<std::uint64_t>{0}}) {
        const HostReply r = snapshot_reply(s, cold);
        ASSERT_TRUE(std::holds_alternative<Snapshot>(r));
        EXPECT_EQ(rev_of(r), 0U);
    }
    EXPECT_EQ(text_of(s), "error: path contains invalid UTF-8 characters");
}

// The fast digest (sorted text straight into the hasher, the library part reused) against the
// plain one (the printed tree), over many random states and edits.
TEST(SnapshotReply, FastDigestMatchesThePrintedTree)
{
    // The fixed seed gives the same edits on every run, so a failing step number can be
    // reproduced.
    std::mt19937 rng(99);
    // One cache lives through all the steps, so each digest starts from what the previous state
    // left in it. A new cache per step would never reuse a part.
    ColdRevCache cache;
    Snapshot s = testing::sample_snapshot(30, 5);
    for (int step = 0; step < 200; ++step) {
        switch (rng() % 8) {
        case 0: s.library.edit().songs[rng() % s.library->songs.size()].name += "\xC3\xA9"; break;
        case 1: s.library.edit().songs.push_back({"Nova " + std::to_string(step), 3, true, false, false, {"w"}}); break;
        // Dividing by 3 mostly gives fractions without a short decimal form, which tests that both
        // ways print the same digits.
        case 2: s.setlist.rows[rng() % s.setlist.rows.size()].bpm = static_cast<double>(rng() % 200) / 3.0; break;
        // The quote in the name must be escaped alike by both writers, and a float divided by 7
        // tests the widening.
        case 3: s.groups.push_back({"G\"" + std::to_string(step), {}, static_cast<float>(rng() % 100) / 7.0F, true}); break;
        case 4: s.arrangement->map.sections[rng() % 12].name = "Se\xC3\xA7\xC3\xA3o\n" + std::to_string(step); break;
        // Once the slave is gone, a repeat changes nothing, so the cache can then reuse every
        // part.
        case 5: s.config.engine->slave.reset(); break;
        // The NaN prints as null in the reference, and its image must stay usable on later steps.
        case 6: s.loops.items[rng() % s.loops.items.size()].bpm = std::numeric_limits<double>::quiet_NaN(); break;
        // Replaces the whole state, so the cache also meets a record unrelated to the last one.
        default: s = testing::sample_snapshot(rng() % 40, static_cast<std::uint32_t>(step)); break;
        }
        auto tree = snapshot_to_value(s);
        ASSERT_TRUE(tree.ok());
        const std::uint64_t expected = cold_rev_of_value(*tree);
        auto plain = cold_rev(s);
        auto cached = cache.cold_rev(s);
        ASSERT_TRUE(plain.ok() && cached.ok());
        // Stops at the first mismatch, since the cache carries its state on and later steps would
        // only repeat the failure.
        ASSERT_EQ(*plain, expected) << "step " << step;
        ASSERT_EQ(*cached, expected) << "step " << step;
        // Takes the digest a second time through the same cache with nothing edited, so it runs on
        // the reused states. The hot form comes back only if that digest equals `expected` again.
        const HostReply hot = snapshot_reply(s, expected, cache);
        ASSERT_TRUE(std::holds_alternative<SnapshotHot>(hot));
    }
}

}  // namespace
}  // namespace tavrilen::library
