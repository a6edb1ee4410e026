// The stand-in cloud service in a child process for the cloud benchmarks, so that the memory
// figures are the measured side's alone. The child serves until the release pipe is closed.
#pragma once

#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <functional>
#include <string>

#include "app/cloud/request.h"
#include "app/cloud/testing/standin_server.h"

namespace tavrilen::bench {

struct CloudService {
    pid_t pid = -1;
    int release_fd = -1;
    app::cloud::CloudAuth auth;  // the service's address and a signed-in account's token
};

/** Starts the stand-in (bodies not kept) in a child after `setup` has prepared it.  */
inline CloudService start_cloud_service(const std::function<void(app::cloud::testing::StandinServer&)>& setup = {})
{
    int info[2];
    int release[2];
    if (::pipe(info) != 0 || ::pipe(release) != 0) std::abort();
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::close(info[0]);
        ::close(release[1]);
        app::cloud::testing::StandinOptions options;
        options.keep_bodies = false;
        auto server = app::cloud::testing::StandinServer::start(options);
        if (setup) setup(*server);
        const std::string line = server->base_url() + " " + server->add_account("b@example.com", "B") + "\n";
        (void)!::write(info[1], line.data(), line.size());
        char c;
        while (::read(release[0], &c, 1) > 0) {
        }
        server.reset();
        ::_exit(0);
    }
    ::close(info[1]);
    ::close(release[0]);
    std::string line;
    char c;
    while (::read(info[0], &c, 1) == 1 && c != '\n') line.push_back(c);
    ::close(info[0]);
    CloudService s;
    s.pid = pid;
    s.release_fd = release[1];
    s.auth.server = line.substr(0, line.find(' '));
    s.auth.token = line.substr(line.find(' ') + 1);
    return s;
}

inline void stop_cloud_service(CloudService& s)
{
    ::close(s.release_fd);
    ::waitpid(s.pid, nullptr, 0);
}

inline long peak_rss_kib()
{
    rusage u{};
    ::getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

}  // namespace tavrilen::bench
