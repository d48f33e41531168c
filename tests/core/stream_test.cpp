/*
 * Checks the chunked stream format from the header bytes through sealing and opening to the MAC
 * over the whole content. A Sealer turns numbered plain chunks into sealed ones, and a Decryptor
 * opens them either in order, which moves its index and running digest forward, or by index, which
 * changes neither. Opening in order, or absorbing chunks opened by index, must reach the last
 * chunk before the finishing call compares the digest with the expected content MAC. Finishing
 * consumes the reader, so the tests build a new one for each attempt. Failed calls are checked for
 * side effects as well as for their error.
 */
#include <gtest/gtest.h>
#include <sodium.h>

#include <limits>

#include "core/random_sources.hpp"
#include "core/test_values.hpp"
#include "manifest/content_mac.hpp"
#include "prim/hash.hpp"
#include "stream.hpp"

namespace kovra_ridez_core::stream {

// Reaches the reader's index, which no stream could drive to its limit.
struct DecryptorTestPeer {
    // Writes the index alone. The running digest and the finished state stay as they were, so a
    // test that jumps ahead must set the right index again before it goes on.
    static void set_next_index(Decryptor& d, std::uint64_t i) { d.next_index_ = i; }
};

}  // namespace kovra_ridez_core::stream

namespace stream_test_unit {

using namespace kovra_ridez_core;
using stream::chunk_size;
using stream::Decryptor;
using stream::Header;
using stream::Sealer;

namespace {

// Two headers with different prefix bytes stand for two streams under the same id, which the
// swapping test uses with 0x50 and 0x51.
Header test_header(std::uint8_t prefix_byte = 0x50) {
    Header h;
    for (std::size_t i = 0; i < h.id.size(); ++i) h.id[i] = static_cast<std::uint8_t>(0xa0 + i);
    h.nonce_prefix.fill(prefix_byte);
    return h;
}

// The shifted term adds one for each 4096 bytes, so neighbouring blocks differ: with seed 1,
// offset 0 holds 1 and offset 4096 holds 2. A reader that repeated or skipped such a block would
// give other bytes.
Bytes pattern(std::size_t n, std::uint8_t seed = 1) {
    Bytes b(n);
    for (std::size_t i = 0; i < n; ++i) b[i] = static_cast<std::uint8_t>(seed + i * 7 + (i >> 12));
    return b;
}

// Seals `plain` as a stream body: one sealed chunk per element.
std::vector<Bytes> seal_chunks(const Sealer& sealer, ByteView plain) {
    std::vector<Bytes> chunks;
    std::size_t offset = 0;
    std::uint64_t index = 0;
    // The body runs at least once, so empty content still gives one empty chunk flagged last. A
    // chunk is last when it reaches the end of the content: two full chunks of plain bytes give
    // two sealed chunks, the second flagged, and no empty one after them.
    do {
        const std::size_t take = std::min(plain.size() - offset, chunk_size);
        const bool last = offset + take == plain.size();
        Bytes out;
        EXPECT_TRUE(sealer.seal_into(index++, plain.subspan(offset, take), last, out));
        chunks.push_back(std::move(out));
        offset += take;
    } while (offset < plain.size());
    return chunks;
}

// The MAC covers the SHA-256 of the plain content, not the sealed bytes, so it is the same for any
// header or nonce prefix.
manifest::ContentMac mac_of(const Key& key, ByteView plain) {
    return manifest::content_mac(key, prim::sha256(plain));
}

}  // namespace

// ---- header -------------------------------------------------------------------

TEST(StreamHeader, BytesLayoutAndRoundTrip) {
    const Header h = test_header();
    const auto bytes = h.bytes();
    // The chunk size is written high byte first: 00400000 is 4,194,304. The fields add up to 4 + 1
    // + 4 + 16 + 15 = 40 bytes.
    EXPECT_EQ(to_hex(bytes),
              "51454c3101"                        // "QEL1", version 1
              "00400000"                          // 4 MiB chunks
              "a0a1a2a3a4a5a6a7a8a9aaabacadaeaf"  // id
              "505050505050505050505050505050");  // nonce prefix
    auto parsed = Header::parse(bytes);
    ASSERT_TRUE(parsed);
    EXPECT_EQ(*parsed, h);
}

TEST(StreamHeader, RejectsEveryMalformedForm) {
    const auto good = test_header().bytes();
    struct Case {
        const char* name;
        Bytes bytes;
    };
    // Changes one byte of a valid header, so each case can fail for one reason only. The chunk
    // size sits at offsets 5 to 8: 0x20 at offset 6 makes it 0x00200000, and 1 at offset 8 makes
    // it 0x00400001.
    auto with = [&](std::size_t at, std::uint8_t v) {
        Bytes b(good.begin(), good.end());
        b[at] = v;
        return b;
    };
    Bytes longer(good.begin(), good.end());
    longer.push_back(0);
    const Case cases[] = {
        {"empty", {}},
        {"39 bytes", Bytes(good.begin(), good.end() - 1)},
        {"41 bytes", longer},
        {"magic", with(3, '2')},
        {"version 0", with(4, 0)},
        {"version 2", with(4, 2)},
        {"chunk size 2 MiB", with(6, 0x20)},
        {"chunk size +1", with(8, 1)},
    };
    for (const auto& c : cases) {
        auto r = Header::parse(c.bytes);
        ASSERT_FALSE(r) << c.name;
        EXPECT_EQ(r.error(), Error::Format) << c.name;
    }
}

// ---- sealing ----------------------------------------------------------------

// The chunk is XChaCha20-Poly1305 under prefix || index || last flag with the
// header digest as associated data, checked against libsodium called directly.
TEST(StreamSealer, ChunkIsTheStatedAead) {
    const Key key = test_support::key(3);
    const Header h = test_header();
    const Sealer sealer(key, h);
    const Bytes plain = pattern(1000);
    Bytes out = {0xee};  // existing bytes stay in front
    // Each byte of this index is different, so a wrong byte order or a truncated index would
    // change the nonce.
    ASSERT_TRUE(sealer.seal_into(0x0102030405060708, plain, true, out));

    // The 24 bytes are the 15-byte prefix, the 8-byte index with its high byte first, and one byte
    // that is 1 for the last chunk.
    std::array<std::uint8_t, 24> nonce{};
    std::fill_n(nonce.begin(), 15, 0x50);
    for (int i = 0; i < 8; ++i) nonce[15 + i] = static_cast<std::uint8_t>(i + 1);
    nonce[23] = 1;
    const auto ad = prim::sha256(h.bytes());
    EXPECT_EQ(sealer.header_digest(), ad);
    Bytes want(plain.size() + 16);
    unsigned long long len = 0;
    crypto_aead_xchacha20poly1305_ietf_encrypt(want.data(), &len, plain.data(), plain.size(),
                                               ad.data(), ad.size(), nullptr, nonce.data(),
                                               key.data());
    ASSERT_EQ(out.size(), 1 + want.size());
    EXPECT_EQ(out[0], 0xee);
    EXPECT_EQ(Bytes(out.begin() + 1, out.end()), want);
}

TEST(StreamSealer, SizeRules) {
    const Sealer sealer(test_support::key(1), test_header());
    struct Case {
        std::uint64_t index;
        std::size_t size;
        bool last;
        bool ok;
    };
    // Two rules explain the table: a chunk that is not last must be exactly full, and an empty
    // chunk is allowed only as chunk 0 and flagged last. Together they leave one way to split
    // given content into chunks.
    const Case cases[] = {
        {0, 0, true, true},                 // the empty stream
        {1, 0, true, false},                // empty last chunk after others
        {0, 0, false, false},               //
        {0, chunk_size, true, true},        // full chunk may be last
        {0, chunk_size, false, true},       //
        {3, chunk_size - 1, false, false},  // short chunk must be last
        {3, chunk_size - 1, true, true},    //
        {0, chunk_size + 1, true, false},   //
        {0, chunk_size + 1, false, false},  //
    };
    for (const auto& c : cases) {
        const Bytes plain(c.size, 0x11);
        Bytes out = {1, 2, 3};
        auto r = sealer.seal_into(c.index, plain, c.last, out);
        EXPECT_EQ(r.has_value(), c.ok) << c.index << " " << c.size << " " << c.last;
        if (c.ok) {
            EXPECT_EQ(out.size(), 3 + c.size + 16);
        } else {
            EXPECT_EQ(r.error(), Error::Format);
            // A refused call must not touch the caller's buffer, since earlier chunks may already
            // be in it.
            EXPECT_EQ(out, (Bytes{1, 2, 3}));
        }
    }
}

TEST(StreamSealer, SealingInPlaceGivesTheAppendedChunk) {
    // Around the piece size at which sealing goes in pieces, and a full chunk.
    const Sealer sealer(test_support::key(4), test_header());
    struct Case {
        std::uint64_t index;
        std::size_t size;
        bool last;
    };
    const Case cases[] = {{0, 0, true},           {0, 1, true},         {2, 65'535, true},
                          {2, 65'536, true},      {2, 65'537, true},    {5, 300'000, true},
                          {0, chunk_size, false}, {7, chunk_size, true}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.size);
        const Bytes plain = pattern(c.size);
        Bytes want;
        ASSERT_TRUE(sealer.seal_into(c.index, plain, c.last, want));
        Bytes chunk = plain;
        // The buffer passed in is the plain bytes plus 16 bytes of room for the tag. The filler
        // 0x5a must be overwritten, or the comparison with the appended form fails.
        chunk.resize(plain.size() + stream::tag_size, 0x5a);
        prim::Sha256 hasher;
        ASSERT_TRUE(sealer.seal_in_place(c.index, chunk, c.last, &hasher));
        EXPECT_EQ(chunk, want);
        // The hasher must receive the plain bytes although the same buffer ends up holding
        // ciphertext, so hashing each piece has to come before encrypting it.
        EXPECT_EQ(hasher.finish(), prim::sha256(plain));
    }
}

TEST(StreamSealer, SealingInPlaceKeepsTheSizeRules) {
    const Sealer sealer(test_support::key(1), test_header());
    struct Case {
        const char* what;
        std::uint64_t index;
        std::size_t size;  // of the whole buffer, tag room included
        bool last;
    };
    // The plain length is the buffer size less 16: 1000 leaves 984, 16 leaves 0, and chunk_size +
    // 17 leaves one byte more than a chunk. 15 cannot be reduced by 16 at all, so it has to be
    // refused before the subtraction.
    const Case cases[] = {
        {"no room for the tag", 0, 15, true},
        {"a short chunk that is not last", 3, 1000, false},
        {"an empty last chunk after others", 1, 16, true},
        {"more than a chunk", 0, chunk_size + 17, true},
    };
    for (const auto& c : cases) {
        Bytes chunk(c.size, 0x11);
        EXPECT_EQ(sealer.seal_in_place(c.index, chunk, c.last).error(), Error::Format) << c.what;
        // The size check must come before any encryption, because the plain bytes exist only in
        // this buffer.
        EXPECT_EQ(chunk, Bytes(c.size, 0x11)) << c.what;
    }
}

// ---- opening ----------------------------------------------------------------

TEST(StreamDecryptor, EmptyStreamOpensToNothingAndFinishes) {
    const Key key = test_support::key(9);
    const Sealer sealer(key, test_header());
    Bytes chunk;
    ASSERT_TRUE(sealer.seal_into(0, {}, true, chunk));
    ASSERT_EQ(chunk.size(), 16u);

    Decryptor d(key, test_header());
    auto plain = d.open(chunk, true);
    ASSERT_TRUE(plain);
    EXPECT_TRUE(plain->empty());
    EXPECT_TRUE(d.finished());
    // An empty stream still has a content MAC, computed over the digest of no bytes, and the
    // reader can finish only after it has opened the one empty chunk.
    EXPECT_TRUE(std::move(d).finish_checked(mac_of(key, {})));
}

TEST(StreamDecryptor, ChunkBoundaries) {
    const Key key = test_support::key(4);
    struct Case {
        std::size_t plain;
        std::vector<std::size_t> sealed_chunks;
    };
    // Sealed sizes are the plain size plus 16, so the single byte left over in the third case
    // becomes a chunk of 17.
    const Case cases[] = {
        {1, {17}},
        {chunk_size, {chunk_size + 16}},
        {chunk_size + 1, {chunk_size + 16, 17}},
        {2 * chunk_size, {chunk_size + 16, chunk_size + 16}},
    };
    for (const auto& c : cases) {
        const Bytes plain = pattern(c.plain);
        const Sealer sealer(key, test_header());
        const auto chunks = seal_chunks(sealer, plain);
        ASSERT_EQ(chunks.size(), c.sealed_chunks.size()) << c.plain;
        Decryptor d(key, test_header());
        Bytes out;
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            EXPECT_EQ(chunks[i].size(), c.sealed_chunks[i]);
            ASSERT_TRUE(d.open_next_into(chunks[i], i + 1 == chunks.size(), out)) << c.plain;
        }
        EXPECT_EQ(out, plain);
        // The index counts the chunks opened so far, so after the last one it equals their number.
        EXPECT_EQ(d.next_index(), chunks.size());
        EXPECT_TRUE(std::move(d).finish_checked(mac_of(key, plain))) << c.plain;
    }
}

TEST(StreamDecryptor, SizeRulesAreFormat) {
    const Key key = test_support::key(2);
    const Decryptor d(key, test_header());
    struct Case {
        std::uint64_t index;
        std::size_t sealed;
        bool last;
    };
    // These are the sealing rules with 16 added to each size. A sealed chunk of 16 bytes has no
    // content, and chunk_size + 15 holds one byte less than a full chunk. The zero bytes would not
    // authenticate either, so Format shows that the size is judged first.
    const Case cases[] = {
        {0, 15, true},                // shorter than a tag
        {0, 0, true},                 //
        {1, 16, true},                // empty last chunk after others
        {0, 16, false},               //
        {0, chunk_size + 15, false},  // short chunk without the last flag
        {0, chunk_size + 17, true},   //
        {0, chunk_size + 17, false},  //
    };
    for (const auto& c : cases) {
        const Bytes sealed(c.sealed, 0);
        Bytes out = {7};
        auto r = d.open_at_into(c.index, sealed, c.last, out);
        ASSERT_FALSE(r) << c.index << " " << c.sealed << " " << c.last;
        EXPECT_EQ(r.error(), Error::Format);
        EXPECT_EQ(out, Bytes{7});
    }
}

// Truncation, reordering, swapping in and extension are all caught.
TEST(StreamDecryptor, TamperedStreamsFail) {
    const Key key = test_support::key(5);
    const Bytes plain = pattern(2 * chunk_size + 100);
    const auto chunks = seal_chunks(Sealer(key, test_header()), plain);
    const auto other = seal_chunks(Sealer(key, test_header(0x51)), plain);
    ASSERT_EQ(chunks.size(), 3u);
    const auto mac = mac_of(key, plain);

    {  // the final chunk dropped
        Decryptor d(key, test_header());
        Bytes out;
        ASSERT_TRUE(d.open_next_into(chunks[0], false, out));
        ASSERT_TRUE(d.open_next_into(chunks[1], false, out));
        // Both chunks opened here are genuine, so nothing is wrong until the end. The reader has
        // seen no last chunk, and finishing reports Format without the content MAC having to
        // decide.
        auto r = std::move(d).finish_checked(mac);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), Error::Format);
    }
    {  // a middle chunk offered as the last one
        Decryptor d(key, test_header());
        Bytes out;
        ASSERT_TRUE(d.open_next_into(chunks[0], false, out));
        // A full chunk may be last, so its size is accepted; the flag byte in the nonce differs
        // from the one used for sealing and the tag fails.
        auto r = d.open_next_into(chunks[1], true, out);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), Error::Verify);
    }
    {  // two chunks swapped
        Decryptor d(key, test_header());
        Bytes out;
        // Chunk 1 was sealed with index 1 in its nonce but is opened at index 0. The failure comes
        // at once, and no plain bytes reach the output.
        auto r = d.open_next_into(chunks[1], false, out);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), Error::Verify);
        EXPECT_TRUE(out.empty());
    }
    {  // a chunk of another stream at the right place
        Decryptor d(key, test_header());
        Bytes out;
        ASSERT_TRUE(d.open_next_into(chunks[0], false, out));
        // Key, id, index and flag all match; the prefix alone differs, which changes both the
        // nonce and the header digest. The output keeps the first chunk and gains nothing.
        auto r = d.open_next_into(other[1], false, out);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), Error::Verify);
        EXPECT_EQ(out.size(), chunk_size);
    }
    {  // the same stream under another header id
        Header h = test_header();
        // The id is not part of the nonce, so only the header digest used as associated data can
        // catch this change.
        h.id[0] ^= 1;
        Decryptor d(key, h);
        Bytes out;
        auto r = d.open_next_into(chunks[0], false, out);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), Error::Verify);
    }
    {  // a chunk after the last one
        Decryptor d(key, test_header());
        Bytes out;
        for (std::size_t i = 0; i < 3; ++i) ASSERT_TRUE(d.open_next_into(chunks[i], i == 2, out));
        // Once the last chunk has been opened the reader takes no more, whatever the chunk
        // contains. The refusal is a Format error and leaves the digest alone, so finishing
        // afterwards still succeeds.
        auto r = d.open_next_into(chunks[2], true, out);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), Error::Format);
        EXPECT_EQ(out, plain);
        EXPECT_TRUE(std::move(d).finish_checked(mac));
    }
    {  // a content MAC of other content, or of the wrong length
        const auto wrong = mac_of(key, pattern(10));
        // The second value is the right MAC without its last byte. It must fail like a wrong one,
        // so a comparison over just the bytes supplied would not do.
        for (ByteView expected : {ByteView(wrong), ByteView(mac).first(31)}) {
            Decryptor d(key, test_header());
            Bytes out;
            for (std::size_t i = 0; i < 3; ++i)
                ASSERT_TRUE(d.open_next_into(chunks[i], i == 2, out));
            auto r = std::move(d).finish_checked(expected);
            ASSERT_FALSE(r);
            EXPECT_EQ(r.error(), Error::Verify);
        }
    }
}

