// What the cloud service answers: any body, under any status, gives one user text, and a body
// that reads as JSON goes through every reader of its answers (sign-in, account, song list)
// without a crash. A success body that broke off is a JSON reading failure (or the time-out's
// text), never a lost connection.
#include "app/cloud/bodies.h"
#include "app/cloud/request.h"
#include "fuzz/fuzz_support.h"
#include "platform/utf8.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size)
{
    using namespace tavrilen;
    using namespace tavrilen::app::cloud;
    if (size == 0) return 0;
    Answer answer;
    answer.status = 400 + data[0] % 200;
    answer.body = std::string(fuzz::as_text(data + 1, size - 1));
    const std::string text = cloud_error(answer);
    fuzz::require(!text.empty() && platform::is_valid_utf8(text), "a failed answer gives one readable text");
    answer.status = 200;
    Answer broken = answer;
    broken.body_broken = true;
    broken.timed_out = (data[0] & 1) != 0;
    broken.transport = Transport::NetworkError;
    broken.detail = broken.timed_out ? std::string(kReadTimedOut) : "transfer closed with 1 bytes remaining to read";
    const auto cut = json_answer(broken);
    fuzz::require(!cut && (cut.error().message().starts_with(kJsonUnreadable) || cut.error().message() == kReadTimedOut),
                  "a body that broke off is a JSON reading failure");
    auto doc = read_json(answer);
    if (!doc) {
        fuzz::require(doc.error().message().starts_with(kJsonUnreadable), "the JSON reading failure");
        return 0;
    }
    (void)read_sign_in_answer(*doc);
    json::Value status = json::Value::object();
    copy_account_answer(status, *doc);
    fuzz::require(status["online"] == true, "a read account answer is online");
    (void)song_listed(*doc, "Hino");
    return 0;
}
