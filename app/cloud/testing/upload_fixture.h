// Shared pieces of the upload tests: an event sink that keeps "cloud-progress" payloads (and can
// raise the cancel flag at a chosen event), PCM WAV bytes, and the work folders of this process.
#pragma once

#include <unistd.h>

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/cloud/testing/cloud_fixture.h"
#include "platform/json/parse.h"
#include "platform/shell/events.h"

namespace tavrilen::app::cloud::testing {

class ProgressRecorder final : public platform::EventSink {
public:
    void emit(std::string_view name, std::string_view payload) override
    {
        std::lock_guard lock(mutex_);
        EXPECT_EQ(name, "cloud-progress");
        payloads_.emplace_back(payload);
        if (on_event) on_event(payloads_.size());
        if (cancel != nullptr && payloads_.size() == cancel_at) cancel->store(true);
    }
    /** "kind done/total" of each event.  */
    std::vector<std::string> steps() const
    {
        std::lock_guard lock(mutex_);
        std::vector<std::string> out;
        for (const auto& p : payloads_) {
            const json::Value v = *json::parse(p);
            out.push_back(v.at("kind").get<std::string>() + " " + std::to_string(v.at("done").get<std::uint64_t>()) +
                          "/" + std::to_string(v.at("total").get<std::uint64_t>()));
        }
        return out;
    }
    std::vector<std::string> payloads() const
    {
        std::lock_guard lock(mutex_);
        return payloads_;
    }
    void clear()
    {
        std::lock_guard lock(mutex_);
        payloads_.clear();
    }

    std::atomic<bool>* cancel = nullptr;
    std::size_t cancel_at = 0;
    /** Called with the number of events so far, on the upload's thread.  */
    std::function<void(std::size_t)> on_event;

private:
    mutable std::mutex mutex_;
    std::vector<std::string> payloads_;
};

inline void put_le(std::string& s, std::uint32_t v, int bytes)
{
    for (int i = 0; i < bytes; ++i) s.push_back(static_cast<char>(v >> (8 * i)));
}

/** Sample bytes of `frames` 16-bit stereo frames of a deterministic signal.  */
inline std::string pcm_frames(std::size_t frames, std::uint32_t seed = 7)
{
    std::string s;
    std::uint32_t x = seed;
    for (std::size_t i = 0; i < frames * 4; ++i) {
        x = x * 1103515245 + 12345;
        s.push_back(static_cast<char>(x >> 16));
    }
    return s;
}

/** A 16-bit stereo 44,100 Hz PCM WAV holding `data`; `fmt_size` may claim a larger "fmt " body.  */
inline std::string pcm_wav(std::string_view data, std::uint32_t fmt_size = 16)
{
    std::string s = "RIFF";
    put_le(s, static_cast<std::uint32_t>(36 + data.size()), 4);
    s += "WAVEfmt ";
    put_le(s, fmt_size, 4);
    put_le(s, 1, 2), put_le(s, 2, 2), put_le(s, 44100, 4), put_le(s, 44100 * 4, 4), put_le(s, 4, 2), put_le(s, 16, 2);
    s += "data";
    put_le(s, static_cast<std::uint32_t>(data.size()), 4);
    s += data;
    return s;
}

/** The folders "{prefix}-{pid}-*" in the system's temporary folder.  */
inline std::vector<std::filesystem::path> work_folders(std::string_view prefix)
{
    const std::string start = std::string(prefix) + "-" + std::to_string(::getpid()) + "-";
    std::vector<std::filesystem::path> out;
    for (const auto& e : std::filesystem::directory_iterator(std::filesystem::temp_directory_path())) {
        if (e.path().filename().string().starts_with(start)) out.push_back(e.path());
    }
    return out;
}

/** Signed in, with recorded events, the cancel flag and small parts.  */
class UploadTest : public CloudTest {
protected:
    void SetUp() override
    {
        CloudTest::SetUp();
        sign_in();
        app_.events = events_;
        app_.cancel = &cancel_;
        app_.settings.upload_part_bytes = 1000;
    }
    /** Method and target of each request to a song.  */
    std::vector<std::string> song_requests() const
    {
        std::vector<std::string> out;
        for (const LoggedRequest& r : server_->log()) {
            if (r.target.starts_with("/songs/")) out.push_back(r.method + " " + r.target);
        }
        return out;
    }
    /** The body of the last whole-file PUT to `target`.  */
    std::string put_body(const std::string& target) const
    {
        std::string body;
        for (const LoggedRequest& r : server_->log()) {
            if (r.method == "PUT" && r.target == target) body = r.body;
        }
        return body;
    }

    std::atomic<bool> cancel_{false};
    std::shared_ptr<ProgressRecorder> events_ = std::make_shared<ProgressRecorder>();
};

}  // namespace tavrilen::app::cloud::testing
