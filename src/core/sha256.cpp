/*
 * Computes SHA-256 over bytes that arrive in pieces of whatever size. update() hashes whole
 * 64-byte blocks straight from the caller's memory and keeps a shorter rest in block_ for the next
 * call; hex_digest() pads that rest through finish() and prints the state. The blocks go through
 * one of two interchangeable compression functions with the same signature, one in plain C++ and
 * one on the x86 SHA instructions, picked by what the processor reports. Padding changes the
 * state, so an object gives one digest.
 */
#include "core/sha256.h"

#include <algorithm>
#include <cstring>

#if (defined(__x86_64__) || defined(__i386__)) && (defined(__GNUC__) || defined(__clang__))
// Limited to GCC and Clang, whose cpuid.h and per-function target attribute the accelerated path
// needs.
#define DRAVEL_SHA_EXTENSIONS 1
#include <cpuid.h>
#include <immintrin.h>
#endif

namespace {

// One constant per round; the accelerated path loads four in a row, so order and length matter to
// both ways.
const std::uint32_t kRound[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2,
};

// n must lie between 1 and 31: with 0 the left shift would be by 32, which is undefined.
inline std::uint32_t rotate_right(std::uint32_t x, int n) {
    return (x >> n) | (x << (32 - n));
}

// Additions here wrap modulo 2^32, as the algorithm wants, so the words have to stay unsigned
// 32-bit.
void compress_portable(std::uint32_t* state, const unsigned char* data, std::size_t blocks) {
    for (; blocks > 0; --blocks, data += 64) {
        std::uint32_t w[64];
        for (std::size_t i = 0; i < 16; ++i) {
            // Words are big-endian whatever the machine: the bytes 61 62 63 80 give 0x61626380.
            w[i] = (std::uint32_t(data[4 * i]) << 24) | (std::uint32_t(data[4 * i + 1]) << 16) |
                   (std::uint32_t(data[4 * i + 2]) << 8) | std::uint32_t(data[4 * i + 3]);
        }
        for (int i = 16; i < 64; ++i) {
            std::uint32_t s0 =
                rotate_right(w[i - 15], 7) ^ rotate_right(w[i - 15], 18) ^ (w[i - 15] >> 3);
            std::uint32_t s1 =
                rotate_right(w[i - 2], 17) ^ rotate_right(w[i - 2], 19) ^ (w[i - 2] >> 10);
            w[i] = w[i - 16] + s0 + w[i - 7] + s1;
        }
        std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];
        std::uint32_t e = state[4], f = state[5], g = state[6], h = state[7];
        for (int i = 0; i < 64; ++i) {
            std::uint32_t s1 = rotate_right(e, 6) ^ rotate_right(e, 11) ^ rotate_right(e, 25);
            std::uint32_t choice = (e & f) ^ (~e & g);
            std::uint32_t t1 = h + s1 + choice + kRound[i] + w[i];
            std::uint32_t s0 = rotate_right(a, 2) ^ rotate_right(a, 13) ^ rotate_right(a, 22);
            std::uint32_t majority = (a & b) ^ (a & c) ^ (b & c);
            std::uint32_t t2 = s0 + majority;
            // The eight variables shift by one place per round; just e and a get newly computed
            // values.
            h = g;
            g = f;
            f = e;
            e = d + t1;
            d = c;
            c = b;
            b = a;
            a = t1 + t2;
        }
        // The block's result is added to the state from before it, which chains the blocks
        // together.
        state[0] += a;
        state[1] += b;
        state[2] += c;
        state[3] += d;
        state[4] += e;
        state[5] += f;
        state[6] += g;
        state[7] += h;
    }
}

#ifdef DRAVEL_SHA_EXTENSIONS

// SSSE3 is asked for too, because the byte shuffle and the align instruction come from it. A
// processor without one of the two leaves counts as having no extensions.
bool processor_has_sha_extensions() {
    unsigned eax = 0, ebx = 0, ecx = 0, edx = 0;
    if (!__get_cpuid(1, &eax, &ebx, &ecx, &edx))
        return false;
    bool ssse3 = (ecx & (1u << 9)) != 0;
    bool sse41 = (ecx & (1u << 19)) != 0;
    if (!__get_cpuid_count(7, 0, &eax, &ebx, &ecx, &edx))
        return false;
    bool sha = (ebx & (1u << 29)) != 0;
    return ssse3 && sse41 && sha;
}

