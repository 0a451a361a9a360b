#import <AppKit/AppKit.h>

#include "simulate/pressed_buttons.h"

namespace inputsim::macos {

std::uint64_t pressed_mouse_buttons() {
    // Called from worker threads that have no pool of their own.
    @autoreleasepool {
        @try {
            return static_cast<std::uint64_t>([NSEvent pressedMouseButtons]);
        } @catch (NSException*) {
            // No buttons is the harmless reading: the move is posted as plain motion.
            return 0;
        }
    }
}

double double_click_interval_seconds() {
    @autoreleasepool {
        return [NSEvent doubleClickInterval];
    }
}

}  // namespace inputsim::macos
