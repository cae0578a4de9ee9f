/*
 * Advances the caller's XXH3 state with the XXH3 code inlined here.
 */
#include "core/content_hash_wide.h"

#if DRAVEL_CONTENT_HASH_WIDE

#define XXH_INLINE_ALL
#include <xxhash.h>

void content_hash_wide::update(void* state, const void* data, std::size_t size) {
    XXH3_128bits_update(static_cast<XXH3_state_t*>(state), data, size);
}

#endif