// The state is kept in the order the instructions want it: ABEF in one register, CDGH in the
// other. Each group of four rounds takes four words of the message schedule, which the
// instructions extend from the sixteen words of the block.
__attribute__((target("sha,sse4.1"))) void compress_accelerated(std::uint32_t* state,
                                                                const unsigned char* data,
                                                                std::size_t blocks) {
    // Reverses the bytes within each 32-bit lane, the big-endian load of the portable way.
    const __m128i byte_order = _mm_set_epi64x(0x0c0d0e0f08090a0bULL, 0x0405060700010203ULL);
    __m128i dcba = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[0]));
    __m128i hgfe = _mm_loadu_si128(reinterpret_cast<const __m128i*>(&state[4]));
    __m128i cdab = _mm_shuffle_epi32(dcba, 0xB1);
    __m128i efgh = _mm_shuffle_epi32(hgfe, 0x1B);
    __m128i abef = _mm_alignr_epi8(cdab, efgh, 8);
    __m128i cdgh = _mm_blend_epi16(efgh, cdab, 0xF0);
    for (; blocks > 0; --blocks, data += 64) {
        const __m128i abef_before = abef;
        const __m128i cdgh_before = cdgh;
        __m128i words[4];
        for (std::size_t quad = 0; quad < 16; ++quad) {
            __m128i& current = words[quad % 4];
            if (quad < 4) {
                current = _mm_shuffle_epi8(
                    _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + 16 * quad)),
                    byte_order);
            } else {
                // The four registers form a ring of the latest sixteen words. For words 16 to 19,
                // `current` still holds words 0 to 3, and the align step picks words 9 to 12, the
                // ones seven places back.
                const __m128i& last = words[(quad + 3) % 4];
                const __m128i& before_last = words[(quad + 2) % 4];
                __m128i next = _mm_sha256msg1_epu32(current, words[(quad + 1) % 4]);
                next = _mm_add_epi32(next, _mm_alignr_epi8(last, before_last, 4));
                current = _mm_sha256msg2_epu32(next, last);
            }
            __m128i message = _mm_add_epi32(
                current, _mm_loadu_si128(reinterpret_cast<const __m128i*>(&kRound[4 * quad])));
            // Each instruction does two rounds and returns the new ABEF, while the old ABEF serves
            // as the next CDGH. After the second one the variables match their names again; 0x0E
            // brings the upper two message words down for it.
            cdgh = _mm_sha256rnds2_epu32(cdgh, abef, message);
            abef = _mm_sha256rnds2_epu32(abef, cdgh, _mm_shuffle_epi32(message, 0x0E));
        }
        abef = _mm_add_epi32(abef, abef_before);
        cdgh = _mm_add_epi32(cdgh, cdgh_before);
    }
    // Undoes the shuffles at the top, so state_ has the plain a to h order between calls.
    __m128i feba = _mm_shuffle_epi32(abef, 0x1B);
    __m128i dchg = _mm_shuffle_epi32(cdgh, 0xB1);
    dcba = _mm_blend_epi16(feba, dchg, 0xF0);
    hgfe = _mm_alignr_epi8(dchg, feba, 8);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[0]), dcba);
    _mm_storeu_si128(reinterpret_cast<__m128i*>(&state[4]), hgfe);
}

#endif

using Compress = void (*)(std::uint32_t*, const unsigned char*, std::size_t);

// The processor is asked once, at the first call; the static's initialization is thread-safe.
Compress chosen_compress() {
#ifdef DRAVEL_SHA_EXTENSIONS
    static const Compress chosen =
        processor_has_sha_extensions() ? compress_accelerated : compress_portable;
    return chosen;
#else
    return compress_portable;
#endif
}

}  // namespace

Sha256::Sha256()
    : state_{0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a,
             0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19} {}

// On return filled_ is below 64. With 10 bytes waiting and 150 added, 54 complete the first block,
// one whole block follows and 32 bytes stay.
void Sha256::update(const void* data, std::size_t size) {
    const auto* bytes = static_cast<const unsigned char*>(data);
    total_ += size;
    Compress compress = portable_ ? compress_portable : chosen_compress();
    if (filled_ > 0) {
        std::size_t take = std::min(size, block_.size() - filled_);
        std::memcpy(block_.data() + filled_, bytes, take);
        filled_ += take;
        bytes += take;
        size -= take;
        if (filled_ < block_.size())
            return;
        compress(state_.data(), block_.data(), 1);
        filled_ = 0;
    }
    std::size_t whole = size / 64;
    if (whole > 0) {
        compress(state_.data(), bytes, whole);
        bytes += whole * 64;
        size -= whole * 64;
    }
    std::memcpy(block_.data(), bytes, size);
    filled_ = size;
}

// Pads with 0x80, zeros and the length in bits, so that the stream ends on a block boundary.
void Sha256::finish() {
    std::uint64_t bits = total_ * 8;
    unsigned char padding[72] = {0x80};
    // Leaves 8 bytes for the length: 3 waiting bytes get 53 of padding, 60 get 60 and spill into a
    // second block. The longest case, 56 waiting, takes 64 + 8 = 72, the array's size.
    std::size_t pad = (filled_ < 56 ? 56 : 120) - filled_;
    for (int i = 0; i < 8; ++i)
        padding[pad + i] = static_cast<unsigned char>(bits >> (56 - 8 * i));
    // update() counts the padding as data too, so the true length is put back afterwards.
    std::uint64_t total = total_;
    update(padding, pad + 8);
    total_ = total;
}

std::string Sha256::hex_digest() {
    finish();
    static const char kHex[] = "0123456789abcdef";
    std::string text;
    text.reserve(64);
    for (std::uint32_t word : state_) {
        // Highest four bits first, so 0x6a09e667 prints as 6a09e667.
        for (int shift = 28; shift >= 0; shift -= 4)
            text += kHex[(word >> shift) & 15];
    }
    return text;
}

std::string Sha256::of(const std::string& text) {
    Sha256 hash;
    hash.update(text.data(), text.size());
    return hash.hex_digest();
}

std::string Sha256::portable_of(const std::string& text) {
    Sha256 hash;
    // Set before the first update(), which picks the function at each call; the padding in
    // finish() takes the same way.
    hash.portable_ = true;
    hash.update(text.data(), text.size());
    return hash.hex_digest();
}
