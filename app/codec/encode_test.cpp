/*
 * Checks the reply encoders and the neighbouring record writers against exact strings, so key
 * order, number format and escaping are all pinned. A parameterised suite runs a table of replies
 * through the text and tree encoders and then compares the two with each other. Separate tests
 * cover the sorted text written without a tree, the reuse of kept cold text across snapshot
 * revisions, and the rule that an invalid path spoils the whole reply. The last ones cover records
 * that are also written on their own: interface profiles, input devices, waveforms, update
 * progress and lyrics.
 */
#include "app/codec/encode.h"

#include <gtest/gtest.h>

#include <ostream>

#include <limits>
#include <string>

#include "app/codec/lyrics_json.h"
#include "library/host/snapshot_reply.h"
#include "library/host/testing/snapshot_sample.h"
#include "platform/json/parse.h"
#include "platform/json/print.h"

namespace tavrilen::app {
namespace {

using namespace library;

// Folds a failure into the returned string behind "error: ", so a test can compare success and
// failure alike with a single EXPECT_EQ.
std::string text_of(const HostReply& r)
{
    std::string out;
    out.reserve(128);
    auto w = write_reply_json(r, out);
    return w ? out : "error: " + w.error().message();
}

// Same convention as text_of, but for the tree encoder: the tree is printed compactly, which shows
// its keys in sorted order.
std::string tree_text_of(const HostReply& r)
{
    auto v = reply_to_value(r);
    return v ? json::to_compact_text(*v) : "error: " + v.error().message();
}

// One reply with the exact output expected from each encoder. Both strings are written out by
// hand, so a mistake common to the two encoders cannot hide behind their agreement.
struct ReplyCase {
    const char* name;
    HostReply reply;
    const char* text;  // write_reply_json
    const char* tree;  // reply_to_value, printed
    // GoogleTest finds this friend through argument-dependent lookup and prints the case name on
    // failure, instead of dumping the bytes of the struct.
    friend void PrintTo(const ReplyCase& c, std::ostream* os) { *os << c.name; }
};

class ReplyEncoding : public ::testing::TestWithParam<ReplyCase> {};

// Each case is checked three ways: text against its literal, tree against its literal, then the
// parsed text against the tree. The ASSERT lines guard the dereferences that follow them.
TEST_P(ReplyEncoding, TextAndTree)
{
    const auto& c = GetParam();
    EXPECT_EQ(text_of(c.reply), c.text);
    EXPECT_EQ(tree_text_of(c.reply), c.tree);
    // The text is JSON that reads back to the same tree as the tree encoder's.
    auto parsed = json::parse(text_of(c.reply));
    ASSERT_TRUE(parsed.ok());
    auto tree = reply_to_value(c.reply);
    ASSERT_TRUE(tree.ok());
    // The literal 4 is the position of BeatsReply in the variant and must follow any reordering.
    // Parsing "0.8" gives the double 0.8, while the tree holds 0.800000011920929, so the
    // comparison would fail. snapshot_hot also holds 0.8F but is not exempt: its value was widened
    // when the tree was built, so both forms print the long number.
    if (c.reply.index() != 4) {  // beats carries an f32 (0.8): its text is shorter than the tree's
        EXPECT_EQ(json::to_compact_text(*parsed), json::to_compact_text(*tree));
    }
}

// A valid source with non-ASCII text in both paths and in a mark name; the tests for failure
// append a broken path to it.
WaveSource wave_source()
{
    WaveSource s;
    // The literal is split after \xA7 because a hex escape takes as many hex digits as follow, and
    // the letter "a" is one. "Refr\xC3\xA3o" needs no split, since "o" is not a hex digit.
    s.paths = {"/musicas/Gra\xC3\xA7" "a/VS.wav", "/musicas/Gra\xC3\xA7" "a/Baixo.wav"};
    s.segments = {{0, 44100}, {88200, 132300}};
    s.marks = {{0.0, 1, "Intro"}, {1.5, 2, "Refr\xC3\xA3o"}};
    return s;
}

// The keys go in as cold_rev, vs_master, auto_advance, yet are expected as auto_advance, cold_rev,
// vs_master in both forms, which shows that the order comes from the tree and not from insertion.
json::Value hot_tree()
{
    json::Value v;
    json::put_u64_field(v, "cold_rev", 7);
    json::put_f32_field(v, "vs_master", 0.8F);
    json::put_bool_field(v, "auto_advance", true);
    return v;
}

// Cases sharing a kind show the edges: empty lists stay as [], a missing wave source gives
// "data":null, and an infinite bpm or NaN confidence becomes null. The grid's "bars" key appears
// for {5, 10} but is left out when the list is empty. The lambda at the end turns name into the
// test's name, so names must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(EveryKind, ReplyEncoding, ::testing::Values(
    ReplyCase{"ok", ReplyOk{}, R"({"type":"ok"})", R"({"type":"ok"})"},
    ReplyCase{"devices",
              DevicesReply{{{"Main \"A\"\n\xC3\xA3/x", "id1", engine::Backend::Asio},
                            {"Speakers", "", engine::Backend::WasapiExclusive}},
                           {},
                           true},
              "{\"type\":\"devices\",\"data\":{\"devices\":[{\"backend\":\"Asio\",\"name\":\"Main \\\"A\\\"\\n\xC3\xA3/x\","
              "\"id\":\"id1\"},{\"backend\":\"WasapiExclusive\",\"name\":\"Speakers\",\"id\":\"\"}],\"warnings\":[],"
              "\"asio_available\":true}}",
              "{\"data\":{\"asio_available\":true,\"devices\":[{\"backend\":\"Asio\",\"id\":\"id1\",\"name\":\"Main "
              "\\\"A\\\"\\n\xC3\xA3/x\"},{\"backend\":\"WasapiExclusive\",\"id\":\"\",\"name\":\"Speakers\"}],"
              "\"warnings\":[]},\"type\":\"devices\"}"},
    ReplyCase{"devices_empty", DevicesReply{},
              R"({"type":"devices","data":{"devices":[],"warnings":[],"asio_available":false}})",
              R"({"data":{"asio_available":false,"devices":[],"warnings":[]},"type":"devices"})"},
    ReplyCase{"snapshot_hot", SnapshotHot{hot_tree()},
              R"({"type":"snapshot_hot","data":{"auto_advance":true,"cold_rev":7,"vs_master":0.800000011920929}})",
              R"({"data":{"auto_advance":true,"cold_rev":7,"vs_master":0.800000011920929},"type":"snapshot_hot"})"},
    ReplyCase{"beats",
              BeatsReply{BeatGrid{120.0, 4, 0, 44100, {}}, 0.8F, false, 10, {"w"}},
              R"({"type":"beats","data":{"grid":{"bpm":120.0,"beats_per_bar":4,"first_beat":0,"sample_rate":44100},)"
              R"("confidence":0.8,"tempo_changes":false,"beats_found":10,"warnings":["w"]}})",
              R"({"data":{"beats_found":10,"confidence":0.800000011920929,"grid":{"beats_per_bar":4,"bpm":120.0,)"
              R"("first_beat":0,"sample_rate":44100},"tempo_changes":false,"warnings":["w"]},"type":"beats"})"},
    ReplyCase{"beats_nan",
              BeatsReply{BeatGrid{std::numeric_limits<double>::infinity(), 3, 5, 48000, {5, 10}},
                         std::numeric_limits<float>::quiet_NaN(), true, 0, {}},
              R"({"type":"beats","data":{"grid":{"bpm":null,"beats_per_bar":3,"first_beat":5,"sample_rate":48000,)"
              R"("bars":[5,10]},"confidence":null,"tempo_changes":true,"beats_found":0,"warnings":[]}})",
              R"({"data":{"beats_found":0,"confidence":null,"grid":{"bars":[5,10],"beats_per_bar":3,"bpm":null,)"
              R"("first_beat":5,"sample_rate":48000},"tempo_changes":true,"warnings":[]},"type":"beats"})"},
    ReplyCase{"cues",
              CuesReply{44100, {{1, 2, std::nullopt}, {3, 4, 7}}, {{7, 3, 4}}},
              R"({"type":"cues","data":{"sample_rate":44100,"segments":[{"start":1,"end":2,"section":null},)"
              R"({"start":3,"end":4,"section":7}],"suggested":[{"section":7,"start":3,"end":4}]}})",
              R"({"data":{"sample_rate":44100,"segments":[{"end":2,"section":null,"start":1},)"
              R"({"end":4,"section":7,"start":3}],"suggested":[{"end":4,"section":7,"start":3}]},"type":"cues"})"},
    ReplyCase{"done", DoneReply{true}, R"({"type":"done","data":{"changed":true}})",
              R"({"data":{"changed":true},"type":"done"})"},
    ReplyCase{"env",
              EnvReply{{{"power", "Plano de energia", EnvStatus::warn, "Economia", "Use alto desempenho"},
                        {"usb", "USB", EnvStatus::manual, "", ""}},
                       true,
                       "/dados"},
              R"({"type":"env","data":{"items":[{"id":"power","title":"Plano de energia","status":"warn",)"
              R"("detail":"Economia","how":"Use alto desempenho"},{"id":"usb","title":"USB","status":"manual",)"
              R"("detail":"","how":""}],"portable":true,"data_dir":"/dados"}})",
              R"({"data":{"data_dir":"/dados","items":[{"detail":"Economia","how":"Use alto desempenho","id":"power",)"
              R"("status":"warn","title":"Plano de energia"},{"detail":"","how":"","id":"usb","status":"manual",)"
              R"("title":"USB"}],"portable":true},"type":"env"})"},
    ReplyCase{"lyrics_state", LyricsState{},
              R"({"type":"lyrics_state","data":{"musica_id":null,"musica":null,"versao":null,"versao_arranjo":null,)"
              R"("estado":"parado","posicao_s":0.0,"duracao_s":0.0,"secao_atual":null,"proxima_secao":null}})",
              R"({"data":{"duracao_s":0.0,"estado":"parado","musica":null,"musica_id":null,"posicao_s":0.0,)"
              R"("proxima_secao":null,"secao_atual":null,"versao":null,"versao_arranjo":null},"type":"lyrics_state"})"},
    ReplyCase{"lyrics_song", LyricsSong{},
              R"({"type":"lyrics_song","data":{"musica_id":null,"musica":null,"versao":null,"versao_arranjo":null,)"
              R"("tom_cifra":null,"transposicao":0,"andamento":0.0,"tem_letra":false,"sincronizada":false,)"
              R"("arranjo":[],"partes":[]}})",
              R"({"data":{"andamento":0.0,"arranjo":[],"musica":null,"musica_id":null,"partes":[],)"
              R"("sincronizada":false,"tem_letra":false,"tom_cifra":null,"transposicao":0,"versao":null,)"
              R"("versao_arranjo":null},"type":"lyrics_song"})"},
    ReplyCase{"songs", SongsReply{{"A", "Loop: b.wav"}}, R"({"type":"songs","data":{"songs":["A","Loop: b.wav"]}})",
              R"({"data":{"songs":["A","Loop: b.wav"]},"type":"songs"})"},
    ReplyCase{"inputs",
              InputsReply{{{engine::Backend::WasapiShared, "Mic", "m", 2}}, {"ASIO: nao consegui listar: x"}},
              R"({"type":"inputs","data":{"devices":[{"backend":"WasapiShared","name":"Mic","id":"m","channels":2}],)"
              R"("warnings":["ASIO: nao consegui listar: x"]}})",
              R"({"data":{"devices":[{"backend":"WasapiShared","channels":2,"id":"m","name":"Mic"}],)"
              R"("warnings":["ASIO: nao consegui listar: x"]},"type":"inputs"})"},
    ReplyCase{"wave_source_none", WaveSourceReply{}, R"({"type":"wave_source","data":null})",
              R"({"data":null,"type":"wave_source"})"},
    ReplyCase{"wave_source", WaveSourceReply{wave_source()},
              "{\"type\":\"wave_source\",\"data\":{\"paths\":[\"/musicas/Gra\xC3\xA7" "a/VS.wav\",\"/musicas/Gra\xC3\xA7"
              "a/Baixo.wav\"],\"segments\":[[0,44100],[88200,132300]],\"marks\":[{\"at_s\":0.0,\"section\":1,"
              "\"name\":\"Intro\"},{\"at_s\":1.5,\"section\":2,\"name\":\"Refr\xC3\xA3o\"}]}}",
              "{\"data\":{\"marks\":[{\"at_s\":0.0,\"name\":\"Intro\",\"section\":1},{\"at_s\":1.5,\"name\":"
              "\"Refr\xC3\xA3o\",\"section\":2}],\"paths\":[\"/musicas/Gra\xC3\xA7" "a/VS.wav\",\"/musicas/Gra\xC3\xA7"
              "a/Baixo.wav\"],\"segments\":[[0,44100],[88200,132300]]},\"type\":\"wave_source\"}"}),
    [](const auto& i) { return std::string{i.param.name}; });

