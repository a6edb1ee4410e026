// One call of a named command from the page, and the way its answer travels back.
//
// The window's script bridge and the windowless bridge build a Call for every `invoke` of the
// page: the command name, the argument object (already parsed) and a responder. The router hands
// the call to a command body, which answers exactly once, from any thread:
//
//   resolve_json(text)   the command's value, as ready JSON text ("null", {"type":"ok"}, ...);
//                        the page receives the value itself, never a string holding it
//   reject(text)         one error text, which the page shows unchanged
//
// A second answer is ignored. A call dropped without an answer is rejected with the shell's
// "command {name} not found" (the router releases names it does not know that way).
//
// Threads: the responder hops to whichever thread its transport needs (the GTK main thread for
// the window).  [any]
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "platform/json/value.h"

namespace tavrilen::platform {

/** Where a call's answer goes. Implementations are called at most once.  */
class Responder {
public:
    virtual ~Responder() = default;
    virtual void resolve_json(std::string json_text) = 0;
    virtual void reject(std::string text) = 0;
};

/** A responder made of two functions.  */
class FunctionResponder final : public Responder {
public:
    using OnValue = std::function<void(std::string json_text)>;
    using OnError = std::function<void(std::string text)>;
    FunctionResponder(OnValue on_value, OnError on_error)
        : on_value_(std::move(on_value)), on_error_(std::move(on_error))
    {
    }
    void resolve_json(std::string json_text) override { on_value_(std::move(json_text)); }
    void reject(std::string text) override { on_error_(std::move(text)); }

private:
    OnValue on_value_;
    OnError on_error_;
};

/** The shell's text for a name that no command answers.  */
[[nodiscard]] std::string command_not_found_text(std::string_view name);

/** A call of a named command; movable, answered once.  [any] */
class Call {
public:
    Call(std::string name, json::Value args, std::shared_ptr<Responder> responder);
    Call(Call&&) noexcept = default;
    Call& operator=(Call&&) noexcept = default;
    Call(const Call&) = delete;
    Call& operator=(const Call&) = delete;
    /** Rejects with "command {name} not found" when nobody answered.  */
    ~Call();

    [[nodiscard]] const std::string& name() const { return name_; }
    [[nodiscard]] const json::Value& args() const { return args_; }

    /** Answers the page with ready JSON text (written once, never parsed again here).  [any] */
    void resolve_json(std::string json_text);
    /** Answers the page with an error text.  [any] */
    void reject(std::string text);
    /** True once an answer was given (or the call was moved from).  */
    [[nodiscard]] bool answered() const;

private:
    struct State {
        std::atomic<bool> answered{false};
        std::shared_ptr<Responder> responder;
    };
    std::string name_;
    json::Value args_;
    std::unique_ptr<State> state_;
};

}  // namespace tavrilen::platform
