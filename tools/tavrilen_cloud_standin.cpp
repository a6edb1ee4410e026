// tavrilen-cloud-standin: the stand-in cloud service as a program, for the screen tests that
// drive tavrilen-bridge against it.
//
//   tavrilen-cloud-standin
//
// Listens on a free port of 127.0.0.1 and, when ready, prints
//
//   tavrilen-cloud-standin: http://127.0.0.1:P
//
// then serves until SIGINT or SIGTERM. The e-mail sign-in answers its code as "dev_code". Lines
// on standard input steer it (the end of input changes nothing):
//
//   hold METHOD /path   -> "ok"; requests to that path wait before their answer
//   release             -> "ok"; every waiting request goes on, and no more are held
//   held                -> "held N", the number of requests waiting now
#include <pthread.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <iostream>
#include <string>
#include <thread>

#include "app/cloud/testing/standin_server.h"

namespace {

void reply(const std::string& line)
{
    std::fputs((line + "\n").c_str(), stdout);
    std::fflush(stdout);
}

}  // namespace

int main(int argc, char**)
{
    if (argc != 1) {
        std::fputs("uso: tavrilen-cloud-standin\n", stderr);
        return 2;
    }
    sigset_t signals;
    sigemptyset(&signals);
    sigaddset(&signals, SIGINT);
    sigaddset(&signals, SIGTERM);
    pthread_sigmask(SIG_BLOCK, &signals, nullptr);

    auto server = tavrilen::app::cloud::testing::StandinServer::start();
    if (!server) {
        std::fputs("tavrilen-cloud-standin: nao consegui abrir a porta\n", stderr);
        return 1;
    }
    reply("tavrilen-cloud-standin: " + server->base_url());

    std::thread([s = server.get()] {
        std::string line;
        while (std::getline(std::cin, line)) {
            if (line.starts_with("hold ")) {
                s->hold(line.substr(5));
                reply("ok");
            } else if (line == "release") {
                s->release_held();
                reply("ok");
            } else if (line == "held") {
                reply("held " + std::to_string(s->held_waiting()));
            } else if (!line.empty()) {
                reply("err linha desconhecida: " + line);
            }
        }
    }).detach();

    int signal = 0;
    sigwait(&signals, &signal);
    // Connection threads may be waiting on held requests: leave without joining them.
    std::fflush(stdout);
    std::_Exit(0);
}
