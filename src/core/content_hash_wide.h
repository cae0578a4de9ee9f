#pragma once

// XXH3 on the AVX2 unit: a file of its own, built for that unit, whose code runs only where
// the processor has it (ContentHash asks first). Nothing but this function is in it, so that no
// code built for AVX2 is shared with the rest of the program.

#include <cstddef>

// Not on Windows, where GCC does not align the stack for AVX's registers (its bug 54412).
#if defined(__x86_64__) && (defined(__GNUC__) || defined(__clang__)) && !defined(_WIN32)
#define DRAVEL_CONTENT_HASH_WIDE 1
#else
#define DRAVEL_CONTENT_HASH_WIDE 0
#endif

namespace content_hash_wide {

/// XXH3_128bits_update() on `state`, an XXH3_state_t.
void update(void* state, const void* data, std::size_t size);

}  // namespace content_hash_wide
