// One cloud request round trip to the stand-in service on loopback, as every command sends it:
// a new handle and a new connection per request (plain, then TLS with a handshake each time).
// The TLS case makes a throwaway CA and certificate with the openssl program first.
#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

#include "app/cloud/request.h"
#include "app/cloud/testing/standin_server.h"

namespace {

using namespace tavrilen::app::cloud;

void round_trips(benchmark::State& state, const testing::StandinServer& server, const Agent& agent)
{
    Request r;
    r.url = server.base_url() + "/auth/config";
    for (auto _ : state) {
        const Answer a = agent.send(r);
        if (!a.ok()) {
            state.SkipWithError(cloud_error(a).c_str());
            return;
        }
        benchmark::DoNotOptimize(a.body.data());
    }
    state.SetItemsProcessed(state.iterations());
}

void BM_RoundTripPlain(benchmark::State& state)
{
    auto server = testing::StandinServer::start();
    round_trips(state, *server, Agent());
}
BENCHMARK(BM_RoundTripPlain)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_RoundTripTls(benchmark::State& state)
{
    char pattern[] = "/tmp/tavrilen-bench-tls-XXXXXX";
    const std::filesystem::path dir = ::mkdtemp(pattern);
    const std::string d = dir.string();
    const std::string script =
        "cd '" + d + "' && openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.pem -days 2 "
        "-subj /CN=bench-ca >/dev/null 2>&1 && openssl req -newkey rsa:2048 -nodes -keyout key.pem -out req.csr "
        "-subj /CN=127.0.0.1 >/dev/null 2>&1 && printf 'subjectAltName=IP:127.0.0.1\\n' > ext.cnf && "
        "openssl x509 -req -in req.csr -CA ca.pem -CAkey ca.key -CAcreateserial -out cert.pem -days 2 "
        "-extfile ext.cnf >/dev/null 2>&1";
    if (std::system(script.c_str()) != 0) {
        state.SkipWithError("the openssl program could not make a CA");
        return;
    }
    testing::StandinOptions options;
    options.tls = true;
    options.cert_file = d + "/cert.pem";
    options.key_file = d + "/key.pem";
    auto server = testing::StandinServer::start(options);
    AgentSettings settings;
    settings.extra_ca_file = dir / "ca.pem";
    round_trips(state, *server, Agent(settings));
    server.reset();
    std::filesystem::remove_all(dir);
}
BENCHMARK(BM_RoundTripTls)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
