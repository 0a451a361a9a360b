#include "log/log.h"

#include <cstdio>
#include <mutex>
#include <vector>

namespace corvane::log {
namespace {

struct Sink {
    std::mutex lock;
    CaptureHook capture;
};

Sink& sink() {
    // Built on first use, which the language makes thread-safe, so logging also works from another
    // file's static initialiser.
    static Sink s;
    return s;
}

void append_hex_escape(std::string& out, unsigned char byte) {
    constexpr char kDigits[] = "0123456789abcdef";
    out += "\\x";
    out += kDigits[byte >> 4];
    out += kDigits[byte & 0xf];
}

// UTF-8 encodes the C1 controls (U+0080..U+009F) as 0xC2 0x80..0x9F; some terminals act on them.
bool is_c1_control_at(std::string_view text, std::size_t i) {
    return i + 1 < text.size() && static_cast<unsigned char>(text[i]) == 0xc2 &&
           static_cast<unsigned char>(text[i + 1]) >= 0x80 && static_cast<unsigned char>(text[i + 1]) <= 0x9f;
}

// Whether byte i starts a character (is not a UTF-8 continuation byte).
bool starts_character(std::string_view text, std::size_t i) {
    return i >= text.size() || (static_cast<unsigned char>(text[i]) & 0xc0) != 0x80;
}

}  // namespace

std::string escaped(std::string_view text) {
    std::string out;
    out.reserve(text.size() + 1);
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        if (byte == '\n') {
            out += "\\n";
        } else if (byte == '\r') {
            out += "\\r";
        } else if (byte == '\t') {
            out += "\\t";
        } else if (byte == '\\') {
            out += "\\\\";
        } else if (byte < 0x20 || byte == 0x7f) {
            append_hex_escape(out, byte);
        } else if (is_c1_control_at(text, i)) {
            append_hex_escape(out, byte);
            // Takes the second byte along, so the loop does not see it again: U+009B, stored as c2
            // 9b, comes out as \xc2\x9b.
            append_hex_escape(out, static_cast<unsigned char>(text[++i]));
        } else {
            out += text[i];
        }
    }
    return out;
}

std::string capped(std::string_view text) {
    if (text.size() <= kUntrustedFieldCap) return std::string(text);
    // Cut before a character, never inside one (at most 3 bytes back).
    std::size_t kept = kUntrustedFieldCap;
    while (kept > kUntrustedFieldCap - 3 && !starts_character(text, kept)) --kept;
    // With 300 bytes and a three-byte character at 199 to 201, the cut moves from 200 back to 199
    // and 101 bytes are reported as left out.
    return fmt::format("{}... ({} more bytes left out)", text.substr(0, kept), text.size() - kept);
}

void line(std::string_view text) {
    auto& s = sink();
    std::string whole = escaped(text);
    std::lock_guard guard(s.lock);
    if (s.capture) {
        // The hook runs with the lock held, so it must not call line() or set_capture() itself:
        // the mutex is not recursive.
        s.capture(whole);
        return;
    }
    whole += '\n';
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
}

void lines(std::span<const std::string> texts) {
    auto& s = sink();
    std::vector<std::string> escaped_texts;
    escaped_texts.reserve(texts.size());
    for (const auto& text : texts) escaped_texts.push_back(escaped(text));
    std::lock_guard guard(s.lock);
    if (s.capture) {
        for (const auto& text : escaped_texts) s.capture(text);
        return;
    }
    std::string whole;
    for (const auto& text : escaped_texts) (whole += text) += '\n';
    std::fwrite(whole.data(), 1, whole.size(), stdout);
    std::fflush(stdout);
}

void set_capture(CaptureHook hook) {
    // Waits for a line in progress, so once this returns the previous hook is neither running nor
    // called again.
    std::lock_guard guard(sink().lock);
    sink().capture = std::move(hook);
}

}  // namespace corvane::log
