// What remote input remembers of one phone between its messages: the motion rhythm and
// look-ahead, the browser's settings and description, and what it holds pressed. Each data
// channel's consumer owns one, so a new phone starts fresh; it is touched only on that
// consumer's strand, except `held`, which a link's end releases from any thread.
#pragma once

#include "remote_input/held_inputs.h"
#include "remote_input/key_presses.h"
#include "remote_input/pointer_motion.h"
#include "remote_input/records.h"

namespace corvane::remote_input {

struct PhoneState {
    MotionState motion;
    BrowserSettings settings;
    BrowserInfo info;
    HeldInputs held;
    KeyPresses key_presses;
};

}  // namespace corvane::remote_input
