/*
 * Checks that a small object, sealed in one call, is a 40-byte stream header followed by stream
 * chunks, and that opening it demands the same key and object id. The tests cover sizes on both
 * sides of a chunk boundary, the largest object allowed, the use of the random source, and a table
 * of damaged objects with the error each must give. Some tests read the sealed bytes back through
 * the stream types, which ties the two formats together. Those that install a random source keep
 * its guard alive across the seal calls.
 */
#include <gtest/gtest.h>

#include "core/random_sources.hpp"
#include "small.hpp"
#include "stream.hpp"

namespace small_test_unit {

using namespace kovra_ridez_core;
using small::open_small_object;
using small::seal_small_object;
using stream::chunk_size;
using stream::sealed_chunk_size;

namespace {

// Different seeds give different keys, and the bytes within a key differ too: seed 1 starts 1, 0,
// 3, 2.
Key test_key(std::uint8_t seed) {
    Key k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(seed ^ i);
    return k;
}

const Id object_id = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};

// i * 31 alone repeats every 256 bytes, which would make all full chunks equal. The shifted term
// adds 64 per 4 MiB chunk, so chunk 0 starts with 0 and chunk 1 with 64, and chunks joined in the
// wrong order would be noticed.
Bytes pattern(std::size_t n) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(i * 31 + (i >> 16));
    return b;
}

}  // namespace

TEST(SmallObject, RoundTripsAtChunkBoundaries) {
    const Key key = test_key(1);
    struct Case {
        std::size_t plain, sealed;
    };
    // Every sealed chunk adds a 16-byte tag: an empty object is 40 + 16 = 56 bytes, and one byte
    // past a full chunk costs 1 + 16 = 17 more. An exact multiple of the chunk size gets no empty
    // chunk at its end.
    const Case cases[] = {
        {0, 56},
        {1, 57},
        {chunk_size, 40 + sealed_chunk_size},
        {chunk_size + 1, 40 + sealed_chunk_size + 17},
        {3 * chunk_size, 40 + 3 * sealed_chunk_size},
    };
    for (const auto& c : cases) {
        const Bytes plain = pattern(c.plain);
        auto sealed = seal_small_object(key, object_id, plain);
        ASSERT_TRUE(sealed) << c.plain;
        EXPECT_EQ(sealed->size(), c.sealed);
        EXPECT_EQ(sealed->capacity(), c.sealed);  // allocated once, exactly
        auto header = stream::Header::parse(ByteView(*sealed).first(40));
        ASSERT_TRUE(header);
        EXPECT_EQ(header->id, object_id);

        auto opened = open_small_object(key, object_id, *sealed);
        ASSERT_TRUE(opened) << c.plain;
        EXPECT_TRUE(std::equal(opened->begin(), opened->end(), plain.begin(), plain.end()));
        EXPECT_EQ(opened->capacity(), c.plain);
    }
}

// The empty object is the header and one empty chunk that the stream reader
// opens as chunk 0, flagged last.
TEST(SmallObject, EmptyObjectIsOneEmptyLastChunk) {
    const Key key = test_key(2);
    auto sealed = seal_small_object(key, object_id, {});
    ASSERT_TRUE(sealed);
    auto header = stream::Header::parse(ByteView(*sealed).first(40));
    ASSERT_TRUE(header);
    stream::Decryptor d(key, *header);
    auto plain = d.open(ByteView(*sealed).subspan(40), true);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->empty());
    EXPECT_TRUE(d.finished());
}

TEST(SmallObject, FreshNoncePrefixEachTime) {
    const Key key = test_key(3);
    test_support::ScriptedSource source;
    source.push(Bytes(15, 0xab));
    random::ScopedSource guard(source);
    auto a = seal_small_object(key, object_id, view("same"));
    auto b = seal_small_object(key, object_id, view("same"));
    ASSERT_TRUE(a && b);
    // The nonce prefix is the last header field, after 4 bytes of magic, 1 of version, 4 of chunk
    // size and 16 of id, so it starts at offset 25.
    EXPECT_EQ(to_hex(ByteView(*a).subspan(25, 15)), to_hex(Bytes(15, 0xab)));
    // Key, id and content are equal in both calls, so only a new prefix can make the outputs
    // differ.
    EXPECT_NE(*a, *b);
}