// The reference is the printed tree from tree_text_of, so no literals are needed and a large
// snapshot can be compared in full.
TEST(ReplyEncoding, TreeTextWithoutTheTreeIsByteForByteThePrintedTree)
{
    // The phone's form of the snapshot written straight as text: full and hot, with the
    // sample's accents, quotes, line breaks and non-finite floats, and the small replies.
    const Snapshot full = library::testing::sample_snapshot(50);
    const HostReply hot = SnapshotHot{snapshot_hot_value(full, 12345)};
    std::vector<HostReply> replies{full, hot, ReplyOk{}, WaveSourceReply{wave_source()}};
    // The four replies run on one thread and so share the thread-local writer of
    // write_reply_tree_text; each later pass also checks that nothing is left over from the one
    // before. The index is printed to tell which reply differed.
    for (const HostReply& r : replies) {
        std::string out;
        ASSERT_TRUE(write_reply_tree_text(r, out).ok());
        EXPECT_EQ(out, tree_text_of(r)) << r.index();
    }
    WaveSource bad = wave_source();
    // \xFF can never occur in UTF-8. The path comes last, after two valid ones, and the failure is
    // found when the envelope has already been started in the thread's own buffer.
    bad.paths.push_back("/musicas/\xFF.wav");
    // A non-empty string tells "left as it was" apart from "cleared".
    std::string kept = "kept";
    EXPECT_FALSE(write_reply_tree_text(WaveSourceReply{bad}, kept).ok());
    EXPECT_EQ(kept, "kept");
}

