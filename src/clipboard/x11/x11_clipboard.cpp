// The system clipboard on X11, served by one selection thread per process, started on
// first use and started again if its X server went away.
#include <chrono>
#include <memory>
#include <mutex>

#include "clipboard/x11/x11_clipboard.h"
#include "selection_thread.h"
#include "tunables.h"

namespace corvane::clipboard {
namespace {

using Clock = std::chrono::steady_clock;

struct Slot {
    std::mutex lock;
    std::shared_ptr<x11::SelectionThread> thread;
    Clock::time_point next_attempt{};
};

Slot& SELECTION_THREAD() {
    static Slot slot;
    return slot;
}

// The caller keeps its own reference, so a replacement never pulls the thread away
// from under a call in progress.
std::shared_ptr<x11::SelectionThread> selection_thread() {
    Slot& slot = SELECTION_THREAD();
    std::lock_guard guard(slot.lock);
    if (slot.thread && slot.thread->lost()) slot.thread.reset();
    if (!slot.thread && Clock::now() >= slot.next_attempt) {
        slot.thread = x11::SelectionThread::start();
        if (!slot.thread) slot.next_attempt = Clock::now() + x11::kRetryInterval;
    }
    return slot.thread;
}

}  // namespace

namespace x11 {

void read_text(std::function<void(TextRead)> done) {
    const auto thread = selection_thread();
    if (!thread) return done(TextRead{TextRead::Outcome::no_answer, {}});
    thread->read_text(std::move(done));
}

std::optional<std::string> get_text() {
    const auto thread = selection_thread();
    if (!thread) return std::nullopt;
    return thread->get_text();
}

bool set_text(const std::string& text) {
    const auto thread = selection_thread();
    return thread && thread->set_text(text);
}

}  // namespace x11
}  // namespace corvane::clipboard
