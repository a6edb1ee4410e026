// The small pieces of the window layer that need no display: the page script, call answers,
// link and navigation rules, dialog filters and path text, the big-stack thread.
#include <pthread.h>

#include <gtest/gtest.h>

#include "platform/shell/bridge_script.h"
#include "platform/shell/call.h"
#include "platform/shell/dialogs.h"
#include "platform/shell/events.h"
#include "platform/shell/gtk_shell.h"
#include "platform/shell/opener.h"
#include "platform/shell/stack_thread.h"

namespace tavrilen::platform {
namespace {

TEST(BridgeScript, GoesFirstIntoTheHead)
{
    // The cases pin that tag matching ignores letter case, that attributes on the head tag are
    // kept, that "<header>" isn't taken for "<head>", and that a page without a head gets the
    // script at its very start.
    const std::pair<const char*, const char*> cases[] = {
        {"<html><head><title>t</title></head></html>", "<html><head><script>S</script><title>t</title></head></html>"},
        {"<HTML><HEAD lang=x>a</HEAD>", "<HTML><HEAD lang=x><script>S</script>a</HEAD>"},
        {"<header><head>x", "<header><head><script>S</script>x"},
        {"<p>no head</p>", "<script>S</script><p>no head</p>"},
    };
    for (const auto& [html, expected] : cases) EXPECT_EQ(inject_head_script(html, "S"), expected);
}

TEST(BridgeScript, EventsAreDeliveredAsScriptWithTheNameQuoted)
{
    // The "&&" guard makes the script do nothing on a page where the receiving function isn't
    // defined. The payload goes in as raw JSON, so callers must pass valid JSON.
    EXPECT_EQ(emit_event_script("cloud-progress", R"({"done":1})"),
              R"(window.__TAVRILEN_EMIT__ && window.__TAVRILEN_EMIT__("cloud-progress", {"done":1});)");
    EXPECT_NE(window_bridge_script("abc\"</script>").find(R"(const token = "abc\"</script>";)"), std::string::npos);
    for (const char* ok : {"cloud-progress", "deep-link://new-url", "a_b:c/d"}) EXPECT_TRUE(is_valid_event_name(ok)) << ok;
    for (const char* bad : {"", "a b", "x\");alert(1);//", "é"}) EXPECT_FALSE(is_valid_event_name(bad)) << bad;
}

// The first answer wins: after resolve_json, the reject("late") leaves no entry in got. A call
// destroyed unanswered rejects itself with its command name.
TEST(Call, AnswersOnceAndADroppedCallIsNotFound)
{
    std::vector<std::string> got;
    auto responder = std::make_shared<FunctionResponder>([&](std::string j) { got.push_back("ok " + j); },
                                                         [&](std::string e) { got.push_back("err " + e); });
    {
        Call call("log_dir", json::Value::object(), responder);
        call.resolve_json("\"/x\"");
        call.reject("late");
        EXPECT_TRUE(call.answered());
    }
    { Call dropped("nada", json::Value::object(), responder); }
    {
        // Both objects die at the end of this block, yet got gains a single host_call entry: the
        // move passes on the duty to answer, and the emptied source stays silent.
        Call moved("host_call", json::Value::object(), responder);
        Call target = std::move(moved);
    }
    EXPECT_EQ(got, (std::vector<std::string>{"ok \"/x\"", "err command nada not found", "err command host_call not found"}));
}

TEST(Links, OnlyWebMailAndPhoneGoToTheSystem)
{
    for (const char* ok : {"https://tavrilen.app/conta", "HTTP://x", "mailto:a@b.c", "tel:+5511999"}) {
        EXPECT_TRUE(opener_allows(ok)) << ok;
    }
    // "https:x" fails for lack of "://", and "mailto" because it has no colon at all.
    for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "tavrilen-app://localhost/", "https:x",
                            "ftp://x", "", "mailto"}) {
        EXPECT_FALSE(opener_allows(bad)) << bad;
    }
    // The real opener can be used here because the refusal comes before any process is started.
    SystemOpener opener;
    const auto refused = opener.open("file:///etc/passwd");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message(), "link nao permitido: file:///etc/passwd");
}

TEST(Links, OnlyTheAppsOwnPagesMayCallAndBeShown)
{
    struct Case {
        const char* uri;
        bool release;
        bool development;
    };
    // Port 14200 begins with the same text as 1420, so a bare prefix comparison would wrongly
    // accept it. The host counts too: the app scheme with host "evil" is refused in both modes.
    const Case cases[] = {
        {"tavrilen-app://localhost/index.html", true, true},
        {"tavrilen-app://localhost/", true, true},
        {"tavrilen-app://evil/index.html", false, false},
        {"http://localhost:1420/", false, true},
        {"http://127.0.0.1:1420/remoto", false, true},
        {"http://localhost:14200/", false, false},
        {"https://example.com/", false, false},
        {"about:blank", false, false},
        {"data:text/html,<script>1</script>", false, false},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(page_may_call(c.uri, false), c.release) << c.uri;
        EXPECT_EQ(page_may_call(c.uri, true), c.development) << c.uri;
        EXPECT_EQ(view_may_navigate(c.uri, false), c.release) << c.uri;
    }
    EXPECT_EQ(app_uri("/index.html"), "tavrilen-app://localhost/index.html");
}

TEST(Dialogs, FiltersMatchAnyCaseAndPathsBecomeUtf8)
{
    // Only letters become bracket pairs; the digit 3 stays as it is.
    EXPECT_EQ(any_case_pattern("mp3"), "*.[mM][pP]3");
    EXPECT_EQ(any_case_pattern("wav"), "*.[wW][aA][vV]");
    EXPECT_EQ(dialog_path_text("/música/\xF0\x9F\x8E\xB8.wav"), "/música/\xF0\x9F\x8E\xB8.wav");
    // Each bad byte becomes its own U+FFFD: \xC3 lacks its continuation byte, so it gives one and
    // the "(" survives, while \xED\xA0\x80 encodes a surrogate, which UTF-8 forbids, and gives
    // three.
    EXPECT_EQ(dialog_path_text("/m/\xC3(\xED\xA0\x80.wav"), "/m/\xEF\xBF\xBD(\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD.wav");
}

TEST(StackThread, RunsOnAnEightMebibyteStack)
{
    // Filled by reference from the other thread, so run_on_stack_thread must not return before the
    // function has finished. Starting at zero makes the last check fail if the function never ran.
    std::size_t size = 0;
    ASSERT_TRUE(run_on_stack_thread(kContextStackBytes, [&] {
        pthread_attr_t attr;
        pthread_getattr_np(pthread_self(), &attr);
        pthread_attr_getstacksize(&attr, &size);
        pthread_attr_destroy(&attr);
    }));
    // At least, not exactly, since the system may give a larger stack than requested.
    EXPECT_GE(size, kContextStackBytes);
}

}  // namespace
}  // namespace tavrilen::platform
