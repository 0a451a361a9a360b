#import <AppKit/AppKit.h>

#include "simulate/system_defined_event.h"

namespace inputsim::macos {

CGEventRef create_system_defined_event(const SystemDefinedEvent& event) {
    // Called from worker threads that have no pool of their own.
    @autoreleasepool {
        NSEvent* made = [NSEvent otherEventWithType:NSEventTypeSystemDefined
                                           location:NSZeroPoint
                                      modifierFlags:static_cast<NSEventModifierFlags>(event.modifier_flags)
                                          timestamp:0
                                       windowNumber:0
                                            context:nil
                                            subtype:event.subtype
                                              data1:static_cast<NSInteger>(event.data1)
                                              data2:static_cast<NSInteger>(event.data2)];
        CGEventRef quartz = made != nil ? made.CGEvent : nullptr;
        // The NSEvent owns its Quartz event and goes with the pool: ours is a reference of its own.
        if (quartz != nullptr) CFRetain(quartz);
        return quartz;
    }
}

}  // namespace inputsim::macos
