/*
 * Answers the snapshot request by hashing the cold values and comparing the result with the
 * revision the requester sent. Both snapshot_reply overloads go through reply_with, which takes
 * the digest first and only then builds the hot tree or stamps the full record; they differ in the
 * callables they pass. The cached digest walks kColdKeys in order and resumes from stored hasher
 * states until the first value that differs, then hashes all the rest again.
 */
#include "library/host/snapshot_reply.h"

#include <cstring>
#include <utility>

#include "library/host/snapshot_json.h"
#include "platform/json/field_writers.h"
#include "platform/json/print.h"
#include "platform/json/sorted_text_writer.h"
#include "platform/json/tree_writer.h"

namespace tavrilen::library {
namespace {

// A value below 2^52 fits a double exactly, so a JSON reader that keeps numbers as doubles gets
// the revision back unchanged.
constexpr std::uint64_t kDigestMask = (std::uint64_t{1} << 52) - 1;
// 0xFF occurs in no valid UTF-8 text, so it marks where a value ends: "1" then "23" cannot feed
// the same bytes as "12" then "3".
constexpr std::string_view kEndOfValue = "\xFF";

// Feeds the printed value of cold key `index` and the separator byte.
Result<void> feed_cold_value(platform::SipHasher13& h, const Snapshot& s, std::size_t index, std::string& text)
{
    text.clear();
    json::SortedTextWriter w(text);
    // The hasher is touched only after the whole value was written, so a value that fails halfway
    // adds nothing to it.
    if (auto r = write_cold_value(w, s, index); !r) return r;
    h.write(text);
    h.write(kEndOfValue);
    return ok();
}

// Records every write as bytes: a tag, then lengths and raw bit patterns. Equal images come only
// from equal sequences of writes, hence from equal JSON text (a float's bits tell -0.0 from 0.0).
class ImageWriter : public json::FieldWriters<ImageWriter> {
public:
    explicit ImageWriter(std::string& out) : out_(out) {}

    void begin_object() { out_ += '{'; }
    void end_object() { out_ += '}'; }
    void begin_array() { out_ += '['; }
    void end_array() { out_ += ']'; }
    void key(std::string_view k) { bytes('k', k); }
    void string(std::string_view s) { bytes('s', s); }
    void boolean(bool v) { out_ += v ? 'T' : 'F'; }
    void null() { out_ += 'n'; }
    void u64(std::uint64_t v) { raw('u', v); }
    void i64(std::int64_t v) { raw('i', v); }
    // Compared by bits, a NaN matches itself, which == would deny, so an unchanged value holding
    // one can still be reused.
    void f64(double v) { raw('d', v); }
    void f32(float v) { raw('f', v); }
    void value(const json::Value& tree) { bytes('v', json::to_compact_text(tree)); }


private:
    template <class T>
    void raw(char tag, T v)
    {
        char buf[1 + sizeof(T)];
        buf[0] = tag;
        std::memcpy(buf + 1, &v, sizeof(T));
        out_.append(buf, sizeof buf);
    }
    // The length goes before the text so that neighbours cannot run together: "ab" is the tag,
    // eight bytes holding 2, then the two letters, which differs from "a" followed by "b".
    void bytes(char tag, std::string_view s)
    {
        raw(tag, static_cast<std::uint64_t>(s.size()));
        out_.append(s);
    }

