// tavrilen-update: the updater from the command line, one line per result on stdout.
//
//   tavrilen-update verify FILE SIGFILE PUBFILE
//       checks FILE against a minisign signature file and public-key file; "ok" or "err <text>".
//   tavrilen-update check --endpoint URL --pubkey PUBFILE [--current V]
//       reads the release manifest; "ok null", "ok <UpdateInfo JSON>" or "err <text>".
//   tavrilen-update install --endpoint URL --pubkey PUBFILE [--current V] --install-dir DIR
//                           [--max-package-bytes N]
//       checks, downloads (a line `progress {"done":N,"total":M|null}` per chunk; a package over
//       N bytes, 512 MiB unless given, is refused), verifies and installs into DIR; "installed"
//       (the program is not restarted) or "err <text>". DIR keeps what the package lacks and is
//       as it was on every failure.
// The running version defaults to this program's.
#include <cstdio>
#include <cstdlib>
#include <span>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "app/shell/update_commands.h"
#include "platform/read_file.h"
#include "platform/update/install.h"
#include "platform/update/minisign.h"
#include "platform/update/updater.h"
#include "tools/tool_files.h"

namespace {

using namespace tavrilen;

int usage()
{
    std::fputs("uso: tavrilen-update verify FILE SIGFILE PUBFILE\n"
               "     tavrilen-update check --endpoint URL --pubkey PUBFILE [--current V]\n"
               "     tavrilen-update install --endpoint URL --pubkey PUBFILE [--current V] --install-dir DIR\n"
               "                             [--max-package-bytes N]\n",
               stderr);
    return 2;
}

int fail(const std::string& text)
{
    std::printf("err %s\n", text.c_str());
    return 1;
}

int verify(const std::vector<std::string>& a)
{
    if (a.size() != 3) return usage();
    auto data = platform::read_file_bytes(a[0], platform::kDefaultMaxPackageBytes);
    auto sig = tools::read_tool_input(a[1]);
    auto key = tools::read_tool_input(a[2]);
    if (!data) return fail("nao consegui ler '" + a[0] + "'");
    if (!sig) return fail("nao consegui ler '" + a[1] + "'");
    if (!key) return fail("nao consegui ler '" + a[2] + "'");
    const std::span<const std::uint8_t> bytes(reinterpret_cast<const std::uint8_t*>(data->data()), data->size());
    if (auto r = platform::verify_minisign_files(bytes, *sig, *key); !r) return fail(r.error().message());
    std::puts("ok");
    return 0;
}

int check_or_install(const std::vector<std::string>& a, bool install)
{
    platform::UpdaterConfig config;
    config.current_version = std::string(app::kProgramVersion);
    std::string pubkey_path;
    bool have_dir = false;
    for (std::size_t i = 0; i < a.size(); ++i) {
        const std::string& o = a[i];
        if (i + 1 >= a.size()) return usage();
        const std::string& v = a[++i];
        if (o == "--endpoint") {
            config.endpoint = v;
        } else if (o == "--pubkey") {
            pubkey_path = v;
        } else if (o == "--current") {
            config.current_version = v;
        } else if (o == "--install-dir" && install) {
            config.install_dir = v;
            have_dir = true;
        } else if (o == "--max-package-bytes" && install) {
            if (v.empty() || v.find_first_not_of("0123456789") != std::string::npos) return usage();
            config.max_package_bytes = std::strtoull(v.c_str(), nullptr, 10);
            if (config.max_package_bytes == 0) return usage();
        } else {
            return usage();
        }
    }
    if (config.endpoint.empty() || pubkey_path.empty() || (install && !have_dir)) return usage();
    auto key = tools::read_tool_input(pubkey_path);
    if (!key) return fail("nao consegui ler '" + pubkey_path + "'");
    config.public_key_base64 = platform::base64_encode(*key);

    auto updater = platform::Updater::create(config);
    if (!updater) return fail(updater.error().message());
    auto release = updater->check();
    if (!release) return fail(release.error().message());
    if (!install) {
        std::printf("ok %s\n", *release ? app::update_info_json(**release).c_str() : "null");
        return 0;
    }
    if (!*release) return fail(std::string(app::kNoNewVersion));
    std::uint64_t done = 0;
    auto installed = updater->download_and_install(**release, [&](std::uint64_t n, std::optional<std::uint64_t> total) {
        done += n;
        std::printf("progress %s\n", app::update_progress_json(done, total).c_str());
    });
    if (!installed) return fail(installed.error().message());
    std::puts("installed");
    return 0;
}

}  // namespace

int main(int argc, char** argv)
{
    if (argc < 2) return usage();
    const std::string_view command = argv[1];
    const std::vector<std::string> rest(argv + 2, argv + argc);
    int rc = 2;
    if (command == "verify") {
        rc = verify(rest);
    } else if (command == "check") {
        rc = check_or_install(rest, false);
    } else if (command == "install") {
        rc = check_or_install(rest, true);
    } else {
        return usage();
    }
    std::fflush(stdout);
    return rc;
}
