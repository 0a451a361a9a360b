// Clipboard kept in process memory, for tests.
#include "clipboard/memory/memory_clipboard.h"

#include "runtime/slot.h"

namespace corvane::clipboard {
namespace {

// The slot is built on first use, so it does not depend on the order in which static objects are
// initialised.
runtime::Slot<std::optional<std::string>>& MEMORY() {
    static runtime::Slot<std::optional<std::string>> slot;
    return slot;
}

}  // namespace

std::optional<std::string> get_text() { return MEMORY().get(); }

void read_text(std::function<void(TextRead)> done) {
    auto text = MEMORY().get();
    // Only a slot without a value is no_text; after set_text("") the outcome is text with an empty
    // string.
    if (!text) return done(TextRead{TextRead::Outcome::no_text, {}});
    done(TextRead{TextRead::Outcome::text, std::move(*text)});
}

void clear_memory_clipboard() { MEMORY().set(std::nullopt); }

bool set_text(const std::string& text) {
    MEMORY().set(text);
    return true;
}

}  // namespace corvane::clipboard
