// What the owner and reader share on the selection thread: our connection, our hidden
// window and the atoms. Used only on that thread.
#pragma once

#include <X11/Xlib.h>

#include <chrono>

#include "atoms.h"

namespace corvane::clipboard::x11 {

using Clock = std::chrono::steady_clock;

struct Connection {
    Display* display;
    Window window;
    Atoms atoms;
};

}  // namespace corvane::clipboard::x11
