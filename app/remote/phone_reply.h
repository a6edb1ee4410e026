// What a phone receives for a host reply on POST /api/call: the compact text of the reply's value
// tree (reply_to_value), trimmed when it is a snapshot (trim.h), with what is costly made once
// per revision rather than once per request:
//
//   snapshot_hot   the host hands out the same tree while the hot part stays the same; the
//                  answer made from the last tree is kept and served again for that tree
//   snapshot       the trimmed cold part is written once per cold revision into the record's
//                  kept cold text (library/host/cold_text.h, form phone) and spliced in
//   anything else  written each time
//
// The bytes are always those of phone_reply_text_uncached: the reply's tree, trimmed and printed.
//
// Threads: any number of request threads at once; one lock guards the kept answer, held only
// to look at it or swap it.  [any]
#pragma once

#include <memory>
#include <mutex>
#include <string>

#include "library/host/reply.h"
#include "platform/json/value.h"

namespace tavrilen::app {

class PhoneReplies {
public:
    /** The reply as the phone receives it.  [any] */
    [[nodiscard]] std::shared_ptr<const std::string> text(const library::HostReply& reply) const;

private:
    mutable std::mutex mutex_;
    mutable std::shared_ptr<const json::Value> tree_;  // the hot tree the kept answer was made from
    mutable std::shared_ptr<const std::string> text_;
};

/** The same bytes with nothing kept: the reply's tree, trimmed, printed compact; "null" when the
    reply cannot be turned into a tree.  [any] */
[[nodiscard]] std::string phone_reply_text_uncached(const library::HostReply& reply);

}  // namespace tavrilen::app
