// The command router: the 31 names the page may call, matched by length and then exactly, each
// to its body. log_dir, remote_status and cloud_cancel run on the delivering thread; every other
// command becomes a task on the runtime; a task whose work blocks starts on the blocking pool
// directly, one thread hop instead of two on the snapshot poll's path. Calls answer in
// the order they finish. A name that is not one of the 31 is not handled: the call is released
// unanswered and the shell rejects it with "command {name} not found".
//
//   length  names
//    7      log_dir
//    8      waveform
//    9      host_call
//   10      cloud_jobs remote_set
//   11      pick_folder cloud_token cloud_songs fetch_chart
//   12      cloud_status cloud_cancel cloud_logout cloud_delete cloud_upload update_check
//   13      remote_status
//   14      pick_loop_file cloud_pick_zip cloud_download cloud_sections update_install
//   15      pick_audio_file cloud_check_zip
//   16      cloud_set_server cloud_upload_zip
//   17      cloud_login_start remote_set_lyrics
//   18      cloud_login_verify cloud_login_google cloud_open_account cloud_download_zip
//
// The router holds no state of its own.  [the delivering thread; never blocks]
#pragma once

#include <array>
#include <string_view>

#include "app/shell/context.h"
#include "platform/shell/call.h"

namespace tavrilen::app {

/** Where a command runs: on the delivering thread, as a task on a worker, or as a task whose
    work blocks, started on the blocking pool at once (the worker would only hand it over).  */
enum class Runs { inline_, task, pool };

struct CommandInfo {
    std::string_view name;
    Runs runs;
};

/** The 31 commands.  */
extern const std::array<CommandInfo, 31> kCommands;

/** The command of exactly this name, or null.  [any] */
[[nodiscard]] const CommandInfo* find_command(std::string_view name);

/** Routes one call: true when the name is one of the 31 (the call is then answered by its body),
    false otherwise (the call is released and answers "not found").  [the delivering thread] */
bool invoke_handler(ShellContext& ctx, platform::Call call);

}  // namespace tavrilen::app
