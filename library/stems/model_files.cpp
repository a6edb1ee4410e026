/*
 * Finds a model file on disk or, when no place has it, downloads it into the data folder.
 * ensure_model_file collects the places to search, ensure_model_file_in searches them and, under a
 * lock for that file name, searches again before it calls download. The transfer is written to a
 * ".part" file by on_body, and only a complete one is renamed to the name the search looks for.
 * The outcome is noted in one process-wide record, which model_download_failed reads. Callers get
 * a path or an error with advice on placing the file by hand.
 */
#include "library/stems/model_files.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <vector>

#include "engine/data_folder.h"
#include "engine/logging.h"
#include "library/song/model_place.h"

namespace tavrilen::library {

namespace fs = std::filesystem;

namespace {

// The buffer size asked of curl, 1 MiB, so that a large model takes fewer calls of on_body.
constexpr std::size_t kPiece = 1048576;

bool is_file(const fs::path& p)
{
    // With an error code, a path that can't be examined counts as no file instead of throwing.
    std::error_code ec;
    return fs::is_regular_file(p, ec);
}

/** models/<file> inside `folder`, when it exists and is safe.  */
std::optional<fs::path> model_in(const fs::path& folder, const std::string& file_name)
{
    return safe_model_file(folder, file_name, "library::stems").file;
}

std::optional<fs::path> model_in_ancestors(const fs::path& start, const std::string& file_name)
{
    // Tries the start folder, then each parent: from /a/b the folders searched are /a/b, /a and /.
    // The root is its own parent, which ends the climb, and a relative path ends it with an empty
    // parent.
    fs::path folder = start;
    while (true) {
        if (auto found = model_in(folder, file_name)) return found;
        const fs::path parent = folder.parent_path();
        if (parent.empty() || parent == folder) return std::nullopt;
        folder = parent;
    }
}

/** One lock per model file name, so two jobs never write the same ".part" at once.  */
std::shared_ptr<std::mutex> name_lock(const std::string& file_name)
{
    static std::mutex lock;
    static std::map<std::string, std::shared_ptr<std::mutex>> locks;
    // Held only while the map is used. The caller locks the returned mutex afterwards, so a long
    // download holds up only those who want the same file.
    const std::lock_guard guard{lock};
    auto& slot = locks[file_name];
    if (!slot) slot = std::make_shared<std::mutex>();
    return slot;
}

/** The model files whose download failed in this process, until one succeeds or the file is
    found.  */
class FailedDownloads {
public:
    void set(const std::string& file_name, bool failed)
    {
        const std::lock_guard guard{lock_};
        if (failed) {
            names_.insert(file_name);
        } else {
            names_.erase(file_name);
        }
    }
    [[nodiscard]] bool has(const std::string& file_name)
    {
        const std::lock_guard guard{lock_};
        return names_.contains(file_name);
    }

private:
    // Guards names_, which any job's thread may read or change.
    std::mutex lock_;
    std::set<std::string> names_;
};

// A function-local static, so it is built once on first use, even when several threads get here
// together.
FailedDownloads& failed_downloads()
{
    static FailedDownloads failed;
    return failed;
}

// The first usable variable wins: LOCALAPPDATA, then XDG_DATA_HOME, then HOME with .local/share
// added. A relative XDG_DATA_HOME is passed over, as the XDG rules ask.
std::optional<fs::path> local_app_data()
{
    const auto env = [](const char* name) -> std::optional<std::string> {
        const char* v = std::getenv(name);
        // A variable set to nothing counts as unset; otherwise it would turn into an empty path.
        if (v == nullptr || *v == '\0') return std::nullopt;
        return std::string(v);
    };
    if (auto v = env("LOCALAPPDATA")) return fs::path(*v);
    if (auto v = env("XDG_DATA_HOME"); v && fs::path(*v).is_absolute()) return fs::path(*v);
    if (auto v = env("HOME")) return fs::path(*v) / ".local" / "share";
    return std::nullopt;
}

// What download and on_body share during one transfer. The pointers are borrowed and must stay
// valid until curl_easy_perform returns. `expected` stays 0 when the server gives no length,
// `started` tells whether any body arrived, and a non-zero `write_errno` marks a failure of the
// disk instead of the network.
struct Download {
    fs::path part;
    int fd = -1;
    std::uint64_t received = 0;
    std::uint64_t expected = 0;
    bool started = false;
    int write_errno = 0;
    CURL* curl = nullptr;
    const ModelSpec* spec = nullptr;
    const JobProgressFn* progress = nullptr;
};

// Called by curl for each piece of the body. Returning anything but the size of the piece makes
// curl stop the transfer, so 0 is the way to report a failed open or write, with the reason left
// in `write_errno`.
std::size_t on_body(char* data, std::size_t size, std::size_t count, void* user)
{
    auto& d = *static_cast<Download*>(user);
    const std::size_t n = size * count;
    if (!d.started) {
        d.started = true;
        curl_off_t length = -1;
        if (curl_easy_getinfo(d.curl, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length) == CURLE_OK && length > 0) {
            d.expected = static_cast<std::uint64_t>(length);
        }
        // Opened only when the body arrives, so a refused request leaves the disk alone. O_TRUNC
        // drops what an earlier attempt left: a download starts over and isn't resumed.
        d.fd = ::open(d.part.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
        if (d.fd < 0) {
            d.write_errno = errno;
            return 0;
        }
    }
    std::size_t done = 0;
    // write may take less than it was given, so the rest is offered again, and a call interrupted
    // by a signal is simply repeated.
    while (done < n) {
        const ssize_t w = ::write(d.fd, data + done, n - done);
        if (w < 0) {
            if (errno == EINTR) continue;
            d.write_errno = errno;
            return 0;
        }
        done += static_cast<std::size_t>(w);
    }
    d.received += n;
    // Stays at 0 while the length is unknown; 25 of 100 bytes gives 25.
    const float percent = d.expected > 0 ? static_cast<float>(d.received) / static_cast<float>(d.expected) * 100.0F : 0.0F;
    set_job_progress(*d.progress, "Baixando " + d.spec->label + " (so na primeira vez)", percent);
    return n;
}

void close_part(Download& d)
{
    if (d.fd >= 0) ::close(d.fd);
    // Reset so that a second call does nothing.
    d.fd = -1;
}

/** What went wrong with a transfer, in our words; the client's own text goes to the log.
    `status` is the server's answer, `proxy_status` the answer of a proxy on the way (0: none).  */
std::string transfer_failure_text(CURLcode code, long status, long proxy_status)
{
    // A proxy that refuses the tunnel answers before the server can: with 407 from the proxy and
    // no server status, the proxy is the one to name.
    if (status == 0 && proxy_status >= 300) {
        return "o proxy nao deixou chegar ao servidor de modelos (erro " + std::to_string(proxy_status) + ")";
    }
    switch (code) {
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY: return "nao achei o servidor de modelos (o computador esta sem internet?)";
    case CURLE_COULDNT_CONNECT: return "o servidor de modelos nao atendeu";
    case CURLE_OPERATION_TIMEDOUT: return "o download parou de receber dados";
    case CURLE_HTTP_RETURNED_ERROR:
        if (status == 0) return "o servidor de modelos recusou o download";
        return "o servidor de modelos respondeu com o erro " + std::to_string(status);
    // The first address has already passed download_url_allowed, so what is reported here is a
    // redirect.
    case CURLE_UNSUPPORTED_PROTOCOL: return "o servidor de modelos mandou para um endereco que nao e https";
    case CURLE_TOO_MANY_REDIRECTS: return "o servidor de modelos mandou de um endereco para outro vezes demais";
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CACERT_BADFILE: return "a conexao segura com o servidor de modelos falhou";
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_GOT_NOTHING: return "a conexao com o servidor de modelos caiu";
    default: return "o download falhou (erro de rede " + std::to_string(static_cast<int>(code)) + ")";
    }
}

/** A file system failure while saving the download, in our words.  */
std::string saving_failure_text(int error, const fs::path& folder)
{
    if (error == ENOSPC || error == EDQUOT) return "o disco esta cheio";
    if (error == EACCES || error == EPERM || error == EROFS) return "sem permissao para gravar em " + folder.string();
    return "nao consegui gravar em " + folder.string() + " (" + std::strerror(error) + ")";
}

Error incomplete(const ModelSpec& spec, std::uint64_t received, std::uint64_t expected)
{
    return Error{"o download de " + spec.label + " veio incompleto (" + std::to_string(received) + " de " +
                 std::to_string(expected) + " bytes): tente de novo"};
}

// Fetches the model into data_folder/models and returns its final path. The caller must hold the
// lock for this file name, because the name of the ".part" depends on nothing else. The target
// appears only at the very end, by the rename, after the transfer has ended well and its length
// has been compared with the stated one.
Result<fs::path> download(const ModelSpec& spec, const ModelPlaces& places, const JobProgressFn& progress)
{
    const fs::path folder = places.data_folder / "models";
    std::error_code ec;
    // False without an error when the folder already existed; its permissions are then left as
    // they are.
    const bool made = fs::create_directories(folder, ec);
    if (ec) return Error{saving_failure_text(ec.value(), folder)};
    // A folder we made is ours alone, or the lookup would refuse what we put in it.
    if (made) fs::permissions(folder, fs::perms::group_write | fs::perms::others_write, fs::perm_options::remove, ec);
    const Error refused{"o endereco '" + spec.url + "' nao e https"};
    if (!download_url_allowed(spec.url)) {
        return Error{refused}.wrap("nao consegui baixar " + spec.label + " (precisa de internet so desta vez)");
    }

    static std::once_flag curl_ready;
    // curl's global set-up has to come before the first easy handle and must not run twice at
    // once, hence the once_flag shared by all downloads.
    std::call_once(curl_ready, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
    std::unique_ptr<CURL, void (*)(CURL*)> curl{curl_easy_init(), curl_easy_cleanup};
    if (!curl) return Error{"nao consegui iniciar o cliente HTTP"};

    Download d;
    d.part = folder / (spec.file_name + ".part");
    d.curl = curl.get();
    d.spec = &spec;
    d.progress = &progress;
    char errbuf[CURL_ERROR_SIZE] = {};
    CURL* c = curl.get();
    curl_easy_setopt(c, CURLOPT_URL, spec.url.c_str());
    curl_easy_setopt(c, CURLOPT_ERRORBUFFER, errbuf);
    curl_easy_setopt(c, CURLOPT_PROTOCOLS_STR, "http,https");
    curl_easy_setopt(c, CURLOPT_FOLLOWLOCATION, 1L);
    // Stricter than the line for the first request: plain http is possible only for the start
    // address, which must then be this computer, and a redirect may lead only to https.
    curl_easy_setopt(c, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(c, CURLOPT_MAXREDIRS, 10L);
    // Makes a status of 400 or more a failure; otherwise the server's error page would be saved as
    // if it were the model.
    curl_easy_setopt(c, CURLOPT_FAILONERROR, 1L);
    // No limit on the total time, since a large model on a slow line may take long. The two
    // low-speed options give up instead once less than 1 byte a second has come in for `stall`
    // seconds.
    curl_easy_setopt(c, CURLOPT_TIMEOUT, 0L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, static_cast<long>(places.stall.count()));
    // Keeps curl from using signals for its timeouts, which doesn't go well with several threads.
    curl_easy_setopt(c, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(c, CURLOPT_BUFFERSIZE, static_cast<long>(kPiece));
    curl_easy_setopt(c, CURLOPT_WRITEFUNCTION, on_body);
    curl_easy_setopt(c, CURLOPT_WRITEDATA, &d);
    const CURLcode code = curl_easy_perform(c);
    close_part(d);

    if (code != CURLE_OK && d.write_errno == 0) {
        engine::logger("library::stems")
            ->warn("download de {} falhou: {}", spec.url, errbuf[0] != '\0' ? std::string(errbuf) : std::string(curl_easy_strerror(code)));
    }
    // Tested before the curl code, because a failed write also ends the transfer with a curl error
    // and would then be described as a network fault.
    if (d.write_errno != 0) return Error{saving_failure_text(d.write_errno, folder)};  // the partial ".part" stays
    if (code == CURLE_PARTIAL_FILE) {
        // The body ended before its stated length: never keep it.
        fs::remove(d.part, ec);
        return incomplete(spec, d.received, d.expected);
    }
    if (code != CURLE_OK) {
        long status = 0;
        long proxy_status = 0;
        curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &status);
        curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &proxy_status);
        const std::string text = transfer_failure_text(code, status, proxy_status);
        // If no body arrived, the message adds that the internet is needed this once; after a
        // break mid-way only the cause is given.
        if (!d.started) return Error{text}.wrap("nao consegui baixar " + spec.label + " (precisa de internet so desta vez)");
        return Error{text};  // lost mid-way: the partial ".part" is never used
    }
    // Catches what curl counts as success but can't be a whole model: 900 bytes of a stated 1000,
    // or no bytes at all. Without a stated length only the empty case can be noticed.
    if ((d.expected > 0 && d.received != d.expected) || d.received == 0) {
        fs::remove(d.part, ec);
        return incomplete(spec, d.received, d.expected);
    }
    const fs::path target = folder / spec.file_name;
    // Both names are in the same folder, so the rename is a single step and a search sees either
    // no file or the complete one.
    fs::rename(d.part, target, ec);
    if (ec) return Error{saving_failure_text(ec.value(), folder)};
    return target;
}

/** A failed download's error with what to do without the network: the file that is missing and
    the places the lookup searches, added to the innermost cause so the outer ones stay as they
    are.  */
Error with_model_hint(const Error& e, const ModelSpec& spec, const ModelPlaces& places)
{
    const std::vector<std::string>& chain = e.chain();
    Error out{chain.back() + ". " + missing_model_text(spec, places.data_folder)};
    // The chain runs from the outermost message to the innermost cause, so it is rebuilt from the
    // back. With {A, B}, B gets the hint and A is wrapped around it again, giving {A, B + hint}.
    for (auto it = chain.rbegin() + 1; it != chain.rend(); ++it) out = std::move(out).wrap(*it);
    return out;
}

}  // namespace

std::string missing_model_text(const ModelSpec& spec, const fs::path& data_folder)
{
    return "Falta o arquivo " + spec.file_name +
           ": ponha-o numa pasta models ao lado do programa, na pasta de onde voce abre o programa ou em " +
           (data_folder / "models").string() + " (ou indique o caminho dele em " + spec.env_var + ")";
}

// Accepts https to any host, and http only to this computer. The address is taken apart by curl's
// own parser, so the host examined here is the one the transfer will use; an address it can't
// parse is refused.
bool download_url_allowed(const std::string& url)
{
    std::unique_ptr<CURLU, void (*)(CURLU*)> u{curl_url(), curl_url_cleanup};
    if (!u || curl_url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
    char* scheme = nullptr;
    char* host = nullptr;
    bool allowed = false;
    if (curl_url_get(u.get(), CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
        curl_url_get(u.get(), CURLUPART_HOST, &host, 0) == CURLUE_OK) {
        const std::string s = scheme;
        const std::string h = host;
        if (s == "https") {
            allowed = true;
        } else if (s == "http") {
            in_addr v4{};
            allowed = h == "localhost" || h == "[::1]" || (::inet_pton(AF_INET, h.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127);
        }
    }
    // curl allocated both strings, so curl has to free them; one that was never filled is null,
    // which is harmless here.
    curl_free(scheme);
    curl_free(host);
    return allowed;
}

ModelPlaces process_model_places(const std::string& env_var)
{
    ModelPlaces p;
    if (const char* v = std::getenv(env_var.c_str())) p.env_value = std::string(v);
    p.program_folder = engine::executable_folder();
    std::error_code ec;
    fs::path cwd = fs::current_path(ec);
    if (!ec) p.current_folder = cwd;
    p.data_folder = engine::data_folder();
    // A portable run leaves this unset, and find_model_file then skips that place.
    if (!engine::is_portable()) p.local_app_data = local_app_data();
    return p;
}

std::optional<fs::path> find_model_file(const std::string& file_name, const ModelPlaces& places)
{
    // The path from the environment comes before every folder. If it doesn't name a regular file,
    // the search goes on as if it weren't set.
    if (places.env_value && !places.env_value->empty() && is_file(*places.env_value)) return fs::path(*places.env_value);
    for (const auto& start : {places.program_folder, places.current_folder, std::optional<fs::path>(places.data_folder)}) {
        if (!start) continue;
        std::error_code ec;
        // Made absolute so that the climb can reach the root; a relative start such as "a/b" would
        // stop at "a". If that fails, the folder is used as given.
        const fs::path absolute = fs::absolute(*start, ec);
        if (auto found = model_in_ancestors(ec ? *start : absolute, file_name)) return found;
    }
    if (places.local_app_data) {
        if (auto found = model_in(*places.local_app_data / "Tavrilen", file_name)) return found;
    }
    if (auto found = model_in(places.data_folder, file_name)) return found;
    return std::nullopt;
}

// Searches first without a lock, so a model already on disk costs no waiting. When two jobs miss
// the same file, the second waits on the name lock and then finds what the first fetched instead
// of downloading it again.
Result<fs::path> ensure_model_file_in(const ModelSpec& spec, const ModelPlaces& places, const JobProgressFn& progress)
{
    auto found = find_model_file(spec.file_name, places);
    if (!found) {
        const std::shared_ptr<std::mutex> lock = name_lock(spec.file_name);
        const std::lock_guard guard{*lock};
        found = find_model_file(spec.file_name, places);  // fetched meanwhile
        if (!found) {
            auto fetched = download(spec, places, progress);
            // Noted while the name lock is still held, so the record matches the latest attempt
            // for this file.
            failed_downloads().set(spec.file_name, !fetched.ok());
            if (!fetched) return with_model_hint(fetched.error(), spec, places);
            return fetched;
        }
    }
    // A file found on disk clears an earlier failure, for instance after the user has put it there
    // by hand.
    failed_downloads().set(spec.file_name, false);
    return *found;
}

bool model_download_failed(const std::string& file_name) { return failed_downloads().has(file_name); }

Result<fs::path> ensure_model_file(const ModelSpec& spec, const JobProgressFn& progress)
{
    // The places are read afresh on every call, so a changed variable or current folder counts
    // from the next one.
    return ensure_model_file_in(spec, process_model_places(spec.env_var), progress);
}

}  // namespace tavrilen::library
