// Reading CLIPBOARD from another client: UTF8_STRING first, STRING when the owner does
// not offer it, incremental (INCR) transfers for large text, all within kReadTimeout.
#pragma once

#include <X11/Xlib.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "clipboard/clipboard.h"
#include "connection.h"

namespace corvane::clipboard::x11 {

class SelectionReader {
public:
    using Answer = std::function<void(TextRead)>;

    explicit SelectionReader(const Connection& connection) : c_(connection) {}

    // Asks the current owner; callers that arrive during a read share its result.
    void read(Answer answer);

    void on_selection_notify(const XSelectionEvent& event);
    // Pieces of an incremental transfer; false when the event is not one of them.
    bool on_property_notify(const XPropertyEvent& event);
    void expire(Clock::time_point now);
    std::optional<Clock::time_point> next_deadline() const;
    // The connection is gone: every waiting caller is told there was no answer.
    void fail_all();

private:
    struct Read {
        std::vector<Answer> answers;
        Clock::time_point started;
        Clock::time_point deadline;
        Atom target;
        bool incremental = false;
        bool latin1 = false;
        std::string data;
    };

    void request(Atom target);
    // A text, or why there is none.
    void finish(std::optional<std::string> text, TextRead::Outcome without_text = TextRead::Outcome::no_text);

    Connection c_;
    std::optional<Read> read_;
};

}  // namespace corvane::clipboard::x11
