// A clipboard manager of the test's own, as desktops run one: it owns CLIPBOARD_MANAGER and,
// asked to SAVE_TARGETS, reads CLIPBOARD's UTF8_STRING from its owner (alone, or through
// MULTIPLE with STRING and a target no text owner has, as desktop managers save every target
// in one request), keeps the text, takes CLIPBOARD over and serves the text from then on.
// Or, made silent, never answers at all.
#pragma once

#include <atomic>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;

namespace corvane::test {

class XClipboardManager {
public:
    enum class Mode { saves, saves_through_multiple, silent };

    // Null when no X server is reachable or CLIPBOARD_MANAGER could not be taken.
    static std::unique_ptr<XClipboardManager> start(Mode mode);
    ~XClipboardManager();  // gives CLIPBOARD_MANAGER (and CLIPBOARD, if it took it) up

    // SAVE_TARGETS requests received so far.
    int save_requests() const { return save_requests_; }
    // The text it saved, once it has.
    std::optional<std::string> saved() const;
    // Through MULTIPLE: what STRING gave, and the targets of the answered list (a target the
    // owner could not give comes back as "None").
    std::optional<std::string> saved_latin1() const;
    std::vector<std::string> multiple_targets() const;

private:
    XClipboardManager(_XDisplay* display, unsigned long window, Mode mode)
        : display_(display), window_(window), mode_(mode) {}
    void serve();
    void save(const void* request);
    // The reply to one conversion of CLIPBOARD into property; false when refused or late.
    bool convert(unsigned long target, unsigned long property);
    std::optional<std::string> take_text(unsigned long property);
    std::vector<std::string> take_pair_targets(unsigned long property);
    void answer_clipboard(const void* request);

    _XDisplay* display_;
    unsigned long window_;
    Mode mode_;
    std::atomic<bool> stop_{false};
    std::atomic<int> save_requests_{0};
    mutable std::mutex lock_;
    std::optional<std::string> saved_;
    std::optional<std::string> saved_latin1_;
    std::vector<std::string> multiple_targets_;
    std::thread thread_;
};

}  // namespace corvane::test
