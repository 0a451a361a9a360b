// The in-memory clipboard used by tests.
#pragma once

#include "clipboard/clipboard.h"

namespace corvane::clipboard {

// Back to holding no text.
void clear_memory_clipboard();

}  // namespace corvane::clipboard
