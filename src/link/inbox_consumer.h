// Carries out one data channel's messages from its inbox strictly in order: each message
// (or run of moves taken together) is dispatched and its follow-up done before the next.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <string>

#include "link/inbox.h"
#include "remote_input/phone_state.h"

namespace corvane::link {

// Sends a reply to the browser; a failed send is logged with `failure_line` ("{}" is the reason).
using Reply = std::function<void(const std::string& text, const char* failure_line)>;

// Runs on the inbox's executor until the inbox is closed and empty; the phone's state is
// touched only there.
boost::asio::awaitable<void> consume_inbox(Inbox& inbox, remote_input::PhoneState& phone, Reply reply);

}  // namespace corvane::link
