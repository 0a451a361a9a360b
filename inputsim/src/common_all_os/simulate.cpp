// simulate.h's functions on Linux: pacing here, injection by the backend in use.
#include <memory>
#include <mutex>

#include "inputsim/backend.h"
#include "inputsim/pacing.h"

namespace inputsim {
namespace {

struct ActiveBackend {
    std::mutex lock;
    std::shared_ptr<Backend> backend;
};

ActiveBackend& ACTIVE_BACKEND() {
    static ActiveBackend slot;
    return slot;
}

// A copy, so that a backend replaced meanwhile lives until this post is done.
std::shared_ptr<Backend> active() {
    auto& slot = ACTIVE_BACKEND();
    std::lock_guard guard(slot.lock);
    return slot.backend;
}

void scroll_paced(ScrollAxis axis, std::int64_t amount, ScrollUnit unit) {
    wait_for_post_slot();
    if (auto backend = active()) backend->scroll(axis, amount, unit);
}

}  // namespace

void use_backend(std::shared_ptr<Backend> backend) {
    auto& slot = ACTIVE_BACKEND();
    std::lock_guard guard(slot.lock);
    slot.backend = std::move(backend);
}

bool post_event(const SyntheticEvent& event) {
    auto backend = active();
    return backend && backend->post(event);
}

void move_pointer_by(std::int32_t dx, std::int32_t dy) {
    wait_for_post_slot();
    if (auto backend = active()) backend->move_by(dx, dy);
}

void post_scroll(std::int32_t h, std::int32_t v, ScrollUnit unit) {
    // The vertical amount is negated into a wheel value (positive = up), exactly as the
    // Quartz layer does, so that callers see one convention on every platform.
    if (h != 0) scroll_paced(ScrollAxis::Horizontal, h, unit);
    if (v != 0) scroll_paced(ScrollAxis::Vertical, -std::int64_t{v}, unit);
}

std::optional<Point> pointer_location() {
    auto backend = active();
    return backend ? backend->pointer_location() : std::nullopt;
}

}  // namespace inputsim
