#include "platform/platform.h"

namespace platform {

namespace {
Platform* g_current = nullptr;
}

Platform& platform() { return g_current ? *g_current : native_platform(); }

ScopedPlatform::ScopedPlatform(Platform& substitute) : previous_(g_current) {
    g_current = &substitute;
}

ScopedPlatform::~ScopedPlatform() { g_current = previous_; }

}  // namespace platform