// A forged chunk leaves no plain bytes behind and the reader where it was, so
// the genuine chunk still opens and the stream still verifies; whichever byte
// was forged, including ones the reader reaches only at the end of a long chunk.
TEST(StreamDecryptor, FailedCallLeavesReaderUsable) {
    const Key key = test_support::key(6);
    // The second chunk is tried short, a little over three 64 KiB pieces long, and completely
    // full.
    for (std::size_t tail : {std::size_t{5000}, std::size_t{3 * 65536 + 17}, chunk_size}) {
        const Bytes plain = pattern(chunk_size + tail);
        const auto chunks = seal_chunks(Sealer(key, test_header()), plain);
        ASSERT_EQ(chunks.size(), 2u);
        const std::size_t sealed = chunks[1].size();

        Decryptor d(key, test_header());
        SecretBytes out;
        ASSERT_TRUE(d.open_next_into(chunks[0], false, out));
        std::vector<std::tuple<Bytes, bool, Error>> bad;
        // For a tail of 5000 the sealed chunk has 5016 bytes, and the flipped offsets are 0, 2500,
        // 4999, 5000 and 5015: first, middle and last byte of the ciphertext, then first and last
        // byte of the tag.
        for (std::size_t at : {std::size_t{0}, tail / 2, tail - 1, sealed - 16, sealed - 1}) {
            Bytes forged = chunks[1];
            forged[at] ^= 0x80;
            bad.emplace_back(std::move(forged), true, Error::Verify);
        }
        // The genuine chunk without its last flag: a short one breaks the size
        // rule, a full one the nonce.
        bad.emplace_back(chunks[1], false, tail == chunk_size ? Error::Verify : Error::Format);
        // All attempts go to the same reader and output, one after the other, so a change left
        // behind by one failure would also disturb the later ones and the genuine chunk after
        // them.
        for (const auto& [chunk, last, kind] : bad) {
            auto r = d.open_next_into(chunk, last, out);
            ASSERT_FALSE(r) << tail;
            EXPECT_EQ(r.error(), kind) << tail;
            ASSERT_EQ(out.size(), chunk_size) << tail;
            EXPECT_EQ(d.next_index(), 1u);
            EXPECT_FALSE(d.finished());
        }
        ASSERT_TRUE(d.open_next_into(chunks[1], true, out)) << tail;
        EXPECT_TRUE(std::equal(out.begin(), out.end(), plain.begin(), plain.end())) << tail;
        EXPECT_TRUE(std::move(d).finish_checked(mac_of(key, plain))) << tail;
    }
}

