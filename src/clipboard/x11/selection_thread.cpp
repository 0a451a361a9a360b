#include "selection_thread.h"

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <future>

#include "clipboard_manager.h"
#include "tunables.h"
#include "x_errors.h"

namespace corvane::clipboard::x11 {

std::unique_ptr<SelectionThread> SelectionThread::start() {
    // The process talks X from several threads (this one, the input connection, a
    // toolkit); Xlib must know before its first connection.
    static std::once_flag threads_once;
    std::call_once(threads_once, [] { XInitThreads(); });

    Display* display = XOpenDisplay(nullptr);
    if (display == nullptr) return nullptr;
    int wake[2];
    if (pipe2(wake, O_CLOEXEC | O_NONBLOCK) != 0) {
        XCloseDisplay(display);
        return nullptr;
    }
    inputsim::x11::ignore_protocol_errors(display);
    // Never mapped: it only owns the selection and receives the answers to our requests.
    const Window window = XCreateSimpleWindow(display, DefaultRootWindow(display), -10, -10, 1, 1, 0, 0, 0);
    XSelectInput(display, window, PropertyChangeMask);
    return std::unique_ptr<SelectionThread>(new SelectionThread(display, window, wake[0], wake[1]));
}

SelectionThread::SelectionThread(Display* display, Window window, int wake_read, int wake_write)
    : c_{display, window, intern_atoms(display)},
      wake_read_(wake_read),
      wake_write_(wake_write),
      owner_(c_),
      reader_(c_) {
    // Losing the server (and with it the clipboard) is not worth the process.
    inputsim::x11::survive_connection_loss(display, on_connection_lost, this);
    thread_ = std::thread([this] { run(); });
}

SelectionThread::~SelectionThread() {
    {
        std::lock_guard guard(queue_lock_);
        quit_ = true;
    }
    const char byte = 1;
    (void)!write(wake_write_, &byte, 1);
    thread_.join();
    if (!closed_) close_display();
    close(wake_read_);
    close(wake_write_);
}

void SelectionThread::close_display() {
    inputsim::x11::forget_display(c_.display);
    XCloseDisplay(c_.display);
    closed_ = true;
}

void SelectionThread::on_connection_lost(Display*, void* self) { static_cast<SelectionThread*>(self)->lost_ = true; }

void SelectionThread::post(Work work) {
    {
        std::lock_guard guard(queue_lock_);
        queue_.push_back(std::move(work));
    }
    const char byte = 1;
    // A full pipe already holds a wake-up: nothing is lost when this write fails.
    (void)!write(wake_write_, &byte, 1);
}

void SelectionThread::read_text(std::function<void(TextRead)> done) {
    post([this, done = std::move(done)](bool connected) mutable {
        if (!connected) return done(TextRead{TextRead::Outcome::no_answer, {}});
        if (const std::string* ours = owner_.current_text()) return done(TextRead{TextRead::Outcome::text, *ours});
        reader_.read(std::move(done));
    });
}

std::optional<std::string> SelectionThread::get_text() {
    auto result = std::make_shared<std::promise<std::optional<std::string>>>();
    auto answer = result->get_future();
    read_text([result](TextRead read) {
        if (read.outcome != TextRead::Outcome::text) return result->set_value(std::nullopt);
        result->set_value(std::move(read.text));
    });
    // The thread enforces the read's deadlines itself; the margin covers a queue that was busy.
    if (answer.wait_for(kReadTransferLimit + 200ms) != std::future_status::ready) return std::nullopt;
    return answer.get();
}

bool SelectionThread::set_text(std::string text) {
    if (text.size() > kMaxTextBytes) return false;
    auto result = std::make_shared<std::promise<bool>>();
    auto answer = result->get_future();
    post([this, result, text = std::move(text)](bool connected) mutable {
        result->set_value(connected && owner_.take(std::move(text)));
    });
    return answer.wait_for(kSetTimeout) == std::future_status::ready && answer.get();
}

void SelectionThread::run_queued_work() {
    std::deque<Work> work;
    {
        std::lock_guard guard(queue_lock_);
        work.swap(queue_);
    }
    for (auto& w : work) w(!lost_);
}

void SelectionThread::dispatch(XEvent& event) {
    switch (event.type) {
    case SelectionRequest: owner_.on_selection_request(event.xselectionrequest); break;
    case SelectionClear: owner_.on_selection_clear(event.xselectionclear); break;
    case SelectionNotify: reader_.on_selection_notify(event.xselection); break;
    case PropertyNotify:
        if (!owner_.on_property_notify(event.xproperty)) reader_.on_property_notify(event.xproperty);
        break;
    default: break;
    }
}

int SelectionThread::poll_timeout_ms() const {
    auto next = owner_.next_deadline();
    if (const auto reader_next = reader_.next_deadline()) next = next ? std::min(*next, *reader_next) : reader_next;
    if (!next) return -1;
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(*next - Clock::now()).count();
    return static_cast<int>(std::clamp<long long>(left, 0, 60'000));
}

void SelectionThread::run() {
    for (;;) {
        {
            std::lock_guard guard(queue_lock_);
            if (quit_) break;
        }
        run_queued_work();
        if (!lost_) {
            // XPending flushes our output and reads whatever the server has sent.
            while (!lost_ && XPending(c_.display) > 0) {
                XEvent event;
                XNextEvent(c_.display, &event);
                dispatch(event);
            }
            const auto now = Clock::now();
            owner_.expire(now);
            reader_.expire(now);
            XFlush(c_.display);
        }
        if (lost_ && !closed_) {
            reader_.fail_all();
            // Xlib leaves a lost display locked for the thread that met the loss, which
            // is this one: closing it anywhere else would wait forever.
            close_display();
        }
        // Events already read into Xlib's queue would not wake poll.
        if (!lost_ && XEventsQueued(c_.display, QueuedAlready) > 0) continue;
        // A dead connection's socket stays readable; only the wake-up pipe counts then.
        pollfd fds[2] = {{wake_read_, POLLIN, 0}, {lost_ ? -1 : ConnectionNumber(c_.display), POLLIN, 0}};
        poll(fds, 2, lost_ ? -1 : poll_timeout_ms());
        if (fds[0].revents & POLLIN) {
            char drain[64];
            while (read(wake_read_, drain, sizeof drain) > 0) {
            }
        }
    }
    // What the phone pasted outlives us where a clipboard manager runs.
    if (!lost_ && owner_.current_text())
        save_to_clipboard_manager(
            c_, [this](XEvent& event) { dispatch(event); }, [this] { return !lost_; });
    // A loss met just now left the display locked for this thread (see the loop).
    if (lost_ && !closed_) close_display();
    // Every caller still waiting hears that there will be no answer.
    reader_.fail_all();
    std::deque<Work> left;
    {
        std::lock_guard guard(queue_lock_);
        left.swap(queue_);
    }
    for (auto& w : left) w(false);
}

}  // namespace corvane::clipboard::x11
