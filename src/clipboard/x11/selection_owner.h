// Owning CLIPBOARD: claiming it with a server timestamp, answering requests for our
// text (TARGETS, TIMESTAMP, UTF8_STRING, text/plain;charset=utf-8, TEXT, STRING, and
// several of them at once through MULTIPLE), large text incrementally (INCR), and letting
// go when another client takes over.
#pragma once

#include <X11/Xlib.h>

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "connection.h"

namespace corvane::clipboard::x11 {

class SelectionOwner {
public:
    explicit SelectionOwner(const Connection& connection);

    // Claims the selection for text; false when the server gave it to someone else.
    bool take(std::string text);
    // Our text if we still own the selection, else null. Asks the server: another
    // client's claim may be on its way to us as a SelectionClear not yet read.
    const std::string* current_text();

    void on_selection_clear(const XSelectionClearEvent& event);
    void on_selection_request(const XSelectionRequestEvent& request);
    // Progress of incremental transfers; false when the event is not one of theirs.
    bool on_property_notify(const XPropertyEvent& event);
    void expire(Clock::time_point now);
    std::optional<Clock::time_point> next_deadline() const;

private:
    struct Transfer {
        Window requestor;
        Atom property;
        Atom type;
        std::shared_ptr<const std::string> data;
        std::size_t offset = 0;
        bool finished = false;  // the closing zero-length piece is written
        Clock::time_point deadline;
    };

    std::optional<Time> server_time();
    bool answer(const XSelectionRequestEvent& request, Atom property);
    bool answer_one(const XSelectionRequestEvent& request, Atom target, Atom property);
    bool answer_multiple(const XSelectionRequestEvent& request, Atom property);
    bool send_text(const XSelectionRequestEvent& request, Atom property, Atom type,
                   std::shared_ptr<const std::string> data);
    void end_transfer(std::size_t index);

    Connection c_;
    std::shared_ptr<const std::string> text_;
    Time owned_since_ = CurrentTime;
    std::size_t incr_threshold_;
    std::vector<Transfer> transfers_;
};

}  // namespace corvane::clipboard::x11