// Chunks of every awkward length open to the same bytes and the same running
// digest, whether appended after other content or alone.
TEST(StreamDecryptor, OddChunkLengths) {
    const Key key = test_support::key(3);
    const Sealer sealer(key, test_header());
    // The lengths lie at and beside 16 KiB and 64 KiB, just past three 64 KiB pieces, and one byte
    // below a full chunk, where an error in splitting or joining pieces would show.
    for (std::size_t n :
         {std::size_t{16383}, std::size_t{16384}, std::size_t{65535}, std::size_t{65536},
          std::size_t{65537}, std::size_t{3 * 65536 + 17}, chunk_size - 1}) {
        const Bytes plain = pattern(n, static_cast<std::uint8_t>(n));
        Bytes sealed;
        ASSERT_TRUE(sealer.seal_into(0, plain, true, sealed));

        Decryptor d(key, test_header());
        Bytes out = {1, 2, 3};
        ASSERT_TRUE(d.open_next_into(sealed, true, out)) << n;
        ASSERT_EQ(out.size(), n + 3);
        EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), (Bytes{1, 2, 3}));
        EXPECT_TRUE(std::equal(out.begin() + 3, out.end(), plain.begin())) << n;
        // The three bytes that were in the output beforehand must not be hashed: the expected MAC
        // covers only the n plain bytes of the stream.
        EXPECT_TRUE(std::move(d).finish_checked(mac_of(key, plain))) << n;

        // Opening by index works on a const reader, so it can neither step nor add to a digest;
        // only the bytes are compared here.
        const Decryptor by_index(key, test_header());
        SecretBytes alone;
        ASSERT_TRUE(by_index.open_at_into(0, sealed, true, alone)) << n;
        EXPECT_TRUE(std::equal(alone.begin(), alone.end(), plain.begin(), plain.end())) << n;
    }
}

