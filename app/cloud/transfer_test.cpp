#include <sys/stat.h>

#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cloud/testing/cloud_fixture.h"
#include "app/cloud/transfer.h"
#include "platform/json/parse.h"

namespace tavrilen::app::cloud {
namespace {

using testing::answer_with;
using testing::LoggedRequest;
using testing::write_text;

/** Keeps the "cloud-progress" payloads; raises the cancel flag at the chosen event.  */
class Recorder final : public platform::EventSink {
public:
    void emit(std::string_view name, std::string_view payload) override
    {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(name, "cloud-progress");
        payloads.emplace_back(payload);
        // Equality raises the flag at one chosen event only. The count is at least 1 here, so a
        // cancel_at of 0 never matches.
        if (cancel != nullptr && payloads.size() == cancel_at) cancel->store(true);
    }
    // Reads the payloads without the lock, so it is meant for after the upload has returned.
    std::vector<std::uint64_t> done() const
    {
        std::vector<std::uint64_t> out;
        for (const auto& p : payloads) out.push_back(json::parse(p)->at("done").get<std::uint64_t>());
        return out;
    }
    std::vector<std::string> payloads;
    std::atomic<bool>* cancel = nullptr;
    std::size_t cancel_at = 0;

private:
    std::mutex mutex_;
};

class TransferTest : public testing::CloudTest {
protected:
    // The sign-in has to come before require_session, whose result is dereferenced unchecked.
    void SetUp() override
    {
        CloudTest::SetUp();
        sign_in();
        app_.events = events_;
        app_.cancel = &cancel_;
        app_.settings.upload_part_bytes = 1000;
        auth_ = *require_session(app_);
    }
    // A source_size left at zero becomes the file's own size, as for a track sent unconverted.
    // Tests that imitate a conversion pass a larger one.
    Result<void> send(std::size_t size, UploadProgress progress = {})
    {
        write_text(dir_.path() / "f.bin", std::string(size, 'x'));
        if (progress.source_size == 0) progress.source_size = size;
        // The local name differs from the cloud name, and both cloud names contain a space, so the
        // paths show which name is used and that it is encoded.
        return upload_song_file(app_, auth_, "Meu Hino", {dir_.path() / "f.bin", "faixa 1.bin"}, progress);
    }
    /** Method and target of each request after the sign-in.  */
    std::vector<std::string> requests() const
    {
        // Sign-in and other requests are left out by keeping only targets under /songs/.
        std::vector<std::string> out;
        for (const LoggedRequest& r : server_->log()) {
            if (r.target.starts_with("/songs/")) out.push_back(r.method + " " + r.target);
        }
        return out;
    }
    std::atomic<bool> cancel_{false};
    std::shared_ptr<Recorder> events_ = std::make_shared<Recorder>();
    CloudAuth auth_;
};

constexpr const char* kFile = "/songs/Meu%20Hino/faixa%201.bin";

TEST(CloudProgress, PayloadKeysInOrder)
{
    // Covers an escaped quote and the largest 64-bit value, which must come out in full digits.
    EXPECT_EQ(cloud_progress_json({"Hino \"1\"", "enviando", 5, 18446744073709551615ULL}),
              R"({"name":"Hino \"1\"","kind":"enviando","done":5,"total":18446744073709551615})");
}

TEST_F(TransferTest, UpToOnePartGoesWholeAndLargerFilesGoInParts)
{
    const std::string f = kFile;
    const struct {
        std::size_t size;
        std::vector<std::string> requests;
    } cases[] = {
        {0, {"PUT " + f}},
        {1000, {"PUT " + f}},
        {1001, {"POST " + f + "?mpu=create", "PUT " + f + "?mpu=up-ID&part=1", "PUT " + f + "?mpu=up-ID&part=2",
                "POST " + f + "?mpu=up-ID&complete"}},
    };
    // Requests of earlier cases stay in the log; this count says how many to drop from the front.
    std::size_t seen = 0;
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        ASSERT_TRUE(send(c.size, {.finished = 7, .total = 9000}).ok());
        auto got = requests();
        got.erase(got.begin(), got.begin() + static_cast<std::ptrdiff_t>(seen));
        seen += got.size();
        for (std::string& r : got) {
            // The id differs between uploads, so the text between "up-" and the next & is
            // replaced: "mpu=up-3&part=1" becomes "mpu=up-ID&part=1". The create request has no id
            // yet and is left alone.
            if (auto at = r.find("mpu=up-"); at != std::string::npos && r.find("create") == std::string::npos)
                r.replace(at + 7, r.find('&', at) - at - 7, "ID");
        }
        EXPECT_EQ(got, c.requests);
        // The 7 bytes finished earlier are included, so the file of 1001 bytes ends at 1008.
        EXPECT_EQ(events_->done().back(), 7 + c.size);
        EXPECT_EQ(events_->payloads.back(), R"({"name":"Meu Hino","kind":"enviando","done":)" +
                                                std::to_string(7 + c.size) + R"(,"total":9000})");
    }
    const auto log = server_->log();
    // Counted from the end: the completion is last, before it parts 2 and 1, then the create
    // request, and fifth the whole PUT of the previous case.
    EXPECT_EQ(log[log.size() - 5].header("content-length"), "1000");
    EXPECT_EQ(log[log.size() - 3].body.size(), 1000u);
    EXPECT_EQ(log[log.size() - 2].body.size(), 1u);
    EXPECT_EQ(json::parse(log.back().body).value(),
              json::parse(R"({"parts":[{"etag":"etag-1","partNumber":1},{"etag":"etag-2","partNumber":2}]})").value());
    // Comparing parsed values ignores key order, so this looks at the raw text: "etag" must follow
    // directly after the second opening brace.
    EXPECT_EQ(log.back().body.find("\"etag\""), log.back().body.find('{', 1) + 1);
}

