// host_call and waveform: the page's road into the engine host.
#include <algorithm>
#include <utility>
#include <variant>

#include "app/codec/command_entry.h"
#include "app/codec/encode.h"
#include "app/codec/waveform_answer.h"
#include "app/shell/args.h"
#include "app/shell/commands.h"

namespace tavrilen::app {

void cmd_host_call(ShellContext& ctx, CallPtr call)
{
    const Args args("host_call", call->args());
    auto cmd = decode_host_call(args.find("cmd"));
    if (!cmd) {
        // Bad arguments are answered here, before the call is moved into the job.
        call->reject(cmd.error().message());
        return;
    }
    // The job owns a host reference and the command, so it needs nothing from ctx later. mutable
    // lets the body move cmd out, which makes the job good for a single run.
    run_job(ctx, std::move(call), [host = ctx.host, cmd = std::move(*cmd)]() mutable -> Result<std::string> {
        auto reply = library::call_host(*host, std::move(cmd));
        if (!reply) return std::move(reply).error();
        std::string text;
        text.reserve(128);
        // On a failed write the error is returned and the partly filled text is dropped.
        if (auto written = write_reply_json(*reply, text); !written) return std::move(written).error();
        return text;
    });
}

void cmd_waveform(ShellContext& ctx, CallPtr call)
{
    const Args args("waveform", call->args());
    auto bins = args.u64("bins");
    if (!bins) {
        call->reject(bins.error().message());
        return;
    }
    run_job(ctx, std::move(call), [host = ctx.host, peaks = ctx.waveform_peaks, bins = *bins]() -> Result<std::string> {
        // bins goes on just as the page sent it; waveform_answer brings it into range before it
        // calls peaks.
        return waveform_answer(library::call_host(*host, library::Cmd{library::cmd::WaveSource{}}), bins, peaks);
    });
}

}  // namespace tavrilen::app