// At the largest index the step cannot be taken: the call fails before it
// opens or hashes anything, so the running digest is untouched.
TEST(StreamDecryptor, IndexLimitFailsWithoutChangingReader) {
    const Key key = test_support::key(7);
    const Sealer sealer(key, test_header());
    const Bytes first = pattern(chunk_size), tail = pattern(10, 9);
    constexpr auto max = std::numeric_limits<std::uint64_t>::max();
    Bytes c0, c1, c_max;
    ASSERT_TRUE(sealer.seal_into(0, first, false, c0));
    ASSERT_TRUE(sealer.seal_into(1, tail, true, c1));
    // Sealing at the largest index is allowed because the sealer is handed its index and has none
    // to advance.
    ASSERT_TRUE(sealer.seal_into(max, tail, true, c_max));

    Decryptor d(key, test_header());
    Bytes out;
    ASSERT_TRUE(d.open_next_into(c0, false, out));
    stream::DecryptorTestPeer::set_next_index(d, max);
    // The chunk itself is genuine at that index.
    Bytes probe;
    // Opening by index accepts the chunk, which rules out a bad tag as the reason for the failure
    // below. What remains is the step: one past 2^64 - 1 would wrap to 0.
    ASSERT_TRUE(d.open_at_into(max, c_max, true, probe));
    auto r = d.open_next_into(c_max, true, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::Format);
    EXPECT_EQ(out, first);
    EXPECT_EQ(d.next_index(), max);
    EXPECT_FALSE(d.finished());

    // Going back to index 1 lets the real second chunk open. The final MAC covers just the first
    // chunk and this tail, so it would fail if the refused call had hashed anything.
    stream::DecryptorTestPeer::set_next_index(d, 1);
    ASSERT_TRUE(d.open_next_into(c1, true, out));
    Bytes whole = first;
    append(whole, tail);
    EXPECT_TRUE(std::move(d).finish_checked(mac_of(key, whole)));
}