TEST(ReplyEncoding, KeptColdTextGivesTheBytesOfTheFullEncoding)
{
    // Full snapshots through the host's cache carry their revision's kept cold text: the first
    // reply writes it, later ones splice it, and a changed cold part gets text of its own.
    ColdRevCache cache;
    // Takes the snapshot by value, so dropping the kept text affects only the copy and forces the
    // direct encoding. That gives the reference bytes for the spliced form.
    auto uncached = [](Snapshot s) {
        s.cold_text = {};
        return text_of(s);
    };
    // s lives across the loop, so the edits of steps 2 to 4 add up until step 5 replaces the whole
    // snapshot.
    Snapshot s = library::testing::sample_snapshot(40, 3);
    std::shared_ptr<ColdText> previous;
    // Step 0 fills the cache and step 1 repeats it unchanged. Steps 2, 4 and 5 alter cold values
    // and must get a new text object, while step 3 touches hot values alone and must keep the one
    // from step 2.
    for (int step = 0; step < 6; ++step) {
        switch (step) {
        case 2: s.library.edit().songs[7].name = "Nova \"can\xC3\xA7\xC3\xA3o\"\n"; break;
        case 3: s.meters.clear(); s.transport.position_s = 12.25; break;  // hot only: same revision
        case 4: s.arrangement.reset(); s.groups.clear(); break;
        case 5: s = library::testing::sample_snapshot(0, 9); break;
        default: break;
        }
        const HostReply reply = snapshot_reply(s, std::nullopt, cache);
        const Snapshot& full = std::get<Snapshot>(reply);
        ASSERT_NE(full.cold_text.text, nullptr);
        // Compares pointers, not contents: the same object is expected at steps 1 and 3 only. At
        // step 0 previous is null while the text is not, so they differ as required.
        EXPECT_EQ(full.cold_text.text == previous, step == 1 || step == 3) << "step " << step;
        // Holding the shared_ptr keeps the old text alive until after the next comparison, so a
        // new object cannot happen to reuse its address and look like the same one.
        previous = full.cold_text.text;
        // Encoding twice covers both routes through get: for a new revision the first pass has the
        // text written and the second splices it.
        for (int again = 0; again < 2; ++again) EXPECT_EQ(text_of(full), uncached(full)) << "step " << step;
    }
    // A root that is not UTF-8 still fails the whole reply, kept text or not.
    s.config.root = "/musicas/\xFF";
    const HostReply bad = snapshot_reply(s, std::nullopt, cache);
    // The message is the path error itself, so a failure while preparing the kept text reaches the
    // caller in the same form as one from the direct encoding.
    EXPECT_EQ(text_of(bad), "error: path contains invalid UTF-8 characters");
}

