/*
 * Checks how content is planned as an upload, sealed part by part and tracked while it is sent.
 * Bytes go through an UploadPlanner in blocks, finish turns it into an UploadPlan, and the plan
 * then seals parts, writes its own record and serves as the reference for a Progress. Content is
 * cut into chunks of 4 MiB, two to a full part, and sealing adds a 16-byte tag to each chunk. The
 * helpers build repeatable keys, ids and content, while the nonce prefix comes from the current
 * random source, which some tests replace for their own scope.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>

#include "core/random_sources.hpp"
#include "prim/hash.hpp"
#include "stream.hpp"
#include "upload/plan.hpp"

namespace upload_plan_test_unit {

using namespace kovra_ridez_core;
using namespace kovra_ridez_core::upload;

namespace {

// The 64-bit type makes products such as 20 * MiB + 5 64-bit too.
constexpr std::uint64_t MiB = 1 << 20;

// key_of(1) and key_of(2) differ in each byte, which the wrong-key case relies on.
Key key_of(std::uint8_t n) {
    Key k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = static_cast<std::uint8_t>(n + i);
    return k;
}

// The same n gives the same id, so two plans can share an id and still differ in their nonce.
Id id_of(std::uint8_t n) {
    Id id;
    id.fill(n);
    return id;
}

// The term i * 7 alone repeats after 256 bytes, which would make all full parts equal. Adding i /
// 4099 shifts the pattern: byte 0 is 0, while byte 8 MiB is 2046 mod 256 = 254. The test that
// offers one part's bytes as another's needs this difference.
Bytes content(std::uint64_t size) {
    Bytes b(size);
    for (std::uint64_t i = 0; i < size; ++i) b[i] = static_cast<std::uint8_t>(i * 7 + i / 4099);
    return b;
}

// Plans `bytes` fed in blocks of `block` bytes.
UploadPlan plan_of(ByteView bytes, std::size_t block = MiB, const Key& key = key_of(1)) {
    auto planner = UploadPlanner::create(Representation::Original, bytes.size());
    // EXPECT rather than ASSERT, because the fatal gtest macros work only in functions that return
    // void.
    EXPECT_TRUE(planner);
    // Empty content makes no update call at all, and the planner must still finish. The last block
    // is cut to what is left.
    for (std::size_t at = 0; at < bytes.size(); at += block)
        EXPECT_TRUE(planner->update(bytes.subspan(at, std::min(block, bytes.size() - at))));
    // finish consumes the planner, hence the move. The fixed id 0x33 is what later checks look for
    // in records and manifests.
    auto plan = std::move(*planner).finish(key, id_of(0x33));
    EXPECT_TRUE(plan);
    return std::move(*plan);
}

// The whole stream: header, then every part sealed in order.
Bytes sealed_stream(const UploadPlan& plan, ByteView bytes) {
    // Kept in a named local so that begin and end below belong to the same object.
    const auto header = plan.header().bytes();
    Bytes out(header.begin(), header.end());
    for (std::uint32_t n = 1; n <= plan.part_count(); ++n) {
        auto span = plan.part(n);
        auto sealed = plan.seal_part(n, bytes.subspan(span->offset, span->length));
        EXPECT_TRUE(sealed) << n;
        EXPECT_EQ(sealed->size(), span->sealed_length);
        // Checked before the append, while out ends exactly where this part begins. Sealed offsets
        // count from the end of the stream header, so the header size comes off.
        EXPECT_EQ(out.size() - stream::header_size, span->sealed_offset);
        append(out, *sealed);
    }
    return out;
}

// Opens a whole stream chunk by chunk, checking the content MAC at the end.
Result<Bytes> open_stream(const Key& key, const UploadPlan& plan, ByteView stream_bytes) {
    auto header = stream::Header::parse(stream_bytes.first(stream::header_size));
    if (!header) return fail(header.error());
    // The reader takes chunks strictly in order and is told which one is last, as the stream
    // itself is read from front to back.
    stream::Decryptor reader(key, *header);
    Bytes out;
    ByteView rest = stream_bytes.subspan(stream::header_size);
    do {
        // A chunk is last when it uses up the rest. For 8 MiB the second chunk is a full 4 MiB +
        // 16 bytes and still last, so a short length cannot serve as the sign.
        const std::size_t n = std::min(rest.size(), stream::sealed_chunk_size);
        if (auto r = reader.open_next_into(rest.first(n), n == rest.size(), out); !r)
            return fail(r.error());
        rest = rest.subspan(n);
    } while (!rest.empty());
    // Has to follow the last chunk, since the MAC covers the whole content. Finishing consumes the
    // reader.
    if (auto r = std::move(reader).finish_checked(plan.content_mac()); !r) return fail(r.error());
    return out;
}

// Expected layout of one content size. For 20 MiB + 5: five full chunks and one of 5 bytes make 6
// chunks, and parts of 8 MiB, 8 MiB and 4 MiB + 5 make 3 parts.
struct Shape {
    const char* what;
    std::uint64_t size;
    std::uint64_t chunks;
    std::uint32_t parts;
    std::uint64_t last_length;
    // Plain length plus 16 for each chunk in the part: a last part of 4 MiB + 5 has two chunks, so
    // it seals to 4 MiB + 37. Empty content still has one chunk, whose sealed form is the 16-byte
    // tag alone.
    std::uint64_t last_sealed_length;
};

TEST(UploadPlan, ShapesOfContents) {
    const Shape cases[] = {
        {"empty: one empty chunk", 0, 1, 1, 0, 16},
        {"one byte", 1, 1, 1, 1, 17},
        {"one chunk and a byte: one part of two chunks", 4 * MiB + 1, 2, 1, 4 * MiB + 1,
         4 * MiB + 33},
        {"exactly one part", 8 * MiB, 2, 1, 8 * MiB, 8 * MiB + 32},
        {"a part and a byte", 8 * MiB + 1, 3, 2, 1, 17},
        {"a last part of a full chunk and five bytes", 20 * MiB + 5, 6, 3, 4 * MiB + 5,
         4 * MiB + 37},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        const Bytes bytes = content(c.size);
        const UploadPlan plan = plan_of(bytes);
        EXPECT_EQ(plan.chunk_count(), c.chunks);
        EXPECT_EQ(plan.part_count(), c.parts);
        EXPECT_EQ(plan.part_hashes().size(), c.parts);
        // Counts the chunks and their tags but not the stream header.
        EXPECT_EQ(plan.sealed_size(), c.size + 16 * c.chunks);
        auto last = plan.part(c.parts);
        ASSERT_TRUE(last);
        EXPECT_EQ(last->length, c.last_length);
        EXPECT_EQ(last->sealed_length, c.last_sealed_length);
        // Parts before the last are full, each two chunks and two tags, so a part's sealed offset
        // follows from its number alone.
        EXPECT_EQ(last->sealed_offset, (c.parts - 1) * (8 * MiB + 32));
        // 118 is 86 bytes of fixed fields before the part hashes plus the 32-byte MAC after them.
        EXPECT_EQ(plan.to_bytes().size(), 118 + 32 * std::size_t{c.parts});
        // 26 fixed bytes, then one bit a part rounded up to whole bytes: 3 parts take 1 byte.
        EXPECT_EQ(Progress::create(plan).to_bytes().size(), 26 + (c.parts + 7) / 8);
        EXPECT_EQ(plan.content_hash(), prim::sha256(bytes));
        // Each part's hash is of its own plain bytes.
        for (std::uint32_t n = 1; n <= c.parts; ++n) {
            auto span = plan.part(n);
            EXPECT_EQ(plan.part_hashes()[n - 1],
                      prim::sha256(ByteView(bytes).subspan(span->offset, span->length)));
        }
        // The sealed parts make a stream that opens to the content under the
        // plan's content MAC; the manifest counts chunks, not parts.
        auto opened = open_stream(key_of(1), plan, sealed_stream(plan, bytes));
        ASSERT_TRUE(opened);
        EXPECT_TRUE(*opened == bytes);
        auto m = plan.manifest(id_of(1), id_of(2), id_of(3), 1234);
        ASSERT_TRUE(m);
        EXPECT_EQ(m->parts, c.chunks);
        // The id handed to finish becomes the manifest's version id; the three ids passed here are
        // other fields.
        EXPECT_EQ(m->version_id, id_of(0x33));
        EXPECT_EQ(m->mac, plan.content_mac());
    }
}

TEST(UploadPlan, OnlyTheLastChunkOfTheContentIsFlaggedLast) {
    // 4 MiB + 1: the first chunk of the one part is not last, the second is.
    const Bytes bytes = content(4 * MiB + 1);
    const UploadPlan plan = plan_of(bytes);
    auto sealed = plan.seal_part(1, bytes);
    ASSERT_TRUE(sealed);
    stream::Decryptor reader(key_of(1), plan.header());
    Bytes out;
    const ByteView s = *sealed;
    // The last flag is part of what is authenticated, so the right bytes with the wrong flag do
    // not open. The failed try must also leave the reader able to open the same chunk on the next
    // line.
    EXPECT_FALSE(reader.open_at_into(0, s.first(stream::sealed_chunk_size), true, out));
    EXPECT_TRUE(reader.open_at_into(0, s.first(stream::sealed_chunk_size), false, out));
    // What remains is the second chunk: 1 plain byte and its tag, 17 bytes in all.
    EXPECT_TRUE(reader.open_at_into(1, s.subspan(stream::sealed_chunk_size), true, out));
}

TEST(UploadPlan, BlocksAcrossPartBoundariesGiveTheSameHashes) {
    const Bytes bytes = content(17 * MiB + 3);
    const UploadPlan whole = plan_of(bytes, bytes.size());
    // Blocks of 1000003 cross the first part boundary inside the ninth block, and those of 3 MiB +
    // 1 inside the third. Blocks of 1 MiB end exactly on it, and the reference is one block that
    // spans all three parts.
    for (std::size_t block : {std::size_t{1000003}, std::size_t{MiB}, std::size_t{3 * MiB + 1}}) {
        const UploadPlan pieces = plan_of(bytes, block);
        EXPECT_EQ(pieces.part_hashes(), whole.part_hashes()) << block;
        EXPECT_EQ(pieces.content_hash(), whole.content_hash()) << block;
    }
}

TEST(UploadPlan, TheTwoHalvesFedApartGiveTheSameHashes) {
    // Each half in blocks of its own size, as two threads feed them.
    const Bytes bytes = content(17 * MiB + 3);
    const UploadPlan whole = plan_of(bytes, bytes.size());
    auto planner = UploadPlanner::create(Representation::Original, bytes.size());
    ASSERT_TRUE(planner);
    const ByteView all = bytes;
    // The content half gets everything before the part half gets its first byte, so neither may
    // depend on the other's progress. The block sizes differ so that the halves never advance in
    // step.
    for (std::size_t at = 0; at < all.size(); at += 3 * MiB + 1)
        ASSERT_TRUE(
            planner->update_content(all.subspan(at, std::min(3 * MiB + 1, all.size() - at))));
    for (std::size_t at = 0; at < all.size(); at += 1000003)
        ASSERT_TRUE(planner->update_parts(
            all.subspan(at, std::min<std::size_t>(1000003, all.size() - at))));
    // finish joins the halves, so both must have received the full size by now.
    auto plan = std::move(*planner).finish(key_of(1), id_of(0x33));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->part_hashes(), whole.part_hashes());
    EXPECT_EQ(plan->content_hash(), whole.content_hash());
}

TEST(UploadPlan, EachHalfKeepsTheAnnouncedSize) {
    const Bytes bytes = content(10);
    const ByteView all = bytes;
    // Past the size: refused with nothing hashed, in either half.
    auto planner = UploadPlanner::create(Representation::Original, 9);
    EXPECT_EQ(planner->update_content(all).error(), Error::Format);
    EXPECT_EQ(planner->update_parts(all).error(), Error::Format);
    EXPECT_EQ(planner->seen(), 0u);
    // Exactly the announced 9 bytes go in after the refusals. Had a refused call hashed anything,
    // the size or the hash compared below would be wrong.
    ASSERT_TRUE(planner->update_content(all.first(9)));
    ASSERT_TRUE(planner->update_parts(all.first(9)));
    auto plan = std::move(*planner).finish(key_of(1), id_of(1));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->content_hash(), plan_of(all.first(9)).content_hash());
    // One half short of the size: refused at the end, whichever it is.
    for (const bool content_short : {true, false}) {
        auto half = UploadPlanner::create(Representation::Original, 10);
        ASSERT_TRUE(half->update_content(content_short ? all.first(9) : all));
        ASSERT_TRUE(half->update_parts(content_short ? all : all.first(9)));
        EXPECT_EQ(std::move(*half).finish(key_of(1), id_of(1)).error(), Error::Format)
            << content_short;
    }
}

TEST(UploadPlan, PlannerRefusals) {
    EXPECT_EQ(UploadPlanner::create(Representation::Original, max_size + 1).error(),
              Error::Refused);
    EXPECT_EQ(UploadPlanner::create(Representation::Preview, 1).error(), Error::Refused);
    // The limit itself is accepted, and no content has to exist for create to succeed.
    auto at_limit = UploadPlanner::create(Representation::Original, max_size);
    ASSERT_TRUE(at_limit);
    // The limit is a whole number of full parts, 10,000 times 8 MiB, so one byte more starts part
    // 10,001. part_count only divides and rounds up; refusing the size is left to create.
    EXPECT_EQ(part_count(max_size), 10'000u);
    EXPECT_EQ(part_count(max_size + 1), 10'001u);

    // More than announced: refused and nothing hashed, so the right bytes
    // still plan; fewer than announced: refused at the end.
    const Bytes bytes = content(10);
    auto planner = UploadPlanner::create(Representation::Original, 9);
    EXPECT_EQ(planner->update(bytes).error(), Error::Format);
    EXPECT_EQ(planner->seen(), 0u);
    EXPECT_TRUE(planner->update(ByteView(bytes).first(9)));
    // An empty block is accepted even when the announced size has been reached.
    EXPECT_TRUE(planner->update({}));
    auto plan = std::move(*planner).finish(key_of(1), id_of(1));
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->content_hash(), prim::sha256(ByteView(bytes).first(9)));

    auto short_one = UploadPlanner::create(Representation::Original, 11);
    EXPECT_TRUE(short_one->update(bytes));
    EXPECT_EQ(std::move(*short_one).finish(key_of(1), id_of(1)).error(), Error::Format);

    test_support::FailingSource failing;
    // Stays in force to the end of the test, so it comes after the finish calls that need working
    // randomness. Size 0 needs no update, which leaves the random draw as the only thing that can
    // fail.
    random::ScopedSource scoped(failing);
    auto no_random = UploadPlanner::create(Representation::Original, 0);
    EXPECT_EQ(std::move(*no_random).finish(key_of(1), id_of(1)).error(), Error::Random);
}

TEST(UploadPlan, SealPartRefusesOtherBytes) {
    const Bytes bytes = content(8 * MiB + 100);
    const UploadPlan plan = plan_of(bytes);
    // The second part is the 100 bytes after the first 8 MiB.
    const ByteView second = ByteView(bytes).subspan(8 * MiB);
    Bytes changed(second.begin(), second.end());
    changed[50] ^= 0x01;
    // Bytes that do not match the part, by length or by hash, give Refused, while a part number
    // that does not exist gives Format. Numbers run from 1 to part_count, so 0 and 3 are both
    // outside.
    EXPECT_EQ(plan.seal_part(2, second.first(99)).error(), Error::Refused);
    EXPECT_EQ(plan.seal_part(2, changed).error(), Error::Refused);
    EXPECT_EQ(plan.seal_part(0, second).error(), Error::Format);
    EXPECT_EQ(plan.seal_part(3, second).error(), Error::Format);
    EXPECT_EQ(plan.part(0).error(), Error::Format);
    EXPECT_EQ(plan.part(3).error(), Error::Format);
    // Refusals leave the plan usable for the right bytes.
    EXPECT_TRUE(plan.seal_part(2, second));
}

// Part n of `bytes` laid out as it is sealed in place: each chunk's plain
// bytes, then 16 bytes of room for its tag.
Bytes laid_out(const UploadPlan& plan, ByteView bytes, std::uint32_t n) {
    const auto span = plan.part(n);
    Bytes out;
    const ByteView plain = bytes.subspan(span->offset, span->length);
    // Goes by the plan's chunk count, not by the bytes left. Empty content has one chunk, so the
    // result is then 16 bytes of tag room and no plain bytes.
    for (std::uint64_t k = 0; k < span->chunks; ++k) {
        const ByteView chunk = plain.subspan(
            k * stream::chunk_size,
            std::min<std::uint64_t>(stream::chunk_size, plain.size() - k * stream::chunk_size));
        out.insert(out.end(), chunk.begin(), chunk.end());
        // The filler is not zero, so room that sealing failed to overwrite would show in the
        // comparison.
        out.resize(out.size() + stream::tag_size, 0xa5);
    }
    return out;
}

TEST(UploadPlan, SealingInPlaceGivesTheChunksOfTheStream) {
    // Compared with each chunk sealed on its own by a sealer of the plan's
    // header, for every part of contents of several shapes.
    for (const std::uint64_t size :
         {std::uint64_t{0}, std::uint64_t{1}, 4 * MiB + 1, 8 * MiB, 8 * MiB + 1, 20 * MiB + 5}) {
        SCOPED_TRACE(size);
        const Bytes bytes = content(size);
        const UploadPlan plan = plan_of(bytes);
        const stream::Sealer reference(key_of(1), plan.header());
        for (std::uint32_t n = 1; n <= plan.part_count(); ++n) {
            const auto span = plan.part(n);
            Bytes want;
            for (std::uint64_t k = 0; k < span->chunks; ++k) {
                // Chunks are numbered through the whole content, not within a part: part 2 starts
                // at index 2. Starting again at 0 in each part would give other sealed bytes.
                const std::uint64_t index = span->first_chunk + k;
                const std::uint64_t from = span->offset + k * stream::chunk_size;
                const ByteView chunk = ByteView(bytes).subspan(
                    from, std::min<std::uint64_t>(stream::chunk_size, size - from));
                // Only the final chunk of the content carries the last flag; the final chunk of an
                // earlier part does not.
                ASSERT_TRUE(
                    reference.seal_into(index, chunk, index + 1 == plan.chunk_count(), want));
            }
            Bytes part = laid_out(plan, bytes, n);
            ASSERT_EQ(part.size(), span->sealed_length);
            ASSERT_TRUE(plan.seal_part_in_place(n, part)) << n;
            EXPECT_EQ(part, want) << n;
            // The copying and the in-place way must agree byte for byte, so a part may be sealed
            // by either.
            EXPECT_EQ(*plan.seal_part(n, ByteView(bytes).subspan(span->offset, span->length)), want)
                << n;
        }
    }
}

TEST(UploadPlan, SealingInPlaceRefusesOtherBytesAndWipesThem) {
    // Two parts of the same length.
    const Bytes bytes = content(16 * MiB);
    const UploadPlan plan = plan_of(bytes);
    const Bytes second = laid_out(plan, bytes, 2);
    struct Case {
        const char* what;
        std::uint32_t number;
        std::function<void(Bytes&)> change;
        Error error;
    };
    // The last 16 bytes of the buffer are tag room, so size - 20 hits the fourth plain byte from
    // the end. A change that late is found only after almost the whole part has been read, and the
    // buffer must still end up all zero.
    const Case cases[] = {
        {"a changed byte in the last chunk of the part", 2,
         [](Bytes& b) { b[b.size() - 20] ^= 0x01; }, Error::Refused},
        {"a changed byte in its first piece", 2, [](Bytes& b) { b[3] ^= 0x80; }, Error::Refused},
        {"one byte short", 2, [](Bytes& b) { b.pop_back(); }, Error::Refused},
        {"one byte long", 2, [](Bytes& b) { b.push_back(0); }, Error::Refused},
        {"another part's bytes", 1, [](Bytes&) {}, Error::Refused},
    };
    for (const auto& c : cases) {
        // A fresh copy for each case, since a refusal overwrites the buffer.
        Bytes part = second;
        c.change(part);
        EXPECT_EQ(plan.seal_part_in_place(c.number, part).error(), c.error) << c.what;
        // Nothing sealed from bytes that are not the plan's may remain.
        EXPECT_EQ(part, Bytes(part.size(), 0)) << c.what;
    }
    Bytes part = second;
    // A number outside the plan is refused before the buffer is touched, unlike wrong bytes, which
    // are wiped. The comparison below holds this difference.
    EXPECT_EQ(plan.seal_part_in_place(0, part).error(), Error::Format);
    EXPECT_EQ(plan.seal_part_in_place(3, part).error(), Error::Format);
    EXPECT_EQ(part, second);
}

TEST(UploadPlan, RecordLayoutAndRoundTrip) {
    const Bytes bytes = content(9 * MiB);
    test_support::ScriptedSource source;
    Bytes prefix(15);
    for (std::size_t i = 0; i < prefix.size(); ++i) prefix[i] = static_cast<std::uint8_t>(0xe0 + i);
    // Queued before the source is installed, so that finish draws these 15 bytes as the nonce
    // prefix and the record can be compared with known values.
    source.push(prefix);
    random::ScopedSource scoped(source);
    const UploadPlan plan = plan_of(bytes);
    const Bytes record = plan.to_bytes();

    // 9 MiB makes two parts, so two hashes of 32 bytes join the 118 fixed ones: 182 bytes.
    ASSERT_EQ(record.size(), 118u + 64);
    EXPECT_EQ(std::string(record.begin(), record.begin() + 4), "QELU");
    EXPECT_EQ(record[4], 1);
    EXPECT_EQ(record[5], 1);
    // The stream header as it lies inside the record: magic, version 1, then the chunk size
    // 0x00400000, which is 4 MiB with the high byte first.
    const Bytes header{'Q', 'E', 'L', '1', 1, 0x00, 0x40, 0x00, 0x00};
    EXPECT_TRUE(std::equal(header.begin(), header.end(), record.begin() + 6));
    EXPECT_TRUE(std::equal(record.begin() + 15, record.begin() + 31, id_of(0x33).begin()));
    EXPECT_TRUE(std::equal(record.begin() + 31, record.begin() + 46, prefix.begin()));
    // The fields follow without gaps: the id at 15, the prefix at 31, the size at 46, the content
    // hash at 54 and the part hashes from 86.
    EXPECT_EQ(get_u64(record.data() + 46), 9 * MiB);
    EXPECT_TRUE(std::equal(record.begin() + 54, record.begin() + 86, plan.content_hash().begin()));
    EXPECT_TRUE(std::equal(record.begin() + 86 + 32, record.begin() + 86 + 64,
                           plan.part_hashes()[1].begin()));
    // The MAC is HMAC-SHA256 under HKDF(content key, no salt, the plan label).
    Key plan_key;
    prim::hkdf(std::nullopt, key_of(1).view(), view(plan_label), plan_key.span());
    // The MAC covers everything before itself: 182 - 32 = 150 bytes.
    const auto mac = prim::hmac_sha256(plan_key.view(), ByteView(record).first(150));
    EXPECT_TRUE(std::equal(mac.begin(), mac.end(), record.begin() + 150));
    // The record holds no key.
    const auto k = key_of(1);
    EXPECT_EQ(std::search(record.begin(), record.end(), k.view().begin(), k.view().end()),
              record.end());

    // Reading takes the content key again, because it has to derive the MAC key and to seal. A
    // plan read back must seal to the same bytes, or a resumed upload would mix two streams.
    auto back = UploadPlan::from_bytes(key_of(1), record);
    ASSERT_TRUE(back);
    EXPECT_EQ(back->to_bytes(), record);
    EXPECT_EQ(back->content_mac(), plan.content_mac());
    EXPECT_EQ(back->header(), plan.header());
    auto span = back->part(2);
    EXPECT_EQ(*back->seal_part(2, ByteView(bytes).subspan(span->offset, span->length)),
              *plan.seal_part(2, ByteView(bytes).subspan(span->offset, span->length)));
}

TEST(UploadPlan, ReadingRefusesChangedRecords) {
    const UploadPlan plan = plan_of(content(100));
    // One part, so the record is 150 bytes and its MAC fills bytes 118 to 149.
    const Bytes record = plan.to_bytes();
    struct Case {
        const char* what;
        std::function<void(Bytes&)> change;
        Error error;
    };
    // The offset is captured by value, as the inner lambda outlives the call that makes it.
    auto flip = [](std::size_t at) { return [at](Bytes& b) { b[at] ^= 0x40; }; };
    // Re-MACs the record after a change, so only the form can refuse it.
    auto remac = [](std::function<void(Bytes&)> change) {
        return [change](Bytes& b) {
            change(b);
            Key plan_key;
            prim::hkdf(std::nullopt, key_of(1).view(), view(plan_label), plan_key.span());
            const auto mac = prim::hmac_sha256(plan_key.view(), ByteView(b).first(b.size() - 32));
            std::copy(mac.begin(), mac.end(), b.end() - 32);
        };
    };
    // Form comes before the MAC: a changed magic breaks the MAC too, yet gives Format. Flipping
    // byte 53 turns the size from 100 into 36, still one part and well formed, so only the MAC can
    // tell and the error is Verify. Flipping byte 12 makes the chunk size 0.
    const Case cases[] = {
        {"content id", flip(20), Error::Verify},
        {"nonce prefix", flip(40), Error::Verify},
        {"content hash", flip(60), Error::Verify},
        {"part hash", flip(100), Error::Verify},
        {"the MAC itself", flip(149), Error::Verify},
        {"size", flip(53), Error::Verify},
        {"magic", flip(0), Error::Format},
        {"version", flip(4), Error::Format},
        {"representation 2", remac([](Bytes& b) { b[5] = 2; }), Error::Format},
        {"representation 3", remac([](Bytes& b) { b[5] = 3; }), Error::Format},
        {"representation 4", remac([](Bytes& b) { b[5] = 4; }), Error::Format},
        {"stream magic", flip(6), Error::Format},
        {"stream version", flip(10), Error::Format},
        {"chunk size", flip(12), Error::Format},
        {"one byte too long", [](Bytes& b) { b.push_back(0); }, Error::Format},
        {"one byte too short", [](Bytes& b) { b.pop_back(); }, Error::Format},
        {"size above the limit", remac([](Bytes& b) {
             Bytes size;
             // put_u64 appends, so the number is built in its own buffer and then copied over the
             // eight bytes at 46.
             put_u64(size, max_size + 1);
             std::copy(size.begin(), size.end(), b.begin() + 46);
         }),
         Error::Format},
        {"a size of two parts in a record of one", remac([](Bytes& b) { b[50] = 1; }),
         Error::Format},
    };
    for (const auto& c : cases) {
        Bytes b = record;
        c.change(b);
        auto r = UploadPlan::from_bytes(key_of(1), b);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.error) << c.what;
    }
    // The MAC key is derived from the content key, so a wrong key looks the same as a changed
    // record.
    EXPECT_EQ(UploadPlan::from_bytes(key_of(2), record).error(), Error::Verify);
    // One byte less than the fixed fields and the MAC need, even with no part hashes.
    EXPECT_EQ(UploadPlan::from_bytes(key_of(1), ByteView(record).first(117)).error(),
              Error::Format);
}

TEST(UploadPlan, ReadsARecordOfTenThousandParts) {
    // Built by hand: nobody plans 78 GB in a test.
    Bytes record{'Q', 'E', 'L', 'U', 1, 1, 'Q', 'E', 'L', '1', 1, 0x00, 0x40, 0x00, 0x00};
    const Id id = id_of(7);
    append(record, id);
    append(record, Bytes(15, 9));
    put_u64(record, max_size);
    append(record, Bytes(32, 1));
    // The hashes are filler. Reading has no content to compare them with, so a good form and MAC
    // are enough.
    for (std::uint32_t n = 0; n < max_parts; ++n)
        append(record, Bytes(32, static_cast<std::uint8_t>(n)));
    Key plan_key;
    prim::hkdf(std::nullopt, key_of(1).view(), view(plan_label), plan_key.span());
    // The MAC is computed from the record as it stands before the append adds to it.
    append(record, prim::hmac_sha256(plan_key.view(), record));
    // 118 + 32 * 10,000.
    ASSERT_EQ(record.size(), 320'118u);
    auto plan = UploadPlan::from_bytes(key_of(1), record);
    ASSERT_TRUE(plan);
    EXPECT_EQ(plan->part_count(), 10'000u);
    EXPECT_EQ(plan->chunk_count(), 20'000u);
    EXPECT_EQ(plan->to_bytes(), record);
    const Progress progress = Progress::create(*plan);
    // 10,000 bits fill 1,250 bytes exactly, and the 26 fixed bytes bring the record to 1,276.
    EXPECT_EQ(progress.bitmap().size(), 1'250u);
    EXPECT_EQ(progress.to_bytes().size(), 1'276u);
    auto last = plan->part(10'000);
    EXPECT_EQ(last->offset + last->length, max_size);
    // Chunk indexes start at 0 and part numbers at 1: 9,999 earlier parts of two chunks each give
    // 19,998.
    EXPECT_EQ(last->first_chunk, 19'998u);
}

TEST(UploadProgress, RecordAndBitmap) {
    const UploadPlan plan = plan_of(content(12 * 8 * MiB + 5), 8 * MiB);  // 13 parts
    ASSERT_EQ(plan.part_count(), 13u);
    Progress progress = Progress::create(plan);
    Bytes record = progress.to_bytes();
    // 26 fixed bytes and 2 of bitmap, as 13 parts do not fit in one byte.
    ASSERT_EQ(record.size(), 28u);
    EXPECT_EQ(std::string(record.begin(), record.begin() + 4), "QELS");
    EXPECT_EQ(record[4], 1);
    EXPECT_EQ(record[5], 1);
    EXPECT_TRUE(std::equal(record.begin() + 6, record.begin() + 22, id_of(0x33).begin()));
    EXPECT_EQ(get_u32(record.data() + 22), 13u);

    // Bits 0 to 4 of the second byte are parts 9 to 13; bit 5 is spare.
    record[27] = 0x1f;
    auto read = Progress::from_bytes(plan, record);
    ASSERT_TRUE(read);
    for (std::uint32_t n = 1; n <= 13; ++n) EXPECT_EQ(read->held(n), n >= 9) << n;
    EXPECT_EQ(read->missing(100), (std::vector<std::uint32_t>{1, 2, 3, 4, 5, 6, 7, 8}));
    // The argument caps how many numbers come back, lowest first; 0 gives an empty list.
    EXPECT_EQ(read->missing(2), (std::vector<std::uint32_t>{1, 2}));
    EXPECT_TRUE(read->missing(0).empty());
    EXPECT_EQ(read->to_bytes(), record);
    std::uint64_t held = 0;
    // Four full parts of 8 MiB + 32 and a last one of 5 + 16 bytes: 33,554,581 in all.
    for (std::uint32_t n = 9; n <= 13; ++n) held += plan.part(n)->sealed_length;
    EXPECT_EQ(read->sealed_held(plan), held);

    // Bit 5 would be part 14 of 13. Spare bits must be zero, or a record could claim parts that do
    // not exist.
    record[27] = 0x20;
    EXPECT_EQ(Progress::from_bytes(plan, record).error(), Error::Format);
}

TEST(UploadProgress, ReadingRefusesWhatIsNotThisPlans) {
    const UploadPlan plan = plan_of(content(100));
    const UploadPlan other = plan_of(content(100));  // another nonce, same id
    const Bytes good = Progress::create(plan).to_bytes();
    ASSERT_EQ(good.size(), 27u);
    EXPECT_EQ(good[26], 0);
    // Progress is tied to the content id and the part count, not to the nonce, so a record made
    // for one of these plans reads under the other.
    EXPECT_TRUE(Progress::from_bytes(other, good));
    // Touches the magic, bytes 4 and 5, both ends of the id, and the last byte of the part count,
    // which goes from 1 to 0.
    const std::size_t flips[] = {0, 4, 5, 6, 21, 25};
    for (std::size_t at : flips) {
        Bytes b = good;
        b[at] ^= 0x01;
        EXPECT_EQ(Progress::from_bytes(plan, b).error(), Error::Format) << at;
    }
    Bytes spare = good;
    spare[26] = 0x02;  // one part: only bit 0 may be set
    EXPECT_EQ(Progress::from_bytes(plan, spare).error(), Error::Format);
    Bytes longer = good;
    longer.push_back(0);
    EXPECT_EQ(Progress::from_bytes(plan, longer).error(), Error::Format);
    EXPECT_EQ(Progress::from_bytes(plan, ByteView(good).first(26)).error(), Error::Format);
}

TEST(UploadProgress, MarkingAndClearing) {
    const UploadPlan plan = plan_of(content(100));
    Progress progress = Progress::create(plan);
    EXPECT_EQ(progress.missing(1), std::vector<std::uint32_t>{1});
    EXPECT_EQ(progress.mark(0).error(), Error::Format);
    EXPECT_EQ(progress.mark(2).error(), Error::Format);
    // Refused marks must leave the bitmap as it was.
    EXPECT_EQ(progress, Progress::create(plan));
    EXPECT_TRUE(progress.mark(1));
    EXPECT_TRUE(progress.missing(1).empty());
    // 100 plain bytes and one tag: held bytes are counted in sealed form.
    EXPECT_EQ(progress.sealed_held(plan), 116u);
    progress.clear();
    EXPECT_EQ(progress, Progress::create(plan));
}

}  // namespace

}  // namespace upload_plan_test_unit