TEST(StreamDecryptor, OpensByIndexWithoutStepping) {
    const Key key = test_support::key(8);
    const Bytes plain = pattern(2 * chunk_size + 3);
    const auto chunks = seal_chunks(Sealer(key, test_header()), plain);
    const Decryptor d(key, test_header());
    Bytes out;
    // The last chunk is opened before the middle one, and each is appended, so the output holds
    // the 3 bytes of chunk 2 followed by all of chunk 1.
    ASSERT_TRUE(d.open_at_into(2, chunks[2], true, out));
    ASSERT_TRUE(d.open_at_into(1, chunks[1], false, out));
    EXPECT_EQ(Bytes(out.begin(), out.begin() + 3), Bytes(plain.end() - 3, plain.end()));
    EXPECT_TRUE(std::equal(out.begin() + 3, out.end(), plain.begin() + chunk_size));
    EXPECT_EQ(d.next_index(), 0u);
    EXPECT_FALSE(d.finished());
    // The wrong index or last flag for a chunk does not verify.
    auto r = d.open_at_into(1, chunks[2], true, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::Verify);
    r = d.open_at_into(0, chunks[0], true, out);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), Error::Verify);
}

// Opening by index and absorbing in order proves the same content as opening
// in order; bytes other than the opened ones, or a chunk absorbed out of its
// size rules, do not.
TEST(StreamDecryptor, AbsorbingOpenedChunksGivesTheSameDigest) {
    const Key key = test_support::key(11);
    const Bytes plain = pattern(2 * chunk_size + 5);
    const auto chunks = seal_chunks(Sealer(key, test_header()), plain);

    Decryptor in_order(key, test_header());
    Bytes ignored;
    for (std::size_t i = 0; i < chunks.size(); ++i)
        ASSERT_TRUE(in_order.open_next_into(chunks[i], i + 1 == chunks.size(), ignored));
    // Returns the content digest after checking the MAC. This value from the ordinary path is what
    // the absorbing path has to reproduce.
    const auto expected = std::move(in_order).finish_digest(mac_of(key, plain));
    ASSERT_TRUE(expected);

    for (const bool flip : {false, true}) {
        SCOPED_TRACE(flip);
        Decryptor d(key, test_header());
        for (std::size_t i = 0; i < chunks.size(); ++i) {
            const bool last = i + 1 == chunks.size();
            Bytes out;
            ASSERT_TRUE(d.open_at_into(i, chunks[i], last, out));
            // The byte changes after the chunk has been authenticated, as if the caller's buffer
            // had been altered in between. Absorbing takes plain bytes and has no tag to check, so
            // it still succeeds, and only the MAC at the end shows the difference.
            if (flip && i == 1) out[7] ^= 0x01;
            ASSERT_TRUE(d.absorb_next(out, last));
        }
        EXPECT_TRUE(d.finished());
        auto digest = std::move(d).finish_digest(mac_of(key, plain));
        if (flip) {
            EXPECT_FALSE(digest);
        } else {
            ASSERT_TRUE(digest);
            EXPECT_EQ(*digest, *expected);
        }
    }

    Decryptor d(key, test_header());
    // A refused absorb leaves the index at 0, so the same five bytes can follow at once with the
    // last flag set. After that the reader is finished and the index stays at 1.
    EXPECT_FALSE(d.absorb_next(Bytes(5), false));  // a short chunk that is not the last
    EXPECT_EQ(d.next_index(), 0u);
    ASSERT_TRUE(d.absorb_next(Bytes(5), true));
    EXPECT_FALSE(d.absorb_next(Bytes(5), true));  // nothing after the last chunk
    EXPECT_EQ(d.next_index(), 1u);
}