// Pins the first, fourth and last names. A kind inserted before snapshot_hot breaks this test, and
// the same insertion in the variant would also shift the literal 4 used in TextAndTree.
TEST(ReplyEncoding, KindsInDeclaredOrder)
{
    EXPECT_EQ(kReplyKindNames.front(), "ok");
    EXPECT_EQ(kReplyKindNames[3], "snapshot_hot");
    EXPECT_EQ(kReplyKindNames.back(), "wave_source");
}

TEST(ReplyEncoding, InvalidPathFailsTheWholeReply)
{
    WaveSource s = wave_source();
    // Two valid paths come first, so this would catch an encoder that emits the good ones before
    // it meets the bad one.
    s.paths.push_back("/musicas/\xFF.wav");
    const HostReply reply = WaveSourceReply{s};
    std::string out = "kept";
    auto w = write_reply_json(reply, out);
    // Asserted, not expected, because error() is read on the next line and needs a failed result.
    ASSERT_FALSE(w.ok());
    EXPECT_EQ(w.error().message(), "path contains invalid UTF-8 characters");
    EXPECT_EQ(out, "kept");
    // The tree encoder must fail with the same message, although it has no caller's buffer to
    // restore.
    auto v = reply_to_value(reply);
    ASSERT_FALSE(v.ok());
    EXPECT_EQ(v.error().message(), "path contains invalid UTF-8 characters");
}

