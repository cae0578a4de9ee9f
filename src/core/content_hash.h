#pragma once

// The hash by which the manifest tells whether a file still holds what a run wrote: XXH3 with a
// 128-bit result. It is no cryptographic hash: it guards against changes made by chance (an
// edit, a later copy, a cut-off write), for which two different contents share a digest with a
// chance of 2^-128, and it is fast enough (12 to 40 GB/s a core, SHA-256 about 1) to hash every
// byte a copy writes as it passes. The digest is the same on every processor and system.

#include <cstddef>
#include <string>

class ContentHash {
public:
    /// The name of the manifest's field that holds this digest.
    static constexpr const char* kField = "xxh128";

    ContentHash();
    /// Adds `size` bytes to the hashed stream.
    void update(const void* data, std::size_t size);
    /// The digest of everything added, as 32 lower-case hexadecimal digits (the 128-bit value,
    /// high half first, as `xxhsum -H2` prints it). The object is used up.
    std::string hex_digest();

    /// The digest of one text.
    static std::string of(const std::string& text);
    /// True when the processor's AVX2 unit does the work.
    static bool wide();
    /// The digest of one text without the AVX2 unit (tests compare the two ways).
    static std::string narrow_of(const std::string& text);

private:
    bool narrow_ = false;
    // XXH3's state, which needs 64-byte alignment; its size is checked where it is used.
    alignas(64) unsigned char state_[640];
};
