// X11 input through XTest, on a connection of our own opened on first use.
#pragma once

#include <memory>

#include "inputsim/backend.h"

namespace inputsim::x11 {

std::shared_ptr<Backend> make_xtest_backend();

}  // namespace inputsim::x11
