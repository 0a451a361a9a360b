#include "inputsim/simulate.h"
#include "main_process/input_handlers.h"
#include "main_process/records.h"

namespace corvane::main_process {

void handle_wheel(std::int32_t mode, double dx, double dy) {
    const BrowserSettings settings = browser_settings();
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

}  // namespace corvane::main_process
