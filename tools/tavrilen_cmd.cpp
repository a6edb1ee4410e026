// tavrilen-cmd: runs command texts through the command decoder, one per line of standard input.
//
//   tavrilen-cmd decode   each line is the value of `host_call`'s argument "cmd"; prints
//                         "ok <kind>" or "err <text>", the text exactly as the page would see it
//                         ("invalid args `cmd` for command `host_call`: missing field `index`")
//   tavrilen-cmd remote   each line is a phone's "/api/call" request body; prints
//                         "<status> <body>" of the pre-check and decoding ("403 este comando so
//                         pode ser feito no computador", "400 pedido invalido: ..."), or
//                         "200 ok <kind>" for a command that would go on to the host
//
// A line that is not JSON gives, for decode, the parser's text behind the host_call prefix. So
// that every answer stays on one line, control characters inside an answer (a kind name holding
// a line break, say) are printed as JSON escapes (\n, \u0001).
#include <cstdio>
#include <iostream>
#include <string>
#include <string_view>

#include "app/codec/command_entry.h"
#include "library/host/cmd.h"
#include "platform/json/parse.h"
#include "platform/json/print.h"

namespace {

using namespace tavrilen;

std::string one_line(std::string_view text)
{
    std::string out;
    out.reserve(text.size());
    for (char c : text) {
        if (static_cast<unsigned char>(c) < 0x20) {
            json::append_escaped(out, std::string_view(&c, 1));
        } else {
            out += c;
        }
    }
    return out;
}

std::string decode_line(std::string_view line)
{
    auto tree = json::parse(line);
    if (!tree) return "err " + one_line(std::string(app::kHostCallPrefix) + tree.error().message());
    auto cmd = app::decode_host_call(&*tree);
    if (!cmd) return "err " + one_line(cmd.error().message());
    return "ok " + std::string(library::cmd_kind_name(*cmd));
}

std::string remote_line(std::string_view line)
{
    const app::RemoteDecision d = app::decode_remote_call(line);
    if (d.cmd) return std::to_string(d.status) + " ok " + std::string(library::cmd_kind_name(*d.cmd));
    return std::to_string(d.status) + " " + one_line(d.body);
}

int usage()
{
    std::fputs("usage: tavrilen-cmd decode|remote < commands\n"
               "  decode  one host_call \"cmd\" value per line -> \"ok <kind>\" or \"err <text>\"\n"
               "  remote  one /api/call body per line -> \"<status> <body>\" or \"200 ok <kind>\"\n",
               stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc != 2) return usage();
    const std::string_view mode = argv[1];
    std::string (*run)(std::string_view) = nullptr;
    if (mode == "decode") {
        run = decode_line;
    } else if (mode == "remote") {
        run = remote_line;
    } else {
        return usage();
    }
    std::ios::sync_with_stdio(false);
    std::string line;
    while (std::getline(std::cin, line)) {
        if (!line.empty() && line.back() == '\r') line.pop_back();
        std::cout << run(line) << '\n';
    }
    return 0;
}