TEST(SmallObject, SizeLimitWhenSealing) {
    const Key key = test_key(4);
    // 16 MiB is 16,777,216 bytes; the header takes 40 and the four chunks need 4 * 16 = 64 for
    // tags, which leaves 16,777,112.
    constexpr std::size_t largest = 16'777'112;
    const Bytes plain(largest + 1, 0x5a);
    auto sealed = seal_small_object(key, object_id, ByteView(plain).first(largest));
    ASSERT_TRUE(sealed);
    EXPECT_EQ(sealed->size(), small::max_sealed_size);
    auto opened = open_small_object(key, object_id, *sealed);
    ASSERT_TRUE(opened);
    EXPECT_EQ(opened->size(), largest);

    // One byte over the limit is Refused when sealing, whereas an oversized sealed object is a
    // Format error when opening.
    auto over = seal_small_object(key, object_id, plain);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error(), Error::Refused);
}

TEST(SmallObject, NoRandomnessIsRandom) {
    test_support::FailingSource failing;
    random::ScopedSource guard(failing);
    auto r = seal_small_object(test_key(5), object_id, view("x"));
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::Random);
}

TEST(SmallObject, OpenRejects) {
    const Key key = test_key(6);
    const Bytes plain = pattern(chunk_size + 100);
    const Bytes sealed = *seal_small_object(key, object_id, plain);
    const Bytes empty = *seal_small_object(key, object_id, {});

    auto cut = [&](std::size_t n) { return Bytes(sealed.begin(), sealed.begin() + n); };
    auto flip = [&](std::size_t at) {
        Bytes b = sealed;
        b[at] ^= 1;
        return b;
    };
    // The genuine header is copied in so that the size is the only thing to refuse before any
    // chunk is opened.
    Bytes oversized(small::max_sealed_size + 1, 0);
    std::copy_n(sealed.begin(), 40, oversized.begin());
    Bytes extended = sealed;
    // The appended 16 bytes do not form a chunk of their own. The last chunk was 116 bytes, far
    // from full, so it is now read as one chunk of 132 bytes whose tag does not match.
    append(extended, ByteView(empty).subspan(40));

    struct Case {
        const char* name;
        Bytes sealed;
        Error want;
    };
    // Format covers what the lengths and header fields show by themselves; Verify covers what only
    // authentication can find. Dropping one byte leaves a last chunk of 115 bytes, still long
    // enough for a tag, so that case is Verify.
    const Case cases[] = {
        {"55 bytes", Bytes(empty.begin(), empty.end() - 1), Error::Format},
        {"over 16 MiB", oversized, Error::Format},
        {"bad magic", flip(0), Error::Format},
        {"bad version", flip(4), Error::Format},
        // a final chunk of 1 to 15 bytes cannot hold its tag
        {"final chunk 1 byte", cut(40 + sealed_chunk_size + 1), Error::Format},
        {"final chunk 15 bytes", cut(40 + sealed_chunk_size + 15), Error::Format},
        // the first chunk was sealed as not last
        {"cut after a whole chunk", cut(40 + sealed_chunk_size), Error::Verify},
        {"final chunk cut short", cut(sealed.size() - 1), Error::Verify},
        {"an empty chunk appended", extended, Error::Verify},
        {"nonce prefix changed", flip(30), Error::Verify},
        {"ciphertext changed", flip(40 + 5), Error::Verify},
        {"tag changed", flip(sealed.size() - 1), Error::Verify},
    };
    for (const auto& c : cases) {
        auto r = open_small_object(key, object_id, c.sealed);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), c.want) << c.name;
    }
}

// An object moved to another place is refused even with the right key.
TEST(SmallObject, AnotherIdIsVerify) {
    const Key key = test_key(7);
    const Bytes sealed = *seal_small_object(key, object_id, view("preview"));
    // The sealed bytes stay untouched and only the id the caller expects changes, so the header
    // still parses and the answer is Verify, the same as for a wrong key.
    Id other = object_id;
    other[15] ^= 0xff;
    auto r = open_small_object(key, other, sealed);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::Verify);
    auto wrong_key = open_small_object(test_key(8), object_id, sealed);
    ASSERT_FALSE(wrong_key);
    EXPECT_EQ(wrong_key.error(), Error::Verify);
}

}  // namespace small_test_unit
