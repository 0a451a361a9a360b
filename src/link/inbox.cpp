#include "link/inbox.h"

#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>

namespace corvane::link {

bool is_motion(std::string_view message) { return message.starts_with("m,"); }

bool releases_input(std::string_view message) {
    return message.starts_with("keyup,") || message.starts_with("mouseup,");
}

Inbox::Inbox(boost::asio::any_io_executor executor, std::size_t max_bytes) : max_bytes_(max_bytes), wake_(executor, 1) {}

template <class Droppable>
void Inbox::drop_until_fits(std::size_t needed, Droppable droppable) {
    // With a cap of 100, 90 bytes waiting and 20 needed, messages go until at most 80 bytes
    // remain; those that are not droppable keep their place and order.
    for (auto it = messages_.begin(); it != messages_.end() && bytes_ + needed > max_bytes_;) {
        if (!droppable(it->text)) {
            ++it;
            continue;
        }
        bytes_ -= it->text.size();
        it = messages_.erase(it);
    }
}

bool Inbox::push(std::string message) {
    const runtime::Nanos arrived = runtime::now_ns();
    {
        std::lock_guard guard(lock_);
        // True although nothing is stored: the caller logs a false as too many waiting, which is
        // not the case after closing.
        if (closed_) return true;
        if (bytes_ + message.size() > max_bytes_ && releases_input(message)) {
            drop_until_fits(message.size(), is_motion);
            drop_until_fits(message.size(), [](std::string_view m) { return !releases_input(m); });
        }
        // Reached by a release too when the releases already waiting fill the cap.
        if (bytes_ + message.size() > max_bytes_) return false;
        bytes_ += message.size();
        messages_.push_back(Received{std::move(message), arrived});
    }
    // The channel holds one wake-up. When it is full the send fails harmlessly, as the wake-up
    // already there makes next() see this message too.
    wake_.try_send(boost::system::error_code{});
    return true;
}

void Inbox::close() {
    {
        std::lock_guard guard(lock_);
        closed_ = true;
    }
    wake_.try_send(boost::system::error_code{});
}

boost::asio::awaitable<std::vector<Received>> Inbox::next() {
    for (;;) {
        {
            std::lock_guard guard(lock_);
            std::vector<Received> taken;
            const bool motion = !messages_.empty() && is_motion(messages_.front().text);
            while (!messages_.empty() && (taken.empty() || (motion && is_motion(messages_.front().text)))) {
                bytes_ -= messages_.front().text.size();
                taken.push_back(std::move(messages_.front()));
                messages_.pop_front();
            }
            // Closing counts only once nothing was taken, so messages pushed before close() are
            // still delivered; the empty result then tells the consumer to end.
            if (!taken.empty() || closed_) co_return taken;
        }
        co_await wake_.async_receive(boost::asio::use_awaitable);
    }
}

bool Inbox::motion_or_idle_waits() const {
    std::lock_guard guard(lock_);
    return !messages_.empty() && (is_motion(messages_.front().text) || messages_.front().text == "mouseidle");
}

boost::asio::awaitable<void> Inbox::pause_unless_motion(std::chrono::nanoseconds pause) {
    using namespace boost::asio::experimental::awaitable_operators;
    const auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::steady_timer timer(executor, pause);
    for (;;) {
        {
            std::lock_guard guard(lock_);
            if (closed_) co_return;
        }
        if (motion_or_idle_waits() || timer.expiry() <= std::chrono::steady_clock::now()) co_return;
        // A wake taken here is no loss to next(): it looks at the messages before it waits.
        // (GCC 12 coroutine rule)
        auto expired = timer.async_wait(boost::asio::use_awaitable);
        auto woken = wake_.async_receive(boost::asio::use_awaitable);
        const auto which = co_await (std::move(expired) || std::move(woken));
        if (which.index() == 0) co_return;
    }
}

std::deque<std::string> Inbox::waiting() const {
    std::lock_guard guard(lock_);
    std::deque<std::string> texts;
    for (const Received& message : messages_) texts.push_back(message.text);
    return texts;
}

}  // namespace corvane::link
