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
    // Called with every press and release that was actually posted.
    void note_posted(const inputsim::SyntheticEvent& event);

    // Posts a release for everything still held, logs the released ones on one line, and
    // forgets them.
    void release_all();

    std::vector<std::string> held_names() const;

private:
    mutable std::mutex lock_;
    std::vector<inputsim::KeyboardKey> keys_;
    std::vector<inputsim::PointerButton> buttons_;
};

}  // namespace corvane::remote_input
