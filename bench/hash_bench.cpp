// The speed of the manifest's hash against SHA-256, on one core: each hashes the same 256 KiB
// block (a copy's buffer) over and over, 1 GiB in all; prints GB/s of each.
//   hash_bench [GIB]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "core/content_hash.h"
#include "core/sha256.h"

namespace {

template <typename Hash>
double gigabytes_a_second(const std::vector<char>& block, std::size_t rounds, std::string& digest,
                          bool narrow = false) {
    auto start = std::chrono::steady_clock::now();
    if (narrow) {
        // ContentHash without its AVX2 unit hashes one text at a time.
        std::string text(block.data(), block.size());
        for (std::size_t i = 0; i < rounds; ++i)
            digest = ContentHash::narrow_of(text);
    } else {
        Hash hash;
        for (std::size_t i = 0; i < rounds; ++i)
            hash.update(block.data(), block.size());
        digest = hash.hex_digest();
    }
    double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    return static_cast<double>(block.size()) * static_cast<double>(rounds) / seconds / 1e9;
}

}  // namespace

int main(int argc, char** argv) {
    double gib = argc > 1 ? std::atof(argv[1]) : 1.0;
    std::vector<char> block(std::size_t(256) << 10);
    for (std::size_t i = 0; i < block.size(); ++i)
        block[i] = static_cast<char>(i * 131 + i / 7);
    auto rounds = static_cast<std::size_t>(gib * 4096);
    std::string digest;
    double sha = gigabytes_a_second<Sha256>(block, rounds, digest);
    std::printf("SHA-256: %.2f GB/s\n", sha);
    double narrow = gigabytes_a_second<ContentHash>(block, rounds, digest, true);
    std::printf("XXH3-128 without AVX2: %.2f GB/s\n", narrow);
    if (ContentHash::wide()) {
        double wide = gigabytes_a_second<ContentHash>(block, rounds, digest);
        std::printf("XXH3-128 on AVX2: %.2f GB/s\n", wide);
    }
    return digest.empty() ? 1 : 0;
}
