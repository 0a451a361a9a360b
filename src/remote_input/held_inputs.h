// The keys and buttons that one data channel pressed and has not released yet, so that a
// channel that goes away never leaves a key or button held down on this desktop.
#pragma once

#include <mutex>
#include <string>
#include <vector>

#include "inputsim/event.h"

namespace corvane::remote_input {

class HeldInputs {
public:
    HeldInputs() = default;
    HeldInputs(const HeldInputs&) = delete;
    HeldInputs& operator=(const HeldInputs&) = delete;
    // Whatever is still held is released: the last resort for a channel torn down with
    // its runtime.
    ~HeldInputs();

    // Called with every press and release that was actually posted. After end(), a press
    // is released at once.
    void note_posted(const inputsim::SyntheticEvent& event);

    // Posts a release for everything still held, logs the released ones on one line, and
    // forgets them.
    void release_all();

    // release_all, for a channel whose link has ended: a press still being posted on the
    // channel's thread meanwhile is released as soon as it is noted. Safe from any thread.
    void end();

    std::vector<std::string> held_names() const;

private:
    mutable std::mutex lock_;
    bool ended_ = false;
    std::vector<inputsim::KeyboardKey> keys_;
    std::vector<inputsim::PointerButton> buttons_;
};

}  // namespace corvane::remote_input
