#include "clipboard/wayland/data_control_clipboard.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <unistd.h>
#include <wayland-client.h>

#include <algorithm>
#include <array>
#include <chrono>
#include <cstring>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <thread>
#include <vector>

#include "clipboard/wayland/tunables.h"
#include "wlr-data-control-unstable-v1-client-protocol.h"

namespace corvane::clipboard::wayland {
namespace {

using Clock = std::chrono::steady_clock;

// Text types in order of preference; the X11 names let Xwayland programs take our text.
constexpr std::array<const char*, 5> kTextTypes = {"text/plain;charset=utf-8", "text/plain", "UTF8_STRING", "TEXT",
                                                   "STRING"};

}  // namespace

struct DataControlClipboard::Session {
    // These pointers stay null until connect has filled them, which tells the destructor what
    // there is to undo when connect gave up halfway.
    wl_display* display = nullptr;
    wl_registry* registry = nullptr;
    wl_seat* seat = nullptr;
    zwlr_data_control_manager_v1* manager = nullptr;
    zwlr_data_control_device_v1* device = nullptr;
    // Offers announced by the compositor and the types each one lists.
    std::map<zwlr_data_control_offer_v1*, std::vector<std::string>> offers;
    // One of the keys of offers, or null when the clipboard holds nothing. It is destroyed through
    // offers, not on its own.
    zwlr_data_control_offer_v1* selection = nullptr;
    // What we own: the source and the text it hands out.
    zwlr_data_control_source_v1* source = nullptr;
    // Kept for as long as we own the selection, since a paste may ask for it at any time and more
    // than once.
    std::string source_text;
    // Never reset: once the connection or the device is gone, get_text returns nothing and
    // set_text returns false.
    bool dead = false;

    int wake = -1;  // eventfd: tasks are queued
    std::mutex lock;
    std::vector<std::function<void()>> tasks;
    bool stopping = false;
    std::thread thread;

    // Runs with no session thread left, either after the join or before one was started. The
    // objects must go before the disconnect, which frees the connection they refer to.
    ~Session() {
        if (wake >= 0) close(wake);
        if (display == nullptr) return;
        for (auto& [offer, types] : offers) zwlr_data_control_offer_v1_destroy(offer);
        if (source) zwlr_data_control_source_v1_destroy(source);
        if (device) zwlr_data_control_device_v1_destroy(device);
        if (manager) zwlr_data_control_manager_v1_destroy(manager);
        if (seat) wl_seat_destroy(seat);
        if (registry) wl_registry_destroy(registry);
        wl_display_disconnect(display);
    }

    void forget_offer(zwlr_data_control_offer_v1* offer) {
        // Erasing first makes a second call for the same offer harmless: it finds nothing to erase
        // and does not destroy the object again.
        if (offer == nullptr || offers.erase(offer) == 0) return;
        zwlr_data_control_offer_v1_destroy(offer);
    }

    // Runs task on the session's thread and returns its result.
    template <class T>
    T run(std::function<T()> task) {
        // Shared because std::function requires a copyable callable and a promise can only be
        // moved.
        auto promise = std::make_shared<std::promise<T>>();
        auto result = promise->get_future();
        {
            std::lock_guard guard(lock);
            tasks.push_back([promise, task = std::move(task)] { promise->set_value(task()); });
        }
        const std::uint64_t one = 1;
        if (write(wake, &one, sizeof one) < 0) return T{};
        // Blocks until serve has run the task, so calling run from a task or a listener would make
        // the thread wait for itself.
        return result.get();
    }

