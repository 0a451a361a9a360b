#include "app/replay.h"

#include <string>

#include "remote_input/dispatcher.h"
#include "remote_input/follow_up.h"

namespace corvane::app {

void replay_messages(std::istream& in, std::ostream& out) {
    // One phone for the whole file, as one data channel would be.
    remote_input::PhoneState phone;
    std::string line;
    while (std::getline(in, line)) {
        // Files written on other systems may end lines with CR LF.
        if (!line.empty() && line.back() == '\r') line.pop_back();
        const auto outcome = remote_input::dispatch_message(phone, line);
        remote_input::run_follow_up_blocking(outcome, [&](const std::string& reply) {
            out << "reply: " << reply << '\n';
            out.flush();
        });
    }
}

}  // namespace corvane::app