TEST_F(TransferTest, PartsMoveTheSourceBytesEvenly)
{
    // 2,500 bytes sent for a 5,000-byte source after 10 finished bytes: parts of 1000, 1000, 500.
    ASSERT_TRUE(send(2500, {.finished = 10, .total = 6000, .source_size = 5000}).ok());
    // The first part gives 1000 * 5000 / 2500 = 2000, plus the 10 finished bytes. The last ends at
    // 10 + 5000, though only 2500 bytes were sent.
    EXPECT_EQ(events_->done(), (std::vector<std::uint64_t>{2010, 4010, 5010}));
}

TEST_F(TransferTest, FailuresAbortAnOpenUploadOnce)
{
    const std::string f = kFile;
    // A numeric uploadId is refused. The single POST counted below shows that no abort is sent for
    // an upload without a usable id.
    server_->set_fault("POST " + f, answer_with(200, R"({"uploadId":5})"));
    auto r = send(1500);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), kNoMultipartUpload);
    EXPECT_EQ(server_->count("POST " + f), 1u);
    server_->clear_faults();

    testing::Fault second = answer_with(500);
    // The first part is let through and the second fails, so the abort must follow part 2 directly
    // although 3500 bytes would need four parts.
    second.after = 1;
    server_->set_fault("PUT " + f, second);
    r = send(3500);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), "a nuvem respondeu 500");
    auto got = requests();
    EXPECT_TRUE(got.back().ends_with("&abort")) << got.back();
    EXPECT_TRUE(got[got.size() - 2].ends_with("&part=2"));
    server_->clear_faults();

    // A part answer of {} keeps its place with a null tag.
    server_->set_fault("PUT " + f, answer_with(200, "{}"));
    // 1200 bytes make two parts, so the completion request is reached and its body can be
    // examined.
    ASSERT_TRUE(send(1200).ok());
    EXPECT_EQ(json::parse(server_->log().back().body)->at("parts")[0].at("etag"), nullptr);
    server_->clear_faults();

    auto missing = upload_song_file(app_, auth_, "Meu Hino", {dir_.path() / "none.bin", "x"}, {});
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message(), "No such file or directory");
    // A FIFO nobody writes is refused before anything is sent, not waited on.
    ASSERT_EQ(::mkfifo((dir_.path() / "fila.bin").c_str(), 0600), 0);
    auto fifo = upload_song_file(app_, auth_, "Meu Hino", {dir_.path() / "fila.bin", "x"}, {});
    ASSERT_FALSE(fifo.ok());
    EXPECT_EQ(fifo.error().message(), "nao e um arquivo comum");
}

TEST_F(TransferTest, CancelStopsBeforeTheNextPartAndAbortsWithAnEncodedId)
{
    // The slash, the ampersand and the space would each damage the query if the id were sent raw.
    server_->set_upload_id_prefix("a/b&c ");
    events_->cancel = &cancel_;
    // The flag goes up during the event for part 2, so the check before part 3 is the one that
    // sees it.
    events_->cancel_at = 2;
    auto r = send(3000);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), kUploadCancelled);
    const auto got = requests();
    // Create, part 1, part 2 and the abort.
    ASSERT_EQ(got.size(), 4u);
    EXPECT_TRUE(got[2].find("?mpu=a%2Fb%26c%20") != std::string::npos && got[2].ends_with("&part=2")) << got[2];
    EXPECT_TRUE(got[3].ends_with("&abort")) << got[3];
    EXPECT_EQ(events_->done().size(), 2u);

    // Raised before a file is opened: nothing goes out.
    r = send(10);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.error().message(), kUploadCancelled);
    // The flag is still raised from the first upload, so the count of four hasn't moved.
    EXPECT_EQ(requests().size(), 4u);
}

}  // namespace
}  // namespace tavrilen::app::cloud
