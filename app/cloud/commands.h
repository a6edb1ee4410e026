// The cloud commands as the router hands them over: a name and its argument object (already
// checked by the shell's argument decoding), answered with ready JSON text or one user text.
// [job]
#pragma once

#include <string>
#include <string_view>

#include "app/cloud/cloud_app.h"
#include "platform/json/value.h"
#include "platform/result.h"

namespace tavrilen::app::cloud {

/** Runs the body of one cloud command; "comando desconhecido: {name}" for other names.  [job] */
[[nodiscard]] Result<std::string> run_cloud_command(const CloudApp& app, std::string_view name, const json::Value& args);

}  // namespace tavrilen::app::cloud
