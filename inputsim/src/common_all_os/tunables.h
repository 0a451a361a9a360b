// inputsim's tunables, each with the reason for its value. Protocol constants (versions,
// states, codes) stay beside the code that speaks the protocol.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>

namespace inputsim::tunables {

// How often a lost display server or compositor is looked for again: posts come every few
// ms, and a connect attempt to a server that is gone must not be paid for on each.
inline constexpr auto kReconnectInterval = std::chrono::seconds(1);

// --- Amounts per call. A hostile amount (2^31 lines) must not keep a connection's lock for
// minutes or flood the desktop: one call posts at most this much per axis and drops the rest.
inline constexpr std::int64_t kMaxWheelStepsPerCall = 100;
// As many pixels as the steps above scroll at about 40 px each.
inline constexpr std::int64_t kMaxWheelPixelsPerCall = 4000;
// Relative motion per call: beyond any screen, and within the 24.8 fixed point of Wayland.
inline constexpr std::int32_t kMaxMotionPerCall = 65535;

// --- X11: the server has wheel buttons, not amounts.
// A desktop wheel notch scrolls about three lines of 13 to 15 px; 40 px per click keeps a
// phone's pixel swipe moving content at roughly the distance the finger travelled.
inline constexpr std::int64_t kX11PixelsPerClick = 40;
inline constexpr std::int64_t kX11MaxClicksPerCall = kMaxWheelStepsPerCall;
// How long a spare keycode (bound to a character the layout lacks) keeps its symbol after
// its last stroke. Applications look keys up in their own copy of the keymap, which they
// fetch when told of a change; a binding given back at once could be gone before a busy
// application read the key.
inline constexpr auto kX11SpareKeycodeKeptFor = std::chrono::seconds(2);

// --- Wayland.
// One wheel notch is 15 in wl_pointer's axis units, as libinput reports a real wheel.
inline constexpr double kWaylandAxisPerStep = 15.0;
// A compositor that takes nothing from a full socket for this long is taken for gone.
inline constexpr int kWaylandBehindTimeoutMs = 1000;
// How long closing waits for the compositor to take our last posts (a release, a final
// scroll); a hung one is left.
inline constexpr int kWaylandSettleTimeoutMs = 250;
// At most this many characters outside our keymap's layout are bound to spare keys at
// once. Each binding adds a line to the keymap that every focused client compiles again;
// past it, the binding used least recently is reused. The held-key cap of the remote input
// (32) fits, so a page holding only such characters never runs out.
inline constexpr std::size_t kWaylandSpareKeys = 48;

// --- The RemoteDesktop portal.
// The portal is started on demand by the bus; its first answer can take a moment.
inline constexpr int kPortalProbeTimeoutMs = 5000;
// How long the portal may take to answer the calls still queued: the warm-up before posting
// starts, what is left (releases of what is held) before the session closes.
inline constexpr auto kPortalDrainLimit = std::chrono::milliseconds(1000);
// How long after a post the bus's own thread leaves the answers to the next post, which
// reads them itself: a stream of moves then costs no hand-off between threads.
inline constexpr auto kPortalAnswersLeftToPosts = std::chrono::milliseconds(50);

// --- Quartz.
// How far the pointer may move between two presses of one double-click. AppKit does not
// publish its own radius; a few points tolerate a shaky tap and nothing more.
inline constexpr double kDoubleClickDistance = 4.0;

}  // namespace inputsim::tunables
