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

namespace {

// Texts from the network end up in log lines; a line break inside one would let it
// forge further lines.
std::string one_line(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    for (const char c : text) {
        if (c == '\n')
            out += "\\n";
        else if (c == '\r')
            out += "\\r";
        else
            out += c;
    }
    return out;
}

}  // namespace

void line(std::string_view text) {
    auto& s = sink();
    std::string whole = one_line(text);
    std::lock_guard guard(s.lock);
    if (s.capture) {
        s.capture(whole);
        return;
    }
    whole += '\n';
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
}

void set_capture(CaptureHook hook) {
    std::lock_guard guard(sink().lock);
    sink().capture = std::move(hook);
}

}  // namespace corvane::log
