#include "inputsim/simulate.h"
#include "remote_input/input_handlers.h"
#include "remote_input/records.h"

namespace corvane::remote_input {

void handle_wheel(const BrowserSettings& settings, std::int32_t mode, double dx, double dy) {
    const double h = dx * settings.scrollSpeed;
    double v = settings.scrollSpeed * dy;
    // The posting layer negates the vertical amount once more, so that without reversal
    // the posted wheel value has the sign of dy.
    if (!settings.scrollReversed) v = -v;
    if (mode == 0)
        inputsim::scroll_pixels(h, v);
    else
        inputsim::scroll_lines(h, v);
}

}  // namespace corvane::remote_input
