// The recording backend: nothing reaches the operating system, every post is kept in order
// for a test to read. It records what it is given and refuses only what a test tells it to.
// The pointer starts at (0, 0) and follows the relative moves.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <variant>
#include <vector>

#include "inputsim/backend.h"
#include "inputsim/event.h"

namespace inputsim::recording {

struct PointerMove {
    std::int32_t dx;
    std::int32_t dy;
    friend bool operator==(const PointerMove&, const PointerMove&) = default;
};
// One axis as the backend was given it: a wheel value (vertical positive = up,
// horizontal positive = left).
struct ScrollPost {
    ScrollAxis axis;
    std::int64_t amount;
    ScrollUnit unit;
    friend bool operator==(const ScrollPost&, const ScrollPost&) = default;
};
using Recorded = std::variant<SyntheticEvent, PointerMove, ScrollPost>;

class RecordingBackend final : public Backend {
public:
    bool post(const SyntheticEvent& event) override;
    void move_by(std::int32_t dx, std::int32_t dy) override;
    void scroll(ScrollAxis axis, std::int64_t amount, ScrollUnit unit) override;
    std::optional<Point> pointer_location() override;

    // Everything recorded since the last call, forgotten here.
    std::vector<Recorded> take();
    void set_pointer_location(std::optional<Point> location);
    // Events for which refuses returns true are not posted (post returns false); none by default.
    void refuse(std::function<bool(const SyntheticEvent&)> refuses);
    // Benchmarks turn keeping off so that the record does not grow; posts still succeed or
    // fail as refuse says.
    void set_keeping(bool keep);

private:
    template <class T>
    void keep(T&& what);

    std::mutex lock_;
    std::vector<Recorded> record_;
    std::optional<Point> location_ = Point{0, 0};
    std::function<bool(const SyntheticEvent&)> refuses_;
    bool keeping_ = true;
};

// A fresh recording backend, put in use (use_backend) and returned.
std::shared_ptr<RecordingBackend> install();

// The same as install, for fixtures that start every test afresh.
inline void reset() { install(); }

// Shorthands for the recording backend in use; nothing (an empty record) when the backend
// in use is not one.
std::vector<Recorded> take();
void set_pointer_location(std::optional<Point> location);
void refuse(std::function<bool(const SyntheticEvent&)> refuses);
void set_keeping(bool keep);

}  // namespace inputsim::recording
