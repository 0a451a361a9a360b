// simulate.h's functions on every platform: the wheel convention here, injection by the
// backend in use. Nothing here waits: a post goes out when it is asked for. What keeps a
// burst from flooding the platform is that the data channel's consumer takes every move
// waiting behind the one it handles as one run and posts their sum once (link/inbox.h), and
// that a backend whose platform is behind waits for it (a full socket, a call in flight)
// while more moves gather there. A clock between posts only held back moves that could go.
#include "inputsim/simulate.h"

#include <memory>
#include <mutex>

#include "post_scroll.h"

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

void scroll(ScrollAxis axis, std::int64_t amount, ScrollUnit unit) {
    if (auto backend = backend_in_use()) backend->scroll(axis, amount, unit);
}

}  // namespace

void use_backend(std::shared_ptr<Backend> backend) {
    auto& slot = ACTIVE_BACKEND();
    std::lock_guard guard(slot.lock);
    slot.backend = std::move(backend);
}

// A copy, so that a backend replaced meanwhile lives until this post is done.
std::shared_ptr<Backend> backend_in_use() {
    auto& slot = ACTIVE_BACKEND();
    std::lock_guard guard(slot.lock);
    return slot.backend;
}

bool post_event(const SyntheticEvent& event) {
    auto backend = backend_in_use();
    return backend && backend->post(event);
}

void move_pointer_by(std::int32_t dx, std::int32_t dy) {
    if (auto backend = backend_in_use()) backend->move_by(dx, dy);
}

void post_scroll(std::int32_t h, std::int32_t v, ScrollUnit unit) {
    // The vertical amount is negated into a wheel value (positive = up), so that every
    // backend sees one convention.
    if (h != 0) scroll(ScrollAxis::Horizontal, h, unit);
    if (v != 0) scroll(ScrollAxis::Vertical, -std::int64_t{v}, unit);
}

std::optional<Point> pointer_location() {
    auto backend = backend_in_use();
    return backend ? backend->pointer_location() : std::nullopt;
}

}  // namespace inputsim
