#include "log/log.h"

#include <cstdio>
#include <mutex>

namespace corvane::log {
namespace {

struct Sink {
    std::mutex lock;
    CaptureHook capture;
};

Sink& sink() {
    static Sink s;
    return s;
}

}  // namespace

void line(std::string_view text) {
    auto& s = sink();
    std::lock_guard guard(s.lock);
    if (s.capture) {
        s.capture(text);
        return;
    }
    std::string whole(text);
    whole += '\n';
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
}

void set_capture(CaptureHook hook) {
    std::lock_guard guard(sink().lock);
    sink().capture = std::move(hook);
}

}  // namespace corvane::log
