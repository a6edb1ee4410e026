/*
 * Turns a JSON script into a queue of canned recognition results and hands them out one per run.
 * Parsing goes through small typed getters that throw Bad on the first wrong value, and
 * parse_fake_script turns that into an ordinary error result. At run time each state merely
 * forwards to its FakeRecognizer, which holds the script, the read position and the records under
 * one mutex, so runs from several states draw on the same sequence.
 */
#include "library/speech/fake_recognizer.h"

#include <cmath>
#include <limits>

#include "platform/json/parse.h"
#include "platform/read_file.h"
#include "platform/utf8.h"

namespace tavrilen::library {

namespace {

// Holds only a reference to its recogniser, so the recogniser must outlive every state it makes.
class FakeState final : public RecognitionState {
public:
    explicit FakeState(FakeRecognizer& owner) : owner_(owner) {}
    Result<RecognitionRun> run(std::span<const float> samples, const RecognitionSettings& settings) override
    {
        return owner_.next_run(samples, settings);
    }

private:
    FakeRecognizer& owner_;
};

// Thrown by the getters below and caught in parse_fake_script, so it does not reach callers.
struct Bad {
    std::string text;
};

// The reference points into the parsed tree and is valid only while that tree lives. A value that
// is not an object is reported as a missing key.
const json::Value& need(const json::Value& v, const char* key)
{
    if (!v.is_object() || !v.contains(key)) throw Bad{std::string("falta \"") + key + "\""};
    return v.at(key);
}

float number(const json::Value& v, const char* key)
{
    const json::Value& x = need(v, key);
    if (x.is_null()) return std::numeric_limits<float>::quiet_NaN();  // what the recogniser may give
    if (!x.is_number()) throw Bad{std::string("\"") + key + "\" deve ser um numero"};
    const double d = x.get<double>();
    // Converting a double beyond the float range is undefined, so it becomes an infinity of the
    // same sign: 1e39 gives +inf, -1e39 gives -inf.
    if (std::fabs(d) > std::numeric_limits<float>::max()) return std::copysign(std::numeric_limits<float>::infinity(), static_cast<float>(d > 0 ? 1 : -1));
    return static_cast<float>(d);
}

std::int64_t whole(const json::Value& v, const char* key)
{
    const json::Value& x = need(v, key);
    if (!x.is_number_integer()) throw Bad{std::string("\"") + key + "\" deve ser um numero inteiro"};
    return x.get<std::int64_t>();
}

std::string text(const json::Value& v, const char* key)
{
    const json::Value& x = need(v, key);
    if (!x.is_string()) throw Bad{std::string("\"") + key + "\" deve ser um texto"};
    return x.get<std::string>();
}

const json::Value& list(const json::Value& v, const char* key)
{
    const json::Value& x = need(v, key);
    if (!x.is_array()) throw Bad{std::string("\"") + key + "\" deve ser uma lista"};
    return x;
}

}  // namespace

Result<FakeScript> parse_fake_script(std::string_view input)
{
    auto parsed = json::parse(input);
    if (!parsed) return Error{"roteiro de voz invalido: " + parsed.error().message()};
    try {
        FakeScript script;
        const json::Value& root = *parsed;
        // The object test guards contains(); a root of another kind falls through to list(), which
        // reports "runs" as missing.
        if (root.is_object() && root.contains("state_fail")) script.state_fail = text(root, "state_fail");
        for (const json::Value& r : list(root, "runs")) {
            FakeScript::Run run;
            run.run.language = text(r, "lang");
            // text() above has already thrown unless r is an object, so contains() is fine here. A
            // failing run still needs its "lang" and "segments".
            if (r.contains("fail")) run.fail = text(r, "fail");
            for (const json::Value& s : list(r, "segments")) {
                RecognizedSegment seg;
                seg.t0 = whole(s, "t0");
                seg.t1 = whole(s, "t1");
                seg.no_speech = number(s, "no_speech");
                for (const json::Value& t : list(s, "tokens")) seg.tokens.push_back({text(t, "text"), number(t, "p")});
                run.run.segments.push_back(std::move(seg));
            }
            script.runs.push_back(std::move(run));
        }
        return script;
    } catch (const Bad& e) {
        return Error{"roteiro de voz invalido: " + e.text};
    }
}

Result<std::unique_ptr<RecognitionState>> FakeRecognizer::make_state()
{
    const std::lock_guard guard{lock_};
    // Counted before the failure check, so states() includes attempts that end in an error.
    ++states_;
    if (script_.state_fail) return Error{*script_.state_fail};
    return std::unique_ptr<RecognitionState>(std::make_unique<FakeState>(*this));
}

Result<RecognitionRun> FakeRecognizer::next_run(std::span<const float> samples, const RecognitionSettings& settings)
{
    const std::lock_guard guard{lock_};
    // Recorded first, so runs() also shows calls that fail or come after the script has ended.
    records_.push_back({samples.size(), settings});
    if (next_ >= script_.runs.size()) return RecognitionRun{};
    // The position advances even when the run fails, so a retry gets the next entry, not the same
    // failure.
    const FakeScript::Run& r = script_.runs[next_++];
    if (r.fail) return Error{*r.fail};
    return r.run;
}

std::size_t FakeRecognizer::states() const
{
    const std::lock_guard guard{lock_};
    return states_;
}

std::vector<FakeRunRecord> FakeRecognizer::runs() const
{
    const std::lock_guard guard{lock_};
    // Returns a copy made under the lock, which later runs do not change.
    return records_;
}

Result<std::shared_ptr<FakeRecognizer>> load_fake_recognizer(const std::filesystem::path& file)
{
    // Whatever the read error was, the message names only the path.
    auto body = platform::read_file_bytes(file, kFakeRunsFileLimit);
    if (!body) return Error{"nao consegui abrir " + platform::path_text(file)};
    auto script = parse_fake_script(*body);
    if (!script) return std::move(script).error();
    return std::make_shared<FakeRecognizer>(std::move(*script));
}

}  // namespace tavrilen::library
