// Fuzz target: the raw HTTP answer of a model download server (status line, headers, body),
// served from a loopback socket to ensure_model_file. Whatever arrives, either a complete file is
// in place and no ".part" is left, or the call fails and no model file exists.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <thread>

#include "library/stems/model_files.h"

namespace fs = std::filesystem;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    const int listener = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listener, reinterpret_cast<sockaddr*>(&addr), &len);
    ::listen(listener, 1);
    const std::string reply(reinterpret_cast<const char*>(data), size);
    std::thread server([&] {
        const int c = ::accept(listener, nullptr, nullptr);
        if (c < 0) return;
        char buf[4096];
        (void)::recv(c, buf, sizeof buf, 0);
        (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
        ::close(c);
    });

    const fs::path dir = fs::temp_directory_path() / ("tavrilen-fuzz-model-" + std::to_string(::getpid()));
    tavrilen::library::ModelPlaces places;
    places.data_folder = dir;
    places.stall = std::chrono::seconds(1);
    const tavrilen::library::ModelSpec spec{
        "m.onnx", "http://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/m.onnx", "TAVRILEN_FUZZ_MODEL",
        "o modelo de teste"};
    auto got = tavrilen::library::ensure_model_file_in(spec, places, nullptr);
    server.join();
    ::close(listener);
    std::error_code ec;
    const bool model_exists = fs::exists(dir / "models" / "m.onnx", ec);
    if (got.ok() != model_exists) __builtin_trap();
    if (got.ok() && fs::exists(dir / "models" / "m.onnx.part", ec)) __builtin_trap();
    fs::remove_all(dir, ec);
    return 0;
}
