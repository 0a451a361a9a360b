#include "impaired_link.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <stdexcept>
#include <string>

extern char** environ;

namespace corvane::test {

ImpairedLink::ImpairedLink(const std::string& delay, double loss, std::chrono::seconds life) {
    char pattern[] = "/tmp/corvane-impaired-XXXXXX";
    if (!::mkdtemp(pattern)) throw std::runtime_error("no folder for the impaired link");
    dir_ = pattern;
    int out[2];
    if (pipe(out) != 0) throw std::runtime_error("pipe failed");
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, out[0]);
    posix_spawn_file_actions_addclose(&actions, out[1]);
    // A process group of its own: the destructor ends it and everything it started.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    const std::string seconds = std::to_string(life.count());
    const std::string loss_text = std::to_string(loss);
    const char* script = CORVANE_IMPAIRED_LINK_SCRIPT;
    char* argv[] = {const_cast<char*>("sh"), const_cast<char*>(script), dir_.data(), const_cast<char*>(seconds.c_str()),
                    const_cast<char*>(delay.c_str()), const_cast<char*>(loss_text.c_str()), nullptr};
    const int spawned = posix_spawnp(&pid_, "sh", &actions, &attributes, argv, environ);
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    close(out[1]);
    if (spawned != 0) {
        close(out[0]);
        throw std::runtime_error("cannot start the impaired link's script");
    }
    // Its first line names the phone's namespace: "phone PID". The script gives up by itself
    // within seconds when something does not come up, closing the pipe.
    std::string line;
    char c = 0;
    while (read(out[0], &c, 1) == 1 && c != '\n') line += c;
    close(out[0]);
    int holder = 0;
    if (std::sscanf(line.c_str(), "phone %d", &holder) != 1) {
        kill(-pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        pid_ = -1;
        std::error_code ignored;
        std::filesystem::remove_all(dir_, ignored);  // no destructor runs for a throwing constructor
        throw std::runtime_error("the impaired link did not come up (is vde2 installed?)");
    }
    phone_ns_ = open(("/proc/" + std::to_string(holder) + "/ns/net").c_str(), O_RDONLY | O_CLOEXEC);
    own_ns_ = open("/proc/self/ns/net", O_RDONLY | O_CLOEXEC);
    if (phone_ns_ < 0 || own_ns_ < 0) throw std::runtime_error("cannot open the network namespaces");
}

ImpairedLink::~ImpairedLink() {
    if (pid_ > 0) {
        kill(-pid_, SIGTERM);
        waitpid(pid_, nullptr, 0);
        // The switches remove their taps as they end: the next rig needs the names.
        for (int i = 0; i < 100 && kill(-pid_, 0) == 0; ++i) usleep(50'000);
        kill(-pid_, SIGKILL);
    }
    if (phone_ns_ >= 0) close(phone_ns_);
    if (own_ns_ >= 0) close(own_ns_);
    std::error_code ignored;
    std::filesystem::remove_all(dir_, ignored);
}

void ImpairedLink::as_phone(const std::function<void()>& start) const {
    if (setns(phone_ns_, CLONE_NEWNET) != 0) throw std::runtime_error("cannot enter the phone's namespace");
    struct Back {
        int ns;
        ~Back() {
            if (setns(ns, CLONE_NEWNET) != 0) std::abort();  // the test would go on in the wrong network
        }
    } back{own_ns_};
    start();
}

}  // namespace corvane::test