    void serve();
};

namespace {

using Session = DataControlClipboard::Session;

// ---- offers
void offer_type(void* data, zwlr_data_control_offer_v1* offer, const char* type) {
    auto* s = static_cast<Session*>(data);
    if (auto it = s->offers.find(offer); it != s->offers.end()) it->second.emplace_back(type);
}
constexpr zwlr_data_control_offer_v1_listener kOfferListener = {offer_type};

// ---- the device
void device_data_offer(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* s = static_cast<Session*>(data);
    // The offer's types arrive in events that follow this one, so the entry and the listener must
    // be in place before this handler returns.
    s->offers.emplace(offer, std::vector<std::string>{});
    zwlr_data_control_offer_v1_add_listener(offer, &kOfferListener, s);
}
void device_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* s = static_cast<Session*>(data);
    // The compositor has replaced the selection, so the previous offer is of no more use. A null
    // offer means an empty clipboard and leaves selection null.
    if (s->selection != offer) s->forget_offer(s->selection);
    s->selection = offer;
}
void device_finished(void* data, zwlr_data_control_device_v1*) { static_cast<Session*>(data)->dead = true; }
// The primary selection (middle-click paste) is not ours to follow.
void device_primary_selection(void* data, zwlr_data_control_device_v1*, zwlr_data_control_offer_v1* offer) {
    auto* s = static_cast<Session*>(data);
    // This offer was also entered by device_data_offer, so it is destroyed here; otherwise one
    // would pile up with each primary selection.
    if (offer != s->selection) s->forget_offer(offer);
}
constexpr zwlr_data_control_device_v1_listener kDeviceListener = {device_data_offer, device_selection,
                                                                  device_finished, device_primary_selection};

// ---- our source
void write_all(int fd, const std::string& text) {
    std::size_t written = 0;
    while (written < text.size()) {
        const ssize_t n = write(fd, text.data() + written, text.size() - written);
        if (n > 0) {
            written += static_cast<std::size_t>(n);
            continue;
        }
        if (n < 0 && errno == EINTR) continue;
        pollfd writable{fd, POLLOUT, 0};
        if (n < 0 && errno == EAGAIN && poll(&writable, 1, static_cast<int>(kWriteTimeout.count())) > 0) continue;
        return;  // the reader went away or stalled
    }
}
void source_send(void* data, zwlr_data_control_source_v1*, const char*, int fd) {
    // Non-blocking so that a stalled reader costs a bounded wait, not the thread.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
    write_all(fd, static_cast<Session*>(data)->source_text);
    close(fd);
}
void source_cancelled(void* data, zwlr_data_control_source_v1* source) {
    auto* s = static_cast<Session*>(data);
    if (s->source == source) {
        s->source = nullptr;
        s->source_text.clear();
    }
    zwlr_data_control_source_v1_destroy(source);
}
constexpr zwlr_data_control_source_v1_listener kSourceListener = {source_send, source_cancelled};

// Called for each global while connect waits in its first round trip. The first seat is used and
// later ones are ignored.
void on_global(void* data, wl_registry* registry, uint32_t name, const char* interface, uint32_t version) {
    auto* s = static_cast<Session*>(data);
    if (std::strcmp(interface, wl_seat_interface.name) == 0 && s->seat == nullptr) {
        s->seat = static_cast<wl_seat*>(wl_registry_bind(registry, name, &wl_seat_interface, 1));
    } else if (std::strcmp(interface, zwlr_data_control_manager_v1_interface.name) == 0) {
        // Binding above the advertised version is a protocol error, so a compositor with version 1
        // gets 1. The cap of 2 is the version that brought the primary selection event, the last
        // one handled here.
        s->manager = static_cast<zwlr_data_control_manager_v1*>(
            wl_registry_bind(registry, name, &zwlr_data_control_manager_v1_interface, std::min(version, 2u)));
    }
}
// Does nothing, but must exist: libwayland aborts on an event whose listener entry is null.
void on_global_remove(void*, wl_registry*, uint32_t) {}
constexpr wl_registry_listener kRegistryListener = {on_global, on_global_remove};

}  // namespace

// Each pass waits for the compositor or the eventfd, dispatches events, then runs the queued
// tasks. A successful wl_display_prepare_read must be paired with either read_events or
// cancel_read, hence one of them in every branch. It succeeds only with an empty event queue, so
// pending events are dispatched first.
void DataControlClipboard::Session::serve() {
    const int fd = wl_display_get_fd(display);
    for (;;) {
        while (wl_display_prepare_read(display) != 0) wl_display_dispatch_pending(display);
        // Requests are only buffered until flushed; without this the poll could wait for answers
        // to requests that were never sent.
        wl_display_flush(display);
        std::array<pollfd, 2> fds{pollfd{fd, POLLIN, 0}, pollfd{wake, POLLIN, 0}};
        if (poll(fds.data(), fds.size(), -1) < 0 && errno != EINTR) {
            wl_display_cancel_read(display);
            dead = true;
        } else if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            if (wl_display_read_events(display) < 0) dead = true;
        } else {
            // Reached when only the eventfd fired, or when a signal interrupted poll and left
            // revents at zero.
            wl_display_cancel_read(display);
        }
        if (wl_display_dispatch_pending(display) < 0 || wl_display_get_error(display) != 0) dead = true;
        if (fds[1].revents & POLLIN) {
            std::uint64_t count = 0;
            // One read resets the counter, so two wake-ups may arrive as a single count of 2. That
            // is why the whole queue is taken below, not one task.
            if (read(wake, &count, sizeof count) < 0) count = 0;
            std::vector<std::function<void()>> queued;
            bool stop = false;
            {
                std::lock_guard guard(lock);
                queued.swap(tasks);
                stop = stopping;
            }
            // Run without the lock so that other threads can queue meanwhile, and before the stop
            // check so that callers already waiting get their result. The read intent has ended by
            // now, so tasks may do round trips.
            for (auto& task : queued) task();
            if (stop) return;
        }
    }
}

