/*
 * Passes a call's answer to its responder once. Both kinds of answer claim the same atomic flag,
 * and destruction rejects a call still unanswered.
 */
#include "platform/shell/call.h"

#include <utility>

namespace tavrilen::platform {

std::string command_not_found_text(std::string_view name)
{
    return "command " + std::string(name) + " not found";
}

Call::Call(std::string name, json::Value args, std::shared_ptr<Responder> responder)
    : name_(std::move(name)), args_(std::move(args)), state_(std::make_unique<State>())
{
    state_->responder = std::move(responder);
}

Call::~Call()
{
    // A moved-from call has no state and must stay silent, since the duty to answer moved along.
    if (state_ && !answered()) reject(command_not_found_text(name_));
}

void Call::resolve_json(std::string json_text)
{
    // exchange returns the previous value, so when two threads answer together just one sees false
    // and proceeds.
    if (!state_ || state_->answered.exchange(true)) return;
    if (state_->responder) state_->responder->resolve_json(std::move(json_text));
}

void Call::reject(std::string text)
{
    if (!state_ || state_->answered.exchange(true)) return;
    if (state_->responder) state_->responder->reject(std::move(text));
}

bool Call::answered() const { return !state_ || state_->answered.load(); }

}  // namespace tavrilen::platform
