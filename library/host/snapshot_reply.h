// The answer to the command "snapshot": the full record, or its hot form when the page already
// holds the current cold part.
//
// cold_rev is a content digest, not a counter: SipHash-1-3 with both keys 0 over, for each cold
// key in the order library, config, setlist, arrangement, loops, groups, the compact text of the
// key's value as a value tree prints it (keys in byte order, 32-bit floats widened) followed by
// one byte 0xFF; the low 52 bits of the result. The same cold content gives the same cold_rev in
// every request and after a restart; any change of a cold value changes it.
//
//   page sends cold   digest now   answer
//   none              D            snapshot      (cold_rev D)
//   D                 D            snapshot_hot  (15 keys, cold_rev D)
//   E != D            D            snapshot      (cold_rev D)
//   -                 fails        snapshot      (cold_rev 0; only a config root that is not
//                                                 valid UTF-8 makes it fail)
//
// The digest's text is written straight into the hasher's input (SortedTextWriter) without
// building the cold part's tree. ColdRevCache also remembers each cold value of the last digest
// and the hasher state after it; while a value and those before it are unchanged, its part of the
// digest is reused. The library view (the largest by far, and free of floats) is kept as a copy
// and compared; the others are kept as a binary image of what was written for them (every key,
// text, number bit pattern and bracket), so that equal images mean equal JSON text (-0.0 and 0.0
// differ in their bits as in their text). Both give exactly the digest of the
// printed tree (cold_rev_of_value).
//
// The cache also hands out what requesters may keep per revision: every full snapshot of one
// digest carries the same ColdText (cold_text.h), and a hot form equal to the previous one is
// answered with the previous tree itself, so a requester that kept what it made of that tree
// (the phone remote's encoded answer) can use it again.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "library/host/cold_text.h"
#include "library/host/reply.h"
#include "library/host/snapshot.h"
#include "platform/hash.h"
#include "platform/json/value.h"
#include "platform/result.h"

namespace tavrilen::library {

/** The digest of the snapshot's cold part; fails with "path contains invalid UTF-8
    characters" when the configuration root cannot be written.  [any] */
[[nodiscard]] Result<std::uint64_t> cold_rev(const Snapshot& s);

/** The digest of a full snapshot's value tree, computed from its printed cold keys (an absent
    key counts as the empty text).  [any] */
[[nodiscard]] std::uint64_t cold_rev_of_value(const json::Value& full);

/** Remembers the cold values of the last digest (as images) and the hasher state after each,
    the kept text of that digest's cold part and the last hot tree.  */
class ColdRevCache {
public:
    /** cold_rev(s), reusing the parts of the last digest whose values are unchanged.  [host] */
    [[nodiscard]] Result<std::uint64_t> cold_rev(const Snapshot& s);

    /** The kept text for the digest `rev`: the same one while the digest stays, a new (empty) one
        when it changes.  [host] */
    [[nodiscard]] std::shared_ptr<ColdText> cold_text(std::uint64_t rev);

    /** `tree` as a shared tree: the previous one when equal to it.  [host] */
    [[nodiscard]] std::shared_ptr<const json::Value> hot_tree(json::Value tree);

private:
    struct Part {
        bool valid = false;
        std::string image;
        platform::SipHasher13 after{0, 0};
    };
    std::array<Part, kColdKeys.size()> parts_;
    std::optional<SharedLibraryView> library_;  // the value behind parts_[0]
    std::string image_;
    std::string text_;
    std::uint64_t text_rev_ = 0;
    std::shared_ptr<ColdText> cold_text_;
    std::shared_ptr<const json::Value> hot_;
};

/** The reply to "snapshot" for the record the host has just filled and the command's `cold`:
    snapshot_hot when `cold` equals the digest, else the record with cold_rev set.  [host] */
[[nodiscard]] HostReply snapshot_reply(Snapshot s, std::optional<std::uint64_t> cold);

/** The same, with the digest taken through `cache`, which also gives a full record its kept
    cold text and a hot form its shared tree.  [host] */
[[nodiscard]] HostReply snapshot_reply(Snapshot s, std::optional<std::uint64_t> cold, ColdRevCache& cache);

/** The whole record as a value tree (what the phone remote receives as "data").  [any] */
[[nodiscard]] Result<json::Value> snapshot_to_value(const Snapshot& s);

/** The hot form: the record as a value tree without the six cold keys, cold_rev as given.  [any] */
[[nodiscard]] json::Value snapshot_hot_value(const Snapshot& s, std::uint64_t cold_rev);

}  // namespace tavrilen::library
