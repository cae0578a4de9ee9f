#include "core/content_hash.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>

namespace {

// Digests as Debian's libxxhash gives them (XXH3_128bits, canonical form).
TEST(ContentHash, KnownDigests) {
    struct Case {
        std::string text, digest;
    };
    const Case cases[] = {
        {"", "99aa06d3014798d86001c324468d497f"},
        {"abc", "06b05ab6733a618578af5f94892f3950"},
        {std::string(1000000, 'a'), "a545df8e384a9579b1fd6fae5285c4eb"},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(ContentHash::of(c.text), c.digest) << c.text.size() << " bytes";
        EXPECT_EQ(ContentHash::narrow_of(c.text), c.digest) << c.text.size() << " bytes";
    }
}

// Pieces of every length around XXH3's stripes (64 bytes), blocks (1,024) and its buffer (256)
// give the digest of the whole, with and without the AVX2 unit.
TEST(ContentHash, PiecesGiveTheDigestOfTheWhole) {
    std::string text;
    for (int i = 0; i < 5000; ++i)
        text += static_cast<char>(i * 7 + i / 13);
    for (std::size_t length : {0u, 1u, 16u, 17u, 128u, 129u, 240u, 241u, 1024u, 1025u, 4999u}) {
        std::string part = text.substr(0, length);
        std::string whole = ContentHash::of(part);
        EXPECT_EQ(ContentHash::narrow_of(part), whole) << length;
        for (std::size_t piece : {1u, 3u, 64u, 100u, 1024u}) {
            ContentHash hash;
            for (std::size_t at = 0; at < part.size(); at += piece)
                hash.update(part.data() + at, std::min(piece, part.size() - at));
            EXPECT_EQ(hash.hex_digest(), whole) << length << " in pieces of " << piece;
        }
    }
    // One byte changed anywhere changes the digest.
    std::string changed = text;
    changed[2500] ^= 1;
    EXPECT_NE(ContentHash::of(changed), ContentHash::of(text));
}

}  // namespace
