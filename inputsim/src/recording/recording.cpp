#include "inputsim/recording.h"

#include <utility>

namespace inputsim::recording {

template <class T>
void RecordingBackend::keep(T&& what) {
    if (keeping_) record_.emplace_back(std::forward<T>(what));
}

bool RecordingBackend::post(const SyntheticEvent& event) {
    std::lock_guard guard(lock_);
    if (refuses_ && refuses_(event)) return false;
    keep(event);
    return true;
}

void RecordingBackend::move_by(std::int32_t dx, std::int32_t dy) {
    std::lock_guard guard(lock_);
    keep(PointerMove{dx, dy});
    if (location_) location_ = Point{location_->x + dx, location_->y + dy};
}

void RecordingBackend::scroll(ScrollAxis axis, std::int64_t amount, ScrollUnit unit) {
    std::lock_guard guard(lock_);
    keep(ScrollPost{axis, amount, unit});
}

std::optional<Point> RecordingBackend::pointer_location() {
    std::lock_guard guard(lock_);
    return location_;
}

std::vector<Recorded> RecordingBackend::take() {
    std::lock_guard guard(lock_);
    return std::exchange(record_, {});
}

void RecordingBackend::set_pointer_location(std::optional<Point> location) {
    std::lock_guard guard(lock_);
    location_ = location;
}

void RecordingBackend::refuse(std::function<bool(const SyntheticEvent&)> refuses) {
    std::lock_guard guard(lock_);
    refuses_ = std::move(refuses);
}

void RecordingBackend::set_keeping(bool keep) {
    std::lock_guard guard(lock_);
    keeping_ = keep;
}

std::shared_ptr<RecordingBackend> install() {
    auto backend = std::make_shared<RecordingBackend>();
    use_backend(backend);
    return backend;
}

namespace {

std::shared_ptr<RecordingBackend> in_use() { return std::dynamic_pointer_cast<RecordingBackend>(backend_in_use()); }

}  // namespace

std::vector<Recorded> take() {
    const auto backend = in_use();
    return backend ? backend->take() : std::vector<Recorded>{};
}

void set_pointer_location(std::optional<Point> location) {
    if (const auto backend = in_use()) backend->set_pointer_location(location);
}

void refuse(std::function<bool(const SyntheticEvent&)> refuses) {
    if (const auto backend = in_use()) backend->refuse(std::move(refuses));
}

void set_keeping(bool keep) {
    if (const auto backend = in_use()) backend->set_keeping(keep);
}

}  // namespace inputsim::recording
