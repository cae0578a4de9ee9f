#pragma once

// The real system's platform class, for tests that derive from it to play one fault.

#ifdef _WIN32
#include "platform/win32/platform_win32.h"
#else
#include "platform/posix/platform_posix.h"
#endif

namespace testing_support {

#ifdef _WIN32
using NativePlatform = platform::Win32Platform;
#else
using NativePlatform = platform::PosixPlatform;
#endif

}  // namespace testing_support
