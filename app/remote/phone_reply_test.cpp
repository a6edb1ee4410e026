// The phone's snapshot answers made once per revision give the bytes of the trimmed tree.
#include "app/remote/phone_reply.h"

#include <gtest/gtest.h>

#include <memory>
#include <optional>
#include <string>

#include "library/host/snapshot_reply.h"
#include "library/host/testing/snapshot_sample.h"

namespace tavrilen::app {
namespace {

using namespace library;

TEST(PhoneReplies, KeptAnswersAreTheBytesOfTheTrimmedTree)
{
    // Through the host's cache, as the host answers: full snapshots carry their revision's kept
    // cold text, hot ones a tree handed out again while unchanged.
    ColdRevCache cache;
    const PhoneReplies replies;
    Snapshot s = library::testing::sample_snapshot(40, 3);
    std::shared_ptr<const std::string> last_hot;
    for (int step = 0; step < 7; ++step) {
        switch (step) {
        case 2: s.library.edit().songs[7].name = "Nova \"can\xC3\xA7\xC3\xA3o\"\n"; break;
        case 3: s.arrangement->lyrics.clear(); s.arrangement->map.sections[0].name = "Intro 2"; break;
        case 4: s.transport.position_s = 12.25; break;  // hot only
        case 5: s.arrangement.reset(); s.groups.clear(); break;
        case 6: s = library::testing::sample_snapshot(0, 9); break;
        default: break;
        }
        const HostReply full = snapshot_reply(s, std::nullopt, cache);
        const std::uint64_t rev = std::get<Snapshot>(full).cold_rev;
        const HostReply hot = snapshot_reply(s, rev, cache);
        const HostReply hot_again = snapshot_reply(s, rev, cache);
        for (const HostReply* r : {&full, &hot, &full}) {
            EXPECT_EQ(*replies.text(*r), phone_reply_text_uncached(*r)) << "step " << step << " kind " << r->index();
        }
        // An unchanged hot part is answered with the very answer kept for it.
        const auto kept = replies.text(hot_again);
        EXPECT_EQ(kept, replies.text(hot)) << "step " << step;
        EXPECT_EQ(kept == last_hot, step == 1) << "step " << step << ": a new hot part is answered anew";
        last_hot = kept;
    }
    const std::string trimmed = phone_reply_text_uncached(snapshot_reply(s, std::nullopt, cache));
    EXPECT_NE(trimmed.find(R"("meters":[])"), std::string::npos) << "the answers compared are the trimmed ones";
    EXPECT_EQ(*replies.text(HostReply{ReplyOk{}}), R"({"type":"ok"})");
}

}  // namespace
}  // namespace tavrilen::app
