// The XTest connection: one Display of our own, opened on first use, shared by every
// posting function under one lock (Xlib calls on a Display must not interleave).
#pragma once

#include <X11/Xlib.h>

#include <mutex>

namespace inputsim::x11 {

// Holds the connection lock for its lifetime. display() is null when no X server could
// be reached; callers then post nothing.
class LockedDisplay {
public:
    LockedDisplay();
    Display* display() const { return display_; }
    explicit operator bool() const { return display_ != nullptr; }

private:
    std::unique_lock<std::mutex> guard_;
    Display* display_;
};

}  // namespace inputsim::x11
