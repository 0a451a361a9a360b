// A second, independent X client for clipboard tests: it reads CLIPBOARD the way other
// applications do (following INCR), and can own it with content of its own, answering
// from a thread of its own, or not answering at all.
#pragma once

#include <atomic>
#include <chrono>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

struct _XDisplay;

namespace corvane::test {

class XSelectionPeer {
public:
    struct Reply {
        std::string type;                 // atom name of the property type
        std::string bytes;                // 8-bit data
        std::vector<std::string> atoms;   // for ATOM replies (TARGETS)
    };

    static std::unique_ptr<XSelectionPeer> open();
    ~XSelectionPeer();

    // Converts CLIPBOARD to target; none when refused or not answered in time.
    std::optional<Reply> read(const std::string& target, std::chrono::milliseconds timeout);

    // Takes CLIPBOARD and answers requests for any of the targets (atom names) with
    // bytes, as type target, in one property. An empty target set: never answer.
    bool own(std::string bytes, std::set<std::string> targets);
    // Gives the selection up so that nobody owns it.
    void disown();

private:
    XSelectionPeer(_XDisplay* reader, _XDisplay* owner, unsigned long reader_window, unsigned long owner_window)
        : reader_(reader), owner_(owner), reader_window_(reader_window), owner_window_(owner_window) {}
    void stop_serving();
    void serve(std::string bytes, std::set<std::string> targets);

    _XDisplay* reader_;
    _XDisplay* owner_;
    unsigned long reader_window_;
    unsigned long owner_window_;
    std::thread server_;
    std::atomic<bool> stop_{false};
};

}  // namespace corvane::test
