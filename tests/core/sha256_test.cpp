/*
 * Checks the hash class by three routes: the one-shot `of`, `portable_of`, and `update` calls
 * closed by `hex_digest`. Published digests pin down both one-shot functions first; the second
 * test then takes `of` as its reference and compares the other two routes with it over many
 * lengths and piece sizes.
 */
#include "core/sha256.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// The examples of FIPS 180-2 and the empty text.
TEST(Sha256, KnownDigests) {
    struct Case {
        std::string text, digest;
    };
    const Case cases[] = {
        {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
        {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
        {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
         "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
        {std::string(1000000, 'a'),
         "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(Sha256::of(c.text), c.digest) << c.text.size() << " bytes";
        EXPECT_EQ(Sha256::portable_of(c.text), c.digest) << c.text.size() << " bytes";
    }
}

// Pieces of every length around the block size give the digest of the whole, both ways.
TEST(Sha256, PiecesGiveTheDigestOfTheWhole) {
    std::string text;
    for (int i = 0; i < 1000; ++i)
        text += static_cast<char>(i * 7 + i / 13);
    // Padding takes a marker byte and eight length bytes, so 55 bytes still fit one 64-byte block
    // (55 + 1 + 8) while 56 spill into a second; 119 and 120 repeat that edge one block later.
    for (std::size_t length : {0u, 1u, 55u, 56u, 63u, 64u, 65u, 119u, 120u, 128u, 999u}) {
        std::string part = text.substr(0, length);
        std::string whole = Sha256::of(part);
        EXPECT_EQ(Sha256::portable_of(part), whole) << length;
        for (std::size_t piece : {1u, 3u, 64u, 100u}) {
            Sha256 hash;
            // For length 0 the loop makes no call, so the digest of an untouched object is checked
            // too.
            for (std::size_t at = 0; at < part.size(); at += piece)
                hash.update(part.data() + at, std::min(piece, part.size() - at));
            EXPECT_EQ(hash.hex_digest(), whole) << length << " in pieces of " << piece;
        }
    }
}

}  // namespace
