/*
 * Runs node with the rig script on two pipes and trades one JSON object per line with it. Callers
 * write commands under write_mutex_, while a reader thread parses the output into events_ under
 * mutex_ and wakes waiters through arrived_. The wait and take functions remove what matches and
 * leave the rest in order, so an answer that comes before anyone asks for it is kept. Once the
 * output ends, ended_ makes a wait look at the queue and return without sleeping. Teardown has a
 * fixed order: quit, close stdin, reap, kill the group, join the reader.
 */
#include "browser_peer.h"

#include <csignal>
#include <cstdio>
#include <cstring>
#include <spawn.h>
#include <stdexcept>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace corvane::test {

BrowserPeer::BrowserPeer(std::chrono::milliseconds ready_timeout) {
    // A write to a rig that died must fail, not end the test process.
    std::signal(SIGPIPE, SIG_IGN);
    int in[2], out[2];
    if (pipe(in) != 0 || pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    // The child keeps the pipes only as its stdin and stdout. A leftover copy of in[1] would hold
    // its own stdin open, and closing to_rig_ would then give it no end of file.
    for (int fd : {in[0], in[1], out[0], out[1]}) posix_spawn_file_actions_addclose(&actions, fd);
    // A process group of its own, so that whatever Chromium leaves behind can be ended with it.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    // Group 0 means a new group numbered like the child's pid, which is what lets the destructor
    // signal -pid_.
    posix_spawnattr_setpgroup(&attributes, 0);
    const char* script = CORVANE_BROWSER_RIG_SCRIPT;
    char* argv[] = {const_cast<char*>("node"), const_cast<char*>(script), nullptr};
    const int spawned = posix_spawnp(&pid_, "node", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    // While the parent still held out[1], the reader would see no end of output after the child's
    // exit.
    close(in[0]);
    close(out[1]);
    // posix_spawnp returns the error number itself, so strerror takes spawned and not errno. No
    // reader thread exists yet, so both remaining ends are closed here.
    if (spawned != 0) {
        close(in[1]);
        close(out[0]);
        throw std::runtime_error(std::string("cannot start node: ") + std::strerror(spawned));
    }
    to_rig_ = in[1];
    reader_ = std::thread([this, fd = out[0]] { read_events(fd); });
    if (!wait_for("ready", ready_timeout)) throw std::runtime_error("the browser rig did not get ready");
}

BrowserPeer::~BrowserPeer() {
    send({{"cmd", "quit"}});
    if (to_rig_ >= 0) close(to_rig_);
    int status = 0;
    bool exited = false;
    // Up to 100 looks, 100 ms apart: about 10 seconds for the rig to close by itself.
    for (int i = 0; i < 100 && !exited; ++i) {
        exited = waitpid(pid_, &status, WNOHANG) == pid_;
        if (!exited) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    // Our own process group: node and the Chromium processes it started, nothing else.
    kill(-pid_, SIGKILL);
    if (!exited) waitpid(pid_, &status, 0);
    // The reader stops when the last holder of the output pipe is gone. Joining before the group
    // is killed could block on a Chromium process that inherited it.
    if (reader_.joinable()) reader_.join();
}

bool BrowserPeer::send(const nlohmann::json& command) {
    const std::string line = command.dump() + "\n";
    std::lock_guard lock(write_mutex_);
    if (to_rig_ < 0) return false;
    // One write may take only part of the line. The lock is held until the last byte, so commands
    // from two threads cannot mix within a line.
    std::size_t done = 0;
    while (done < line.size()) {
        const ssize_t written = write(to_rig_, line.data() + done, line.size() - done);
        if (written <= 0) return false;
        done += static_cast<std::size_t>(written);
    }
    return true;
}

bool BrowserPeer::ack(const nlohmann::json& command, std::chrono::milliseconds timeout) {
    const std::string cmd = command["cmd"];
    send(command);
    const auto reply = wait_for(
        [&](const nlohmann::json& e) { return e.value("cmd", "") == cmd && (e["type"] == "ack" || e["type"] == "error"); },
        timeout);
    if (reply && (*reply)["type"] == "error") std::fprintf(stderr, "browser rig: %s\n", reply->dump().c_str());
    return reply && (*reply)["type"] == "ack";
}

std::optional<nlohmann::json> BrowserPeer::wait_for(std::string_view type, std::chrono::milliseconds timeout) {
    return wait_for([type](const nlohmann::json& event) { return event.value("type", "") == type; }, timeout);
}

std::optional<nlohmann::json> BrowserPeer::wait_for(const std::function<bool(const nlohmann::json&)>& match,
                                                    std::chrono::milliseconds timeout) {
    // The deadline is fixed once, so wake-ups for unrelated events do not extend the wait.
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    std::unique_lock lock(mutex_);
    for (;;) {
        // match runs with mutex_ held and must not call back into this object's queue functions.
        for (auto it = events_.begin(); it != events_.end(); ++it) {
            if (match(*it)) {
                auto event = std::move(*it);
                events_.erase(it);
                return event;
            }
        }
        if (ended_ || arrived_.wait_until(lock, deadline) == std::cv_status::timeout) {
            // One last look: the event may have come with the wake-up.
            for (auto it = events_.begin(); it != events_.end(); ++it) {
                if (match(*it)) {
                    auto event = std::move(*it);
                    events_.erase(it);
                    return event;
                }
            }
            return std::nullopt;
        }
    }
}

std::vector<nlohmann::json> BrowserPeer::take_all(std::string_view type) {
    std::lock_guard lock(mutex_);
    std::vector<nlohmann::json> taken;
    for (auto it = events_.begin(); it != events_.end();) {
        if (it->value("type", "") == type) {
            taken.push_back(std::move(*it));
            it = events_.erase(it);
        } else {
            ++it;
        }
    }
    return taken;
}

void BrowserPeer::read_events(int fd) {
    FILE* stream = fdopen(fd, "r");
    char* buffer = nullptr;
    size_t capacity = 0;
    while (stream && getline(&buffer, &capacity, stream) > 0) {
        // With exceptions switched off, bad input gives a discarded value. A parse exception
        // escaping this thread would end the whole test process.
        auto event = nlohmann::json::parse(buffer, nullptr, false);
        if (event.is_discarded() || !event.is_object()) {
            std::fprintf(stderr, "[browser rig] unreadable line: %s", buffer);
            continue;
        }
        std::lock_guard lock(mutex_);
        events_.push_back(std::move(event));
        arrived_.notify_all();
    }
    free(buffer);
    if (stream) fclose(stream);
    std::lock_guard lock(mutex_);
    // Set under mutex_, so a waiter cannot check ended_, miss the change and then sleep through
    // the notification.
    ended_ = true;
    arrived_.notify_all();
}

}  // namespace corvane::test
