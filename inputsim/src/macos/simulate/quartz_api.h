// The Quartz declarations the posting code is written against: the system frameworks
// on macOS, our own recording stand-in everywhere else.
#pragma once

#ifdef __APPLE__
#include <CoreFoundation/CoreFoundation.h>
#include <CoreGraphics/CoreGraphics.h>
#else
#include "quartz/quartz.h"
#endif
