/*
 * Passes named events to in-process listeners and to one page sink, and hands out the remote's
 * command table. Each of the two classes guards its state with its own mutex and takes what it
 * needs out under the lock, so callbacks run and the table is used with no lock held here.
 */
#include "app/shell/context.h"

namespace tavrilen::app {

void AppEvents::set_page(std::shared_ptr<platform::EventSink> page)
{
    std::lock_guard lock(mutex_);
    page_ = std::move(page);
}

void AppEvents::listen(std::string name, Listener listener)
{
    std::lock_guard lock(mutex_);
    listeners_.emplace_back(std::move(name), std::move(listener));
}

void AppEvents::emit(std::string_view name, std::string_view payload_json)
{
    if (!platform::is_valid_event_name(name)) return;
    std::shared_ptr<platform::EventSink> page;
    std::vector<Listener> matching;
    {
        std::lock_guard lock(mutex_);
        page = page_;
        for (const auto& [n, l] : listeners_) {
            if (n == name) matching.push_back(l);
        }
    }
    // Works on copies outside the lock, so a listener may itself call listen, set_page or emit
    // without a deadlock; a listener added meanwhile hears the next event first.
    for (const Listener& l : matching) l(payload_json);
    if (page) page->emit(name, payload_json);
}

std::shared_ptr<const RemoteCommands> ShellContext::remote() const
{
    std::lock_guard lock(remote_mutex_);
    return remote_;
}

void ShellContext::set_remote(RemoteCommands remote)
{
    std::lock_guard lock(remote_mutex_);
    // Swaps the pointer and leaves the old table alone: a job that still holds the earlier one can
    // finish with it.
    remote_ = std::make_shared<const RemoteCommands>(std::move(remote));
}

}  // namespace tavrilen::app