    std::string& out_;
};

// Takes the hasher by value and continues from it; `h` must already cover the keys before
// `first_key`.
Result<std::uint64_t> digest_from(platform::SipHasher13 h, const Snapshot& s, std::size_t first_key,
                                  std::string& text)
{
    for (std::size_t i = first_key; i < kColdKeys.size(); ++i) {
        if (auto r = feed_cold_value(h, s, i, text); !r) return std::move(r).error();
    }
    return h.finish() & kDigestMask;
}

// `hot(tree)` makes the hot form's shared tree, `kept(rev)` the full record's kept cold text.
template <class Digest, class Hot, class Kept>
HostReply reply_with(Snapshot s, std::optional<std::uint64_t> cold, Digest digest, Hot hot, Kept kept)
{
    auto rev = digest(s);
    // Leaves before the comparison below, so a requester that sends 0 still gets the full record.
    if (!rev) {
        s.cold_rev = 0;
        return s;
    }
    if (cold && *cold == *rev) return SnapshotHot{hot(snapshot_hot_value(s, *rev))};
    s.cold_rev = *rev;
    s.cold_text.text = kept(*rev);
    return s;
}

}  // namespace

Result<std::uint64_t> cold_rev(const Snapshot& s)
{
    std::string text;
    return digest_from(platform::SipHasher13(0, 0), s, 0, text);
}

std::uint64_t cold_rev_of_value(const json::Value& full)
{
    platform::SipHasher13 h(0, 0);
    for (std::string_view key : kColdKeys) {
        if (full.is_object()) {
            const auto& members = full.get_ref<const json::Value::object_t&>();
            const auto it = members.find(std::string(key));
            if (it != members.end()) h.write(json::to_compact_text(it->second));
        }
        h.write(kEndOfValue);
    }
    return h.finish() & kDigestMask;
}

// Each part keeps the hasher state after it, which depends on every value before it. If only
// setlist (index 2) changed, library and config are skipped, and arrangement, loops and groups are
// hashed again although their images still match.
Result<std::uint64_t> ColdRevCache::cold_rev(const Snapshot& s)
{
    platform::SipHasher13 h(0, 0);
    bool same_so_far = true;
    // Index 0 is compared through library_ and has no image, so library must stay the first key.
    static_assert(kColdKeys[0] == "library");
    for (std::size_t i = 0; i < kColdKeys.size(); ++i) {
        Part& part = parts_[i];
        Result<void> written;
        bool same = false;
        if (i == 0) {
            same = library_ && *library_ == s.library;  // the host's shared view: no look inside
        } else {
            image_.clear();
            ImageWriter image(image_);
            written = write_cold_value(image, s, i);
            same = written && part.image == image_;
        }
        if (same && same_so_far && part.valid) {
            // The stored state already covers all the earlier keys, so it replaces `h` whole.
            h = part.after;
            continue;
        }
        same_so_far = false;
        if (written) written = feed_cold_value(h, s, i, text_);
        if (!written) {
            // Later parts still hold states built on the earlier values of the previous digest.
            // Were they left valid, a next call could match their images and resume from a state
            // that belongs to another library.
            for (Part& p : parts_) p.valid = false;
            return std::move(written).error();
        }
        if (i == 0) {
            library_ = s.library;
        } else {
            // Swapping keeps the new image and leaves the old buffer to be filled for the next
            // key.
            part.image.swap(image_);
        }
        part.after = h;
        part.valid = true;
    }
    return h.finish() & kDigestMask;
}

std::shared_ptr<ColdText> ColdRevCache::cold_text(std::uint64_t rev)
{
    // text_rev_ starts at 0, so the null test is what makes the first call create a text even for
    // `rev` 0. Holders of the previous text keep it alive themselves.
    if (!cold_text_ || text_rev_ != rev) {
        cold_text_ = std::make_shared<ColdText>();
        text_rev_ = rev;
    }
    return cold_text_;
}

std::shared_ptr<const json::Value> ColdRevCache::hot_tree(json::Value tree)
{
    if (!hot_ || *hot_ != tree) hot_ = std::make_shared<const json::Value>(std::move(tree));
    return hot_;
}

HostReply snapshot_reply(Snapshot s, std::optional<std::uint64_t> cold)
{
    return reply_with(
        std::move(s), cold, [](const Snapshot& snap) { return library::cold_rev(snap); },
        [](json::Value tree) { return std::make_shared<const json::Value>(std::move(tree)); },
        [](std::uint64_t) { return std::shared_ptr<ColdText>(); });
}

HostReply snapshot_reply(Snapshot s, std::optional<std::uint64_t> cold, ColdRevCache& cache)
{
    return reply_with(
        std::move(s), cold, [&cache](const Snapshot& snap) { return cache.cold_rev(snap); },
        [&cache](json::Value tree) { return cache.hot_tree(std::move(tree)); },
        [&cache](std::uint64_t rev) { return cache.cold_text(rev); });
}

Result<json::Value> snapshot_to_value(const Snapshot& s)
{
    json::Value v;
    json::TreeWriter w(v);
    if (auto r = write_snapshot(w, s); !r) return std::move(r).error();
    return v;
}

json::Value snapshot_hot_value(const Snapshot& s, std::uint64_t cold_rev)
{
    json::Value v;
    json::TreeWriter w(v);
    // The hot form holds no path, so writing it cannot fail.
    (void)write_snapshot(w, s, SnapshotForm::hot);
    // The revision comes from the argument because reply_with has not set s.cold_rev when it asks
    // for the hot form.
    json::put_u64_field(v, "cold_rev", cold_rev);
    return v;
}

}  // namespace tavrilen::library
