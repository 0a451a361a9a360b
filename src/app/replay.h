// Drives remote input from a file of message texts, one per line, exactly as the data
// channel would: each outcome is carried out before the next line is read.
#pragma once

#include <istream>
#include <ostream>

namespace corvane::app {

// Replies that would go back to the browser are written to out as "reply: TEXT".
void replay_messages(std::istream& in, std::ostream& out);

}  // namespace corvane::app
