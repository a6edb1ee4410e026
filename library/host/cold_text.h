// The encoded text of a snapshot's cold part, kept for its cold_rev.
//
// At 2,000 songs the cold part is nearly all of a full snapshot's text. The host hands every
// full snapshot of one cold revision the same ColdText (ColdRevCache makes a new one when the
// digest changes); the first requester that writes such a snapshot in a given form writes the
// six cold values once and keeps their texts, and every later one splices them into its reply
// instead of writing them again. A snapshot made elsewhere (tests, tools) carries none and is
// written in full. The digest already stands for the cold part's content (the page holds its
// cold part by it), so equal digests give equal texts.
//
// Forms, each filled on first use:
//   text    the JSON of `host_call` (TextWriter: declaration order, f32 at its own width)
//   phone   the phone remote's trimmed tree text (keys in byte order, f32 widened, trimmed)
//
// Threads: filled by the first requester of a form under that form's lock (later ones of the
// same form wait for it rather than write it too); read by any.  [any]
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <utility>

#include "library/host/snapshot.h"
#include "platform/result.h"

namespace tavrilen::library {

enum class ColdTextForm : std::uint8_t { text, phone };
inline constexpr std::size_t kColdTextForms = 2;

/** The six cold values' texts, in kColdKeys order.  */
using ColdTexts = std::array<std::string, kColdKeys.size()>;

class ColdText {
public:
    /** The texts in `form`, made by `fill` (returning Result<ColdTexts>) on first use; null when
        filling failed (each later call tries again).  [any] */
    template <class Fill>
    [[nodiscard]] std::shared_ptr<const ColdTexts> get(ColdTextForm form, Fill&& fill)
    {
        Slot& slot = slots_[static_cast<std::size_t>(form)];
        std::lock_guard lock(slot.mutex);
        if (!slot.texts) {
            Result<ColdTexts> made = std::forward<Fill>(fill)();
            if (!made) return nullptr;
            slot.texts = std::make_shared<const ColdTexts>(std::move(*made));
        }
        return slot.texts;
    }

private:
    struct Slot {
        std::mutex mutex;
        std::shared_ptr<const ColdTexts> texts;
    };
    std::array<Slot, kColdTextForms> slots_;
};

}  // namespace tavrilen::library
