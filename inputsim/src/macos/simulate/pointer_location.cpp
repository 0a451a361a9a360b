#include "simulate/quartz_objects.h"

namespace inputsim {

std::optional<Point> pointer_location() {
    // A null source still yields an event with the location, so its failure is not
    // a reason to give up here.
    const macos::EventSource source = macos::create_hid_source();
    return macos::location_from(source.get());
}

}  // namespace inputsim
