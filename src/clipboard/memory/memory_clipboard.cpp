// Clipboard kept in process memory, for tests.
#include <mutex>

#include "main_process/clipboard/memory/memory_clipboard.h"

namespace corvane::clipboard {
namespace {

struct Memory {
    std::mutex lock;
    std::optional<std::string> text;
};

Memory& memory() {
    static Memory m;
    return m;
}

}  // namespace

std::optional<std::string> get_text() {
    std::lock_guard guard(memory().lock);
    return memory().text;
}

void clear_memory_clipboard() {
    std::lock_guard guard(memory().lock);
    memory().text.reset();
}

bool set_text(const std::string& text) {
    std::lock_guard guard(memory().lock);
    memory().text = text;
    return true;
}

}  // namespace corvane::clipboard
