/*
 * Turns a HostReply into JSON, either as text or as a value tree, and does the same for a few
 * records that travel outside a reply. Each public reply function picks a writer and hands it to
 * write_reply, which opens the envelope and uses std::visit to reach the write_payload overload
 * for the kind held. Overloads that can fail return Result<void>, the others void, and write_reply
 * handles both. A failure may leave a writer in the middle of an object, so undoing partial output
 * is the job of the public functions. The thread-local buffer and writer in write_reply_tree_text
 * are the only state kept between calls.
 */
#include "app/codec/encode.h"

#include <optional>
#include <type_traits>
#include <variant>

#include "app/codec/lyrics_json.h"
#include "library/host/cold_text.h"
#include "library/host/snapshot_json.h"
#include "library/song/app_config_json.h"
#include "library/song/song_map_json.h"
#include "platform/json/sorted_text_writer.h"
#include "platform/json/text_writer.h"
#include "platform/json/tree_writer.h"

namespace tavrilen::app {
namespace {

using namespace library;

// The order of these calls is the key order of the text form, and the tests compare whole strings,
// so moving a line changes the result even though the tree form stays the same.
template <class W>
void write_payload(W& w, const DevicesReply& d)
{
    w.begin_object();
    w.key("devices");
    w.begin_array();
    for (const engine::OutputDevice& dev : d.devices) {
        w.begin_object();
        w.str_field("backend", engine::backend_name(dev.backend));
        w.str_field("name", dev.name);
        w.str_field("id", dev.id);
        w.end_object();
    }
    w.end_array();
    write_str_list_field(w, "warnings", d.warnings);
    w.bool_field("asio_available", d.asio_available);
    w.end_object();
}

template <class W>
void write_payload(W& w, const BeatsReply& b)
{
    w.begin_object();
    w.key("grid");
    write_beat_grid(w, b.grid);
    // The value must reach the writer as a float: 0.8F is printed as 0.8 in the text form, but as
    // 0.800000011920929 once widened for the tree.
    w.f32_field("confidence", b.confidence);
    w.bool_field("tempo_changes", b.tempo_changes);
    w.u64_field("beats_found", b.beats_found);
    write_str_list_field(w, "warnings", b.warnings);
    w.end_object();
}

template <class W>
void write_payload(W& w, const CuesReply& c)
{
    w.begin_object();
    w.u64_field("sample_rate", c.sample_rate);
    w.key("segments");
    w.begin_array();
    for (const CueSegment& s : c.segments) {
        w.begin_object();
        w.u64_field("start", s.start);
        w.u64_field("end", s.end);
        // A segment without a section still carries the key, with null as its value.
        write_opt_u32_field(w, "section", s.section);
        w.end_object();
    }
    w.end_array();
    w.key("suggested");
    w.begin_array();
    for (const CueClip& clip : c.suggested) write_cue_clip(w, clip);
    w.end_array();
    w.end_object();
}

template <class W>
void write_payload(W& w, const DoneReply& d)
{
    w.begin_object();
    w.bool_field("changed", d.changed);
    w.end_object();
}

template <class W>
void write_payload(W& w, const EnvReply& e)
{
    w.begin_object();
    w.key("items");
    w.begin_array();
    for (const EnvItem& i : e.items) {
        w.begin_object();
        w.str_field("id", i.id);
        w.str_field("title", i.title);
        // The enum value is used directly as an index, so kEnvStatusNames has to keep the order of
        // EnvStatus and cover each of its values.
        w.str_field("status", kEnvStatusNames[static_cast<std::size_t>(i.status)]);
        w.str_field("detail", i.detail);
        w.str_field("how", i.how);
        w.end_object();
    }
    w.end_array();
    w.bool_field("portable", e.portable);
    w.str_field("data_dir", e.data_dir);
    w.end_object();
}

template <class W>
void write_payload(W& w, const SongsReply& s)
{
    w.begin_object();
    write_str_list_field(w, "songs", s.songs);
    w.end_object();
}

template <class W>
void write_payload(W& w, const InputsReply& i)
{
    w.begin_object();
    w.key("devices");
    w.begin_array();
    for (const engine::InputDevice& d : i.devices) write_input_device(w, d);
    w.end_array();
    write_str_list_field(w, "warnings", i.warnings);
    w.end_object();
}

// Returns a Result because a file path need not be valid UTF-8, which JSON text requires. A reply
// without a source is a success and writes null.
template <class W>
Result<void> write_payload(W& w, const WaveSourceReply& r)
{
    if (!r.source) {
        w.null();
        return ok();
    }
    const WaveSource& s = *r.source;
    // Every path is checked before anything is written.
    for (const auto& p : s.paths) {
        if (!platform::is_valid_utf8(p.native())) return Error{std::string(kInvalidPathText)};
    }
    w.begin_object();
    w.key("paths");
    w.begin_array();
    for (const auto& p : s.paths) {
        // write_path has its own Result, so it is still passed on here; the arrays and objects
        // opened so far then stay open.
        if (auto written = write_path(w, p); !written) return written;
    }
    w.end_array();
    w.key("segments");
    w.begin_array();
    for (const engine::PlanSegment& seg : s.segments) {
        // A segment is a bare pair such as [0,44100], unlike the keyed objects that CuesReply
        // uses.
        w.begin_array();
        w.u64(seg.start);
        w.u64(seg.end);
        w.end_array();
    }
    w.end_array();
    write_marks_field(w, s.marks);
    w.end_object();
    return ok();
}

template <class W>
Result<void> write_payload(W& w, const Snapshot& s)
{
    return write_snapshot(w, s);
}

/** The six cold values as `host_call` writes them.  */
Result<ColdTexts> host_call_cold_texts(const Snapshot& s)
{
    ColdTexts texts;
    // The index selects the cold value, and each gets its own string and writer, so each text is a
    // complete JSON value that can be spliced in later. One failure drops the whole set.
    for (std::size_t i = 0; i < texts.size(); ++i) {
        json::TextWriter w(texts[i]);
        if (auto r = write_cold_value(w, s, i); !r) return std::move(r).error();
    }
    return texts;
}

// The `host_call` text of a full snapshot: the cold part's kept text when the host gave the
// record one (written by the first reply of its revision), else every value.
Result<void> write_payload(json::TextWriter& w, const Snapshot& s)
{
    // Being a non-template, this overload wins over the template above when the writer is exactly
    // json::TextWriter; the other writers still take the template.
    if (s.cold_text.text) {
        // If no texts come back, control falls through to the direct encoding at the end, which
        // then reports any error itself.
        const auto texts = s.cold_text.text->get(ColdTextForm::text, [&s] { return host_call_cold_texts(s); });
        if (texts) {
            // One allocation for the whole reply: the kept text and room for the hot part.
            std::size_t kept = 0;
            for (const std::string& t : *texts) kept += t.size();
            // Room is what out already holds, plus the kept text, plus 65536 bytes. It is only a
            // capacity hint: a longer hot part makes the string grow again.
            w.out().reserve(w.out().size() + kept + 64 * 1024);
            return write_snapshot_with(w, s, [&texts](json::TextWriter& cw, std::size_t index) {
                // raw copies the text without escaping it, so it has to be finished JSON, stored
                // under the same index that write_snapshot_with asks for.
                cw.raw((*texts)[index]);
                return ok();
            });
        }
    }
    return write_snapshot(w, s);
}

template <class W>
void write_payload(W& w, const SnapshotHot& h)
{
    w.value(h.value());
}

template <class W>
void write_payload(W& w, const LyricsState& s)
{
    write_lyrics_state(w, s);
}

template <class W>
void write_payload(W& w, const LyricsSong& s)
{
    write_lyrics_song(w, s);
}

// {"type": kind, "data": payload}; ok has no "data".
template <class W>
Result<void> write_reply(W& w, const HostReply& reply)
{
    w.begin_object();
    w.str_field("type", reply_kind_name(reply));
    Result<void> written = std::visit(
        [&w](const auto& payload) -> Result<void> {
            using P = std::decay_t<decltype(payload)>;
            if constexpr (std::is_same_v<P, ReplyOk>) {
                return ok();
            } else {
                w.key("data");
                // The overload's return type decides at compile time whether there is a result to
                // pass on. A new payload overload has to be declared above this template, since
                // the argument types belong to other namespaces and lookup would not find a later
                // one.
                if constexpr (std::is_same_v<decltype(write_payload(w, payload)), Result<void>>) {
                    return write_payload(w, payload);
                } else {
                    write_payload(w, payload);
                    return ok();
                }
            }
        },
        reply);
    // Leaves the outer object unclosed on purpose; callers discard the output.
    if (!written) return written;
    w.end_object();
    return ok();
}

}  // namespace

Result<void> write_reply_json(const HostReply& reply, std::string& out)
{
    const std::size_t start = out.size();
    json::TextWriter w(out);
    if (auto r = write_reply(w, reply); !r) {
        // Cuts back to the length noted on entry, so text that was in out before the call
        // survives.
        out.resize(start);
        return r;
    }
    return ok();
}

Result<void> write_reply_tree_text(const HostReply& reply, std::string& out)
{
    // The writer and its buffers stay with the thread: a phone polling the full snapshot reuses
    // their memory instead of asking the system for it (and faulting it in) on every reply.
    thread_local std::string text;
    // The writer is constructed over text, so text must be declared first: thread-locals are
    // destroyed in reverse order, and the writer goes before its buffer.
    thread_local std::optional<json::SortedTextWriter> writer;
    // clear keeps the capacity, and also removes what a failed call left behind.
    text.clear();
    if (!writer) writer.emplace(text);
    if (auto r = write_reply(*writer, reply); !r) {
        writer.reset();  // left inside an unfinished value
        return r;
    }
    // out is touched only after success, so no rollback is needed here.
    out.append(text);
    return ok();
}

Result<json::Value> reply_to_value(const HostReply& reply)
{
    json::Value v;
    json::TreeWriter w(v);
    // On failure the half-built tree is a local and is dropped with the return.
    if (auto r = write_reply(w, reply); !r) return std::move(r).error();
    return v;
}

void write_interface_profile_text(json::TextWriter& w, const engine::InterfaceProfile& p)
{
    write_interface_profile(w, p);
}

json::Value write_interface_profile_value(const engine::InterfaceProfile& p)
{
    json::Value v;
    json::TreeWriter w(v);
    write_interface_profile(w, p);
    return v;
}

void write_input_device_text(json::TextWriter& w, const engine::InputDevice& d) { write_input_device(w, d); }

json::Value write_input_device_value(const engine::InputDevice& d)
{
    json::Value v;
    json::TreeWriter w(v);
    write_input_device(w, d);
    return v;
}

std::string waveform_json(const std::optional<Waveform>& waveform)
{
    std::string out;
    out.reserve(128);
    json::TextWriter w(out);
    if (!waveform) {
        w.null();
        return out;
    }
    w.begin_object();
    write_f32_list_field(w, "peaks", waveform->peaks);
    write_marks_field(w, waveform->marks);
    w.end_object();
    return out;
}

std::string update_progress_json(std::uint64_t done, std::optional<std::uint64_t> total)
{
    std::string out;
    json::TextWriter w(out);
    w.begin_object();
    w.u64_field("done", done);
    // An unknown size is written as null, not left out.
    write_opt_u64_field(w, "total", total);
    w.end_object();
    return out;
}

}  // namespace tavrilen::app
