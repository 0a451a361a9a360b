#include "quartz_backend.h"

#include <atomic>
#include <utility>

#include "simulate/media_keys.h"
#include "simulate/quartz_posting.h"

namespace inputsim::macos {
namespace {

// Quartz keeps no connection of ours: every post creates its own source and event.
class QuartzBackend final : public Backend {
public:
    explicit QuartzBackend(LogLine log_line) : log_line_(std::move(log_line)) {}

    bool post(const SyntheticEvent& event) override {
        // A key macOS has no event for is taken and dropped, said once rather than
        // reported as a failed post at every press and release.
        if (is_key_macos_lacks(event)) {
            if (!said_no_stop_key_.exchange(true) && log_line_)
                log_line_("input: macOS has no media stop key, MediaStop is ignored");
            return true;
        }
        return post_quartz_event(event);
    }
    void move_by(std::int32_t dx, std::int32_t dy) override { move_quartz_pointer_by(dx, dy); }
    void scroll(ScrollAxis axis, std::int64_t amount, ScrollUnit unit) override {
        post_quartz_scroll(axis, amount, unit);
    }
    std::optional<Point> pointer_location() override { return quartz_pointer_location(); }

private:
    const LogLine log_line_;
    std::atomic<bool> said_no_stop_key_{false};
};

}  // namespace

std::shared_ptr<Backend> make_quartz_backend(LogLine log_line) {
    return std::make_shared<QuartzBackend>(std::move(log_line));
}

}  // namespace inputsim::macos
