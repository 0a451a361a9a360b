// A private X server for tests: Xvfb on a display number no other rig of ours holds, in any
// network namespace, reachable through DISPLAY for the life of the test process.
#pragma once

#include <sys/types.h>

#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace corvane::test {

class Xvfb {
public:
    // Starts Xvfb and waits (bounded) until it accepts clients. Null, with the reason in
    // *error, when it could not be started.
    static std::unique_ptr<Xvfb> start(std::string* error);
    ~Xvfb();  // terminates the server and reaps it

    Xvfb(const Xvfb&) = delete;
    Xvfb& operator=(const Xvfb&) = delete;

    // ":N", the value DISPLAY is set to.
    const std::string& display() const { return display_; }

private:
    Xvfb(pid_t pid, std::string display, int claim) : pid_(pid), display_(std::move(display)), claim_(claim) {}
    // On that number, once it is claimed. *taken: another rig holds it, or another server
    // already listens on it.
    static std::unique_ptr<Xvfb> start_on(int display_number, bool* taken, std::string* error);
    pid_t pid_;
    std::string display_;
    int claim_;  // held while the server runs
};

// One server for the whole test binary: started before the first test, DISPLAY set,
// killed after the last. Register with ::testing::AddGlobalTestEnvironment.
class XvfbEnvironment : public ::testing::Environment {
public:
    void SetUp() override;
    void TearDown() override;

private:
    std::unique_ptr<Xvfb> server_;
};

}  // namespace corvane::test