// ---- content MAC ------------------------------------------------------------

TEST(ContentMac, IsHmacOfDigestUnderDerivedKey) {
    const Key key = test_support::key(10);
    const auto digest = prim::sha256(view("content"));
    // HKDF-SHA256 with no salt written out: extract under 32 zero bytes, then
    // one expand block with the label and counter 1.
    const std::array<std::uint8_t, 32> zero{};
    // HKDF's extract step is an HMAC with the salt as its key and the input key as the message;
    // the order of the two arguments matters.
    const auto prk = prim::hmac_sha256(zero, key.view());
    Bytes info = to_bytes(manifest::content_mac_label);
    info.push_back(1);
    // One expand block gives 32 bytes, exactly the length of the MAC key, so no second block is
    // needed.
    const auto mac_key = prim::hmac_sha256(prk, info);
    const auto want = prim::hmac_sha256(mac_key, digest);

    EXPECT_EQ(manifest::content_mac(key, digest), want);
    // The middle steps are compared as well, so callers may derive the MAC key once and use it for
    // many digests with the same result as content_mac.
    EXPECT_EQ(to_hex(manifest::content_mac_key(key).view()), to_hex(mac_key));
    EXPECT_EQ(manifest::content_mac_with(Key(mac_key), digest), want);
    EXPECT_NE(manifest::content_mac(test_support::key(11), digest), want);
}

TEST(ContentMac, CheckRejectsAnyDifference) {
    const Key mac_key = manifest::content_mac_key(test_support::key(12));
    const auto digest = prim::sha256(view("x"));
    const auto mac = manifest::content_mac_with(mac_key, digest);
    EXPECT_TRUE(manifest::check_content_mac(mac_key, digest, mac));
    // A flip in the first, an inner and the last byte shows that the whole MAC is compared.
    for (std::size_t i : {0u, 17u, 31u}) {
        auto bad = mac;
        bad[i] ^= 1;
        auto r = manifest::check_content_mac(mac_key, digest, bad);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.error(), Error::Verify);
    }
    Bytes longer(mac.begin(), mac.end());
    // All 32 leading bytes are right here, so only the length gives it away. A wrong length,
    // including none at all, is reported as Verify and not as Format, just like a wrong value.
    longer.push_back(0);
    EXPECT_EQ(manifest::check_content_mac(mac_key, digest, longer).error(), Error::Verify);
    EXPECT_EQ(manifest::check_content_mac(mac_key, digest, {}).error(), Error::Verify);
}

}  // namespace stream_test_unit