TEST(RecordWriters, InterfaceProfileAndInputDevice)
{
    // A NaN offset has no JSON number; the key has to stay, with null as its value. The quotes in
    // the name check escaping.
    const engine::InterfaceProfile p{"Focusrite \"2i2\"", engine::Backend::WasapiExclusive, 30,
                                     std::numeric_limits<double>::quiet_NaN()};
    std::string out;
    json::TextWriter w(out);
    write_interface_profile_text(w, p);
    EXPECT_EQ(out, R"({"name":"Focusrite \"2i2\"","backend":"WasapiExclusive","buffer_ms":30,"offset_ms":null})");
    // The value form sorts the keys, moving "backend" ahead of "name", and a whole double keeps
    // its decimal part: 2.0, not 2.
    EXPECT_EQ(json::to_compact_text(write_interface_profile_value({"a", engine::Backend::Asio, 40, 2.0})),
              R"({"backend":"Asio","buffer_ms":40,"name":"a","offset_ms":2.0})");

    const engine::InputDevice d{engine::Backend::Asio, "Mic", "id:1", 2};
    out.clear();
    // A second writer starts the next record afresh, independent of whatever state w holds after
    // finishing the first; out is emptied beforehand so that the comparison sees one record.
    json::TextWriter w2(out);
    write_input_device_text(w2, d);
    EXPECT_EQ(out, R"({"backend":"Asio","name":"Mic","id":"id:1","channels":2})");
    EXPECT_EQ(json::to_compact_text(write_input_device_value(d)),
              R"({"backend":"Asio","channels":2,"id":"id:1","name":"Mic"})");
}

// These answers have no type/data envelope, so the whole string is the payload.
TEST(NeighbouringAnswers, WaveformAndUpdateProgress)
{
    EXPECT_EQ(waveform_json(std::nullopt), "null");
    // The infinite peak turns into null in its own place instead of being dropped, so the bins
    // after it keep their positions: four peaks in, four entries out.
    EXPECT_EQ(waveform_json(Waveform{{0.0F, 0.8F, std::numeric_limits<float>::infinity(), 1.0F},
                                     {{2.25, 3, "Ponte"}}}),
              R"({"peaks":[0.0,0.8,null,1.0],"marks":[{"at_s":2.25,"section":3,"name":"Ponte"}]})");
    // The same function with and without an announced size: the second call must keep "total" and
    // give null.
    EXPECT_EQ(update_progress_json(1024, 4096), R"({"done":1024,"total":4096})");
    EXPECT_EQ(update_progress_json(0, std::nullopt), R"({"done":0,"total":null})");
}

// Builds a section with em_loop false, so a test that needs it true sets the member afterwards.
// The lines are optional and moved into the record.
LyricsSection section(std::uint64_t i, std::uint32_t id, const char* name, const char* kind, double start,
                      double end, std::vector<std::string> lines = {})
{
    return LyricsSection{i, id, name, kind, start, end, false, std::move(lines)};
}

