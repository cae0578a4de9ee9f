/*
 * Computes XXH3 digests over a state kept in the object's own raw buffer. The constructor resets
 * that state, update() advances it through either the AVX2 build or the code inlined here, and
 * hex_digest() turns the result into text. Both builds work on the same bytes, so they must agree
 * on the state's layout.
 */
#include "core/content_hash.h"

#define XXH_INLINE_ALL
#include <xxhash.h>

#include "core/content_hash_wide.h"

namespace {

static_assert(sizeof(XXH3_state_t) <= 640, "ContentHash::state_ is too small for XXH3's state");

XXH3_state_t* state_of(unsigned char* storage) {
    return reinterpret_cast<XXH3_state_t*>(storage);
}

bool has_wide_unit() {
#if DRAVEL_CONTENT_HASH_WIDE
    // Static, so the processor is asked once, at the first call.
    static const bool has = __builtin_cpu_supports("avx2");
    return has;
#else
    return false;
#endif
}

}  // namespace

ContentHash::ContentHash() {
    XXH3_INITSTATE(state_of(state_));
    XXH3_128bits_reset(state_of(state_));
}

void ContentHash::update(const void* data, std::size_t size) {
#if DRAVEL_CONTENT_HASH_WIDE
    if (!narrow_ && has_wide_unit()) {
        content_hash_wide::update(state_, data, size);
        return;
    }
#endif
    XXH3_128bits_update(state_of(state_), data, size);
}

std::string ContentHash::hex_digest() {
    XXH128_hash_t hash = XXH3_128bits_digest(state_of(state_));
    XXH128_canonical_t canonical;
    // The canonical form is big-endian, which keeps the digits alike on every byte order.
    XXH128_canonicalFromHash(&canonical, hash);
    static const char digits[] = "0123456789abcdef";
    std::string hex(2 * sizeof canonical.digest, '0');
    for (std::size_t i = 0; i < sizeof canonical.digest; ++i) {
        // High half first: byte 0xa7 gives "a", then "7".
        hex[2 * i] = digits[canonical.digest[i] >> 4];
        hex[2 * i + 1] = digits[canonical.digest[i] & 15];
    }
    return hex;
}

std::string ContentHash::of(const std::string& text) {
    ContentHash hash;
    hash.update(text.data(), text.size());
    return hash.hex_digest();
}

bool ContentHash::wide() {
    return has_wide_unit();
}

std::string ContentHash::narrow_of(const std::string& text) {
    ContentHash hash;
    // Must come before update(), which chooses its path by it.
    hash.narrow_ = true;
    hash.update(text.data(), text.size());
    return hash.hex_digest();
}
