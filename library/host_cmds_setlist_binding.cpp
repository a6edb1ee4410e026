/*
 * Keeps a process-wide list that pairs a host state's address and folders with a file. Binding
 * drops the state's old entry and adds the new one under one lock, so a state has at most one; a
 * lookup takes the same lock and returns a copy of the path.
 */
#include "library/host_cmds_setlist_binding.h"

#include <mutex>
#include <utility>
#include <vector>

namespace tavrilen::library {

namespace {

struct Binding {
    const HostState* state;
    std::filesystem::path setlists_dir;
    std::filesystem::path config_path;
    std::filesystem::path file;
};

// Several host states live at once only in tests (one per host thread); the lock keeps them apart.
std::mutex& bindings_lock()
{
    static std::mutex m;
    return m;
}

std::vector<Binding>& bindings()
{
    static std::vector<Binding> b;
    return b;
}

bool same_host(const Binding& b, const HostState& s)
{
    return b.state == &s && b.setlists_dir == s.setlists_dir && b.config_path == s.config_path;
}

// The caller must hold bindings_lock(), since one thread cannot lock a std::mutex twice. Matches
// by address alone, so an entry left under other folders goes too.
void drop_locked(const HostState& s)
{
    auto& all = bindings();
    std::erase_if(all, [&](const Binding& b) { return b.state == &s; });
}

}  // namespace

void bind_setlist_file(const HostState& s, std::filesystem::path file)
{
    std::lock_guard lock(bindings_lock());
    drop_locked(s);
    bindings().push_back({&s, s.setlists_dir, s.config_path, std::move(file)});
}

void unbind_setlist_file(const HostState& s)
{
    std::lock_guard lock(bindings_lock());
    drop_locked(s);
}

std::optional<std::filesystem::path> bound_setlist_file(const HostState& s)
{
    std::lock_guard lock(bindings_lock());
    for (const Binding& b : bindings()) {
        if (same_host(b, s)) return b.file;
    }
    return std::nullopt;
}

}  // namespace tavrilen::library