DataControlClipboard::DataControlClipboard(std::unique_ptr<Session> session) : session_(std::move(session)) {
    session_->thread = std::thread([s = session_.get()] { s->serve(); });
}

DataControlClipboard::~DataControlClipboard() {
    {
        std::lock_guard guard(session_->lock);
        session_->stopping = true;
    }
    const std::uint64_t one = 1;
    if (write(session_->wake, &one, sizeof one) < 0) {
        // The thread cannot be woken; leave it rather than wait forever.
        session_->thread.detach();
        // The detached thread still uses the session, so it is deliberately not freed.
        session_.release();
        return;
    }
    // The session is destroyed after this body, when its thread has ended.
    session_->thread.join();
}

std::unique_ptr<DataControlClipboard> DataControlClipboard::connect(const std::string& socket, std::string* error) {
    auto s = std::make_unique<Session>();
    s->display = wl_display_connect(socket.c_str());
    if (s->display == nullptr) {
        *error = "cannot connect to the Wayland compositor on " + socket;
        return nullptr;
    }
    s->registry = wl_display_get_registry(s->display);
    wl_registry_add_listener(s->registry, &kRegistryListener, s.get());
    // This round trip delivers the globals to on_global; both the manager and a seat are needed to
    // make the device.
    if (wl_display_roundtrip(s->display) < 0 || s->manager == nullptr || s->seat == nullptr) {
        *error = "the Wayland compositor on " + socket + " offers no data control (zwlr_data_control_manager_v1)";
        return nullptr;
    }
    s->device = zwlr_data_control_manager_v1_get_data_device(s->manager, s->seat);
    zwlr_data_control_device_v1_add_listener(s->device, &kDeviceListener, s.get());
    // The current selection arrives right after the device is made.
    if (wl_display_roundtrip(s->display) < 0) {
        *error = "the Wayland compositor on " + socket + " closed the connection";
        return nullptr;
    }
    s->wake = eventfd(0, EFD_CLOEXEC);
    if (s->wake < 0) {
        *error = "eventfd failed";
        return nullptr;
    }
    return std::unique_ptr<DataControlClipboard>(new DataControlClipboard(std::move(s)));
}

std::optional<std::string> DataControlClipboard::get_text() {
    // On the session's thread: ask the owner to write into a pipe we read here, so that the
    // thread stays free to serve the request when the owner is ourselves.
    const int fd = session_->run<int>([s = session_.get()]() -> int {
        // A selection another client set a moment ago is announced by now.
        if (s->dead || wl_display_roundtrip(s->display) < 0 || s->selection == nullptr) return -1;
        const auto& types = s->offers[s->selection];
        const auto type = std::find_first_of(types.begin(), types.end(), kTextTypes.begin(), kTextTypes.end(),
                                             [](const std::string& a, const char* b) { return a == b; });
        if (type == types.end()) return -1;
        int pipe_fds[2];
        if (pipe2(pipe_fds, O_CLOEXEC) != 0) return -1;
        zwlr_data_control_offer_v1_receive(s->selection, type->c_str(), pipe_fds[1]);
        close(pipe_fds[1]);
        wl_display_flush(s->display);
        return pipe_fds[0];
    });
    if (fd < 0) return std::nullopt;

    std::string text;
    const auto deadline = Clock::now() + kReadTimeout;
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        pollfd readable{fd, POLLIN, 0};
        if (left <= 0 || poll(&readable, 1, static_cast<int>(left)) <= 0) break;
        std::array<char, kReadChunkBytes> chunk;
        const ssize_t n = read(fd, chunk.data(), chunk.size());
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            close(fd);
            return text;
        }
        text.append(chunk.data(), static_cast<std::size_t>(n));
        if (text.size() > kMaxTextBytes) break;
    }
    close(fd);
    return std::nullopt;
}

bool DataControlClipboard::set_text(const std::string& text) {
    return session_->run<bool>([s = session_.get(), &text]() -> bool {
        if (s->dead) return false;
        if (s->source) zwlr_data_control_source_v1_destroy(s->source);
        s->source = zwlr_data_control_manager_v1_create_data_source(s->manager);
        // Set before the selection is, because a request for the text can arrive during the round
        // trip below.
        s->source_text = text;
        zwlr_data_control_source_v1_add_listener(s->source, &kSourceListener, s);
        // The protocol allows types to be added only before the source is made the selection.
        for (const char* type : kTextTypes) zwlr_data_control_source_v1_offer(s->source, type);
        zwlr_data_control_device_v1_set_selection(s->device, s->source);
        // Once the compositor has taken it, a get_text from anyone sees the new text.
        return wl_display_roundtrip(s->display) >= 0;
    });
}

}  // namespace corvane::clipboard::wayland