TEST(LyricsRecords, StateCarriesNoLinesSongAlwaysDoes)
{
    LyricsState state;
    state.musica_id = "abc";
    state.musica = "Gra\xC3\xA7" "a";
    state.versao = "00ff00ff00ff00ff";
    state.versao_arranjo = "0123456789abcdef";
    state.estado = "tocando";
    state.posicao_s = 12.345;
    state.duracao_s = 200.0;
    // The section is given a line on purpose: the expected text has no "linhas" key, which shows
    // that the state writer leaves lines out even when there are some. proxima_secao is not set
    // and must come out as null.
    state.secao_atual = section(1, 2, "Refr\xC3\xA3o", "refrao", 10.0, 20.5, {"nao aparece"});
    std::string out;
    write_lyrics_state_json(state, out);
    EXPECT_EQ(out, "{\"musica_id\":\"abc\",\"musica\":\"Gra\xC3\xA7" "a\",\"versao\":\"00ff00ff00ff00ff\","
                   "\"versao_arranjo\":\"0123456789abcdef\",\"estado\":\"tocando\",\"posicao_s\":12.345,"
                   "\"duracao_s\":200.0,\"secao_atual\":{\"indice\":1,\"secao_id\":2,\"nome\":\"Refr\xC3\xA3o\","
                   "\"tipo\":\"refrao\",\"inicio_s\":10.0,\"fim_s\":20.5,\"em_loop\":false},\"proxima_secao\":null}");

    LyricsSong song;
    song.tom_cifra = "G";
    song.transposicao = -3;
    song.andamento = 1.0;
    song.tem_letra = true;
    song.sincronizada = true;
    // The first section has no lines and the second has two; in a song both must carry "linhas",
    // the first as [].
    song.arranjo = {section(0, 9, "", "outro", 0.0, 1.0), section(1, 2, "Refr\xC3\xA3o", "refrao", 1.0, 2.0, {"a", "b"})};
    song.arranjo[0].em_loop = true;
    song.partes = {{"Verso 1", "verso", {"linha"}}};
    out.clear();
    write_lyrics_song_json(song, out);
    EXPECT_EQ(out, "{\"musica_id\":null,\"musica\":null,\"versao\":null,\"versao_arranjo\":null,\"tom_cifra\":\"G\","
                   "\"transposicao\":-3,\"andamento\":1.0,\"tem_letra\":true,\"sincronizada\":true,\"arranjo\":["
                   "{\"indice\":0,\"secao_id\":9,\"nome\":\"\",\"tipo\":\"outro\",\"inicio_s\":0.0,\"fim_s\":1.0,"
                   "\"em_loop\":true,\"linhas\":[]},{\"indice\":1,\"secao_id\":2,\"nome\":\"Refr\xC3\xA3o\","
                   "\"tipo\":\"refrao\",\"inicio_s\":1.0,\"fim_s\":2.0,\"em_loop\":false,\"linhas\":[\"a\",\"b\"]}],"
                   "\"partes\":[{\"nome\":\"Verso 1\",\"tipo\":\"verso\",\"linhas\":[\"linha\"]}]}");

    // The flag alone decides whether lines are written: the same section yields "linhas" with
    // Lines::with and no such key with Lines::without.
    const auto with = lyrics_section_to_value(song.arranjo[1], Lines::with);
    EXPECT_EQ(json::to_compact_text(with),
              "{\"em_loop\":false,\"fim_s\":2.0,\"indice\":1,\"inicio_s\":1.0,\"linhas\":[\"a\",\"b\"],"
              "\"nome\":\"Refr\xC3\xA3o\",\"secao_id\":2,\"tipo\":\"refrao\"}");
    EXPECT_FALSE(lyrics_section_to_value(song.arranjo[1], Lines::without).contains("linhas"));

    // The same record inside a reply is the value of "data", in both encoders.
    const std::string bare = out;
    // Wrapping the text produced earlier by the standalone writer gives the expected reply, so any
    // difference between the two routes shows up without a second long literal.
    EXPECT_EQ(text_of(HostReply{song}), "{\"type\":\"lyrics_song\",\"data\":" + bare + "}");
    auto tree = reply_to_value(HostReply{state});
    ASSERT_TRUE(tree.ok());
    // Repeats the no-lines rule for the tree encoder, where a missing key is checked directly
    // instead of through printed text.
    EXPECT_FALSE((*tree)["data"]["secao_atual"].contains("linhas"));
    EXPECT_EQ((*tree)["data"]["secao_atual"]["nome"], "Refr\xC3\xA3o");
}

}  // namespace
}  // namespace tavrilen::app
