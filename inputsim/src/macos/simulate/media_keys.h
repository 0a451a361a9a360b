// The keys macOS does not send as keyboard events: its keyboards' volume, player and
// brightness keys arrive as system-defined events of the auxiliary control buttons, each
// naming its key type and whether it went down or up. The media stop key has no such
// type on macOS.
#pragma once

#include <optional>

#include "inputsim/event.h"
#include "simulate/system_defined_event.h"

namespace inputsim::macos {

// The system-defined event of a media or brightness key going down or up; none for every
// other key.
std::optional<SystemDefinedEvent> media_key_event(const KeyboardKey& key, bool down);

// Whether event presses or releases a key that macOS has no way to post (MediaStop).
bool is_key_macos_lacks(const SyntheticEvent& event);

}  // namespace inputsim::macos
