/*
 * Runs the feeders on a thread of their own, controlled through a handle. start_track_reader moves
 * the feeders into the thread and shares a stop flag and a locked error list with it;
 * run_track_reader then passes over them until the flag is set, and the handle joins the thread on
 * stop, on destruction or when it is assigned over.
 */
#include "engine/track_reader.h"

#include <chrono>
#include <system_error>

#include <fmt/format.h>

#include "engine/logging.h"
#include "platform/thread_name.h"

namespace tavrilen::engine {

// The moved-from handle is left with a null shared_ and no joinable thread, so its own stop() does
// nothing.
TrackReaderHandle::TrackReaderHandle(TrackReaderHandle&& other) noexcept
    : shared_(std::move(other.shared_)), thread_(std::move(other.thread_))
{
}

TrackReaderHandle& TrackReaderHandle::operator=(TrackReaderHandle&& other) noexcept
{
    if (this != &other) {
        // The old thread must be joined first: assigning over a joinable std::thread terminates
        // the program.
        stop();
        shared_ = std::move(other.shared_);
        thread_ = std::move(other.thread_);
    }
    return *this;
}

TrackReaderHandle::~TrackReaderHandle() { stop(); }

void TrackReaderHandle::stop()
{
    if (shared_) shared_->stop.store(true, std::memory_order_release);
    if (thread_.joinable()) thread_.join();
}

std::vector<Error> TrackReaderHandle::errors() const
{
    if (!shared_) return {};
    const std::lock_guard lock(shared_->lock);
    return shared_->errors;
}

std::vector<Error> run_track_reader(std::vector<std::unique_ptr<Feeder>>& feeders,
                                    TrackReaderHandle::Shared& shared)
{
    std::vector<Error> errors;
    while (!shared.stop.load(std::memory_order_acquire)) {
        bool progress = false;
        for (auto& feeder : feeders) {
            auto r = feeder->step();
            if (r.ok()) {
                progress = progress || *r;
                continue;
            }
            const std::string text = "leitor: " + r.error().message();
            logger("engine::feeder")->error(text);
            // Errors are kept twice: this list is the return value, while the shared one can be
            // read by errors() during the run.
            errors.push_back(r.error());
            {
                const std::lock_guard lock(shared.lock);
                shared.errors.push_back(r.error());
            }
            feeder->mark_finished();
        }
        if (!progress) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return errors;
}

Result<TrackReaderHandle> start_track_reader(std::vector<std::unique_ptr<Feeder>> feeders)
{
    TrackReaderHandle handle;
    handle.shared_ = std::make_shared<TrackReaderHandle::Shared>();
    try {
        handle.thread_ = std::thread(
            [shared = handle.shared_, owned = std::move(feeders)]() mutable {
                platform::set_current_thread_name(kTrackReaderThreadName);
                (void)run_track_reader(owned, *shared);
                // The feeders are destroyed on this thread, so they are gone by the time the join
                // in stop() returns.
                owned.clear();
            });
    } catch (const std::system_error& e) {
        return Error{e.what()}.wrap(
            fmt::format("nao consegui criar a thread {}", kTrackReaderThreadName));
    }
    return handle;
}

}  // namespace tavrilen::engine
