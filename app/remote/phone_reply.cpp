/*
 * Turns a host reply into the text a phone receives, redoing as little work as it can. A hot
 * snapshot is answered from the kept text when its tree is the one last seen. A full snapshot that
 * carries a cold text store has its hot part written afresh and the stored cold texts inserted as
 * they are. Everything else, and a full snapshot whose cold texts could not be made, goes through
 * the plain route: build the tree, trim it, print it.
 */
#include "app/remote/phone_reply.h"

#include <string_view>
#include <utility>
#include <variant>

#include "app/codec/encode.h"
#include "app/remote/trim.h"
#include "library/host/cold_text.h"
#include "library/host/snapshot_json.h"
#include "library/host/snapshot_reply.h"
#include "platform/json/print.h"
#include "platform/json/sorted_text_writer.h"
#include "platform/json/tree_writer.h"

namespace tavrilen::app {

namespace {

using library::ColdTexts;
using library::kColdKeys;

/** A snapshot reply's tree with the given payload, as reply_to_value builds it.  */
json::Value snapshot_reply_tree(json::Value data)
{
    json::Value reply = json::Value::object();
    reply["type"] = "snapshot";
    reply["data"] = std::move(data);
    return reply;
}

/** The six cold values as the phone receives them: their trees, trimmed, printed.  */
Result<ColdTexts> phone_cold_texts(const library::Snapshot& s)
{
    json::Value data = json::Value::object();
    for (std::size_t i = 0; i < kColdKeys.size(); ++i) {
        json::Value value;
        json::TreeWriter w(value);
        // The first value that fails ends the whole set, so a partly filled ColdTexts is never
        // returned.
        if (auto r = library::write_cold_value(w, s, i); !r) return std::move(r).error();
        data[std::string(kColdKeys[i])] = std::move(value);
    }
    // The trimming of a cold key looks at that key's value alone.
    json::Value reply = snapshot_reply_tree(std::move(data));
    trim_snapshot_reply(reply);
    const json::Value& trimmed = reply["data"];
    ColdTexts texts;
    for (std::size_t i = 0; i < kColdKeys.size(); ++i) texts[i] = json::to_compact_text(trimmed.at(std::string(kColdKeys[i])));
    return texts;
}

/** A full snapshot's answer: its hot keys trimmed and written, the cold ones spliced.  */
std::string full_snapshot_text(const library::Snapshot& s, const ColdTexts& cold)
{
    json::Value reply = snapshot_reply_tree(library::snapshot_hot_value(s, s.cold_rev));
    trim_snapshot_reply(reply);
    const json::Value& hot = reply["data"];
    std::string out;
    json::SortedTextWriter w(out);
    w.begin_object();
    w.key("data");
    w.begin_object();
    for (auto it = hot.begin(); it != hot.end(); ++it) {
        w.key(it.key());
        w.value(*it);
    }
    // The cold keys follow all the hot ones here, so this loop does not itself put the keys in
    // order. Each text is already printed JSON, hence raw rather than value, which would treat it
    // as a value still to be written.
    for (std::size_t i = 0; i < kColdKeys.size(); ++i) {
        w.key(kColdKeys[i]);
        w.raw(cold[i]);
    }
    w.end_object();
    w.str_field("type", "snapshot");
    w.end_object();
    return out;
}

}  // namespace

std::string phone_reply_text_uncached(const library::HostReply& reply)
{
    auto value = reply_to_value(reply);
    json::Value tree = value ? std::move(*value) : json::Value(nullptr);
    trim_snapshot_reply(tree);
    return json::to_compact_text(tree);
}

std::shared_ptr<const std::string> PhoneReplies::text(const library::HostReply& reply) const
{
    if (const auto* hot = std::get_if<library::SnapshotHot>(&reply)) {
        {
            std::lock_guard lock(mutex_);
            // Comparing pointers is enough: tree_ shares ownership, so a new tree cannot turn up
            // at the address of the kept one.
            if (tree_ == hot->tree) return text_;
        }
        // Made with the lock released, so threads that miss together may each build the text; the
        // last to finish is kept, and each returns its own.
        auto made = std::make_shared<const std::string>(phone_reply_text_uncached(reply));
        std::lock_guard lock(mutex_);
        // Tree and text change under one lock, or a reader could get the text of another tree.
        tree_ = hot->tree;
        text_ = made;
        return made;
    }
    if (const auto* full = std::get_if<library::Snapshot>(&reply); full != nullptr && full->cold_text.text) {
        const auto cold = full->cold_text.text->get(library::ColdTextForm::phone, [full] { return phone_cold_texts(*full); });
        if (cold) return std::make_shared<const std::string>(full_snapshot_text(*full, *cold));
    }
    return std::make_shared<const std::string>(phone_reply_text_uncached(reply));
}

}  // namespace tavrilen::app
