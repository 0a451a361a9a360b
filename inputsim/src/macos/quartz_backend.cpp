#include "quartz_backend.h"

#include "simulate/quartz_posting.h"

namespace inputsim::macos {
namespace {

// Quartz keeps no connection of ours: every post creates its own source and event.
class QuartzBackend final : public Backend {
public:
    bool post(const SyntheticEvent& event) override { return post_quartz_event(event); }
    void move_by(std::int32_t dx, std::int32_t dy) override { move_quartz_pointer_by(dx, dy); }
    void scroll(ScrollAxis axis, std::int64_t amount, ScrollUnit unit) override {
        post_quartz_scroll(axis, amount, unit);
    }
    std::optional<Point> pointer_location() override { return quartz_pointer_location(); }
};

}  // namespace

std::shared_ptr<Backend> make_quartz_backend() { return std::make_shared<QuartzBackend>(); }

}  // namespace inputsim::macos
