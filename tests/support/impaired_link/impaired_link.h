// An impaired network path of the test's own (impaired_link.sh): the calling process's
// namespace is the desktop's side (10.214.0.1), a new one the phone's (10.214.0.2), with
// delay, jitter and loss between them. Run the test in a network namespace of its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <string>

namespace corvane::test {

class ImpairedLink {
public:
    static constexpr const char* kDesktopAddress = "10.214.0.1";

    // delay in wirefilter's terms ("30+10": 20 to 40 ms each way; "0": none), loss in per
    // cent each way. Everything it starts ends by itself after `life`. Throws
    // std::runtime_error when the path cannot be made.
    ImpairedLink(const std::string& delay, double loss, std::chrono::seconds life);
    ~ImpairedLink();
    ImpairedLink(const ImpairedLink&) = delete;
    ImpairedLink& operator=(const ImpairedLink&) = delete;

    // Runs `start` with the calling thread in the phone's namespace, so that the processes it
    // starts (a browser) live there; the thread is back in its own namespace afterwards.
    void as_phone(const std::function<void()>& start) const;

private:
    pid_t pid_ = -1;
    int phone_ns_ = -1;
    int own_ns_ = -1;
    std::string dir_;
};

}  // namespace corvane::test
