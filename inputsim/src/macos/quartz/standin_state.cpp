/*
 * Holds the one process-wide state, built thread-safely on first use.
 */
#include "quartz/standin_state.h"

namespace inputsim::quartz {

StandInState& standin_state() {
    static StandInState state;
    return state;
}

}  // namespace inputsim::quartz
