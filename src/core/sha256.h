#pragma once

// SHA-256 of a stream of bytes, for the records that tell later whether a file is still the one
// a run wrote. On x86-64 processors with the SHA extensions the blocks are hashed by them (about
// eight times faster); the result is the same everywhere.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>

class Sha256 {
public:
    Sha256();
    /// Adds `size` bytes to the hashed stream.
    void update(const void* data, std::size_t size);
    /// The digest of everything added, as 64 lower-case hexadecimal digits. The object is used up.
    std::string hex_digest();

    /// The digest of one text.
    static std::string of(const std::string& text);
    /// The digest of one text without the processor's extensions (tests compare the two ways).
    static std::string portable_of(const std::string& text);

private:
    void finish();

    std::array<std::uint32_t, 8> state_;
    std::array<unsigned char, 64> block_{};
    std::size_t filled_ = 0;
    std::uint64_t total_ = 0;
    bool portable_ = false;
};
