#include "simulate/quartz_objects.h"
#include "simulate/quartz_posting.h"

namespace inputsim::macos {

std::optional<Point> quartz_pointer_location() {
    // A null source still yields an event with the location, so its failure is not
    // a reason to give up here.
    const EventSource source = create_hid_source();
    return location_from(source.get());
}

}  // namespace inputsim::macos
