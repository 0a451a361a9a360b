// The thread that owns and reads CLIPBOARD. It has its own X connection and a hidden
// window, so it answers other clients even while every other thread of the process (a
// toolkit's main loop included) is blocked. Callers hand it work through a queue and a
// wake-up pipe and wait for the answer with a timeout.
#pragma once

#include <X11/Xlib.h>

#include <atomic>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "connection.h"
#include "selection_owner.h"
#include "selection_reader.h"

namespace corvane::clipboard::x11 {

class SelectionThread {
public:
    // Null when no X server is reachable.
    static std::unique_ptr<SelectionThread> start();
    // Hands our text, if we still own CLIPBOARD, to the clipboard manager (bounded), then ends
    // the thread; callers still waiting are told there was no answer.
    ~SelectionThread();

    SelectionThread(const SelectionThread&) = delete;
    SelectionThread& operator=(const SelectionThread&) = delete;

    // The answer comes on this thread (or at once when the server is gone); see
    // clipboard::read_text.
    void read_text(std::function<void(TextRead)> done);
    std::optional<std::string> get_text();
    bool set_text(std::string text);

    // The server went away; this thread answers nothing but failures from now on.
    bool lost() const { return lost_; }

private:
    // Each piece of work learns whether the connection can still be used.
    using Work = std::function<void(bool connected)>;

    SelectionThread(Display* display, Window window, int wake_read, int wake_write);
    void post(Work work);
    void run();
    void run_queued_work();
    void dispatch(XEvent& event);
    int poll_timeout_ms() const;
    void close_display();

    static void on_connection_lost(Display*, void* self);

    Connection c_;
    int wake_read_;
    int wake_write_;
    SelectionOwner owner_;
    SelectionReader reader_;

    std::mutex queue_lock_;
    std::deque<Work> queue_;
    bool quit_ = false;  // guarded by queue_lock_
    std::atomic<bool> lost_{false};
    bool closed_ = false;  // used by the thread, then by the destructor after the join
    std::thread thread_;
};

}  // namespace corvane::clipboard::x11
