/*
 * Builds signed link records with chain::link and checks them at two levels: chain::read on a
 * single record, and a walk that folds a list of records into a state. A link carries its seq and
 * the digest of the record before it, so each new link needs the head left by the last one, and
 * link 0 is made with no head. The walk tests fold into a plain count, which keeps event rules out
 * of the results. Most checks compare the exact error, since it tells which check stopped the
 * input.
 */
#include <gtest/gtest.h>

#include <optional>
#include <vector>

#include "chain.hpp"
#include "chain_support.hpp"
#include "prim/ed25519.hpp"
#include "prim/hash.hpp"

namespace chain_test_unit {

using namespace kovra_ridez_core;
using namespace chain_support;

namespace {

constexpr std::uint8_t kind = chain::kind_family;

// A chain whose state counts its links; it accepts every event, so these
// tests see only what the walk itself decides.
struct Counting {
    using State = std::size_t;
    using Event = std::uint8_t;
    // Link 0 sets the count to 1 and each later link adds one through apply, so a finished walk
    // over n links must leave n.
    static Result<State> genesis(const chain::Link&, const Id&) { return State{1}; }
    static Result<Event> decode_event(const chain::Link& l) { return l.event_type; }
    static Result<void> apply(State& s, const Event&, const chain::PublicKey&) {
        ++s;
        return {};
    }
};

// The state starts empty, so link 0 goes through genesis and not through apply. The count is
// compared only on success; a failed walk is handed back for the caller to check its error.
Result<chain::Head> walk(const std::vector<Bytes>& links,
                         std::optional<chain::Head> checkpoint = std::nullopt,
                         const Id& chain_id = id(7)) {
    std::optional<std::size_t> state;
    auto head = chain::walk<Counting>(kind, chain_id, links, checkpoint, state);
    if (head) {
        EXPECT_EQ(state, links.size());
    }
    return head;
}

std::vector<Bytes> make_chain(std::size_t n, const Id& chain_id = id(7)) {
    auto signer = identity(1);
    std::vector<Bytes> links;
    std::optional<chain::Head> head;
    for (std::size_t i = 0; i < n; ++i) {
        // Parentheses make this a count and a fill value: link 3 gets three bytes of 0x03, while
        // links 0 and 5 get an empty body. The varied lengths move the author and signature fields
        // from link to link.
        Bytes body(i % 5, static_cast<std::uint8_t>(i));
        links.push_back(chain::link(kind, chain_id, head, i == 0 ? 1 : 2, body, signer).value());
        head = head_of(links);
    }
    return links;
}

}  // namespace

// The fixed parts add up to 161 bytes: 65 before the body, then a 32-byte author key and a 64-byte
// signature after it. With a 3-byte body the author starts at 68, the signature at 100, and the
// record is 164 bytes long.
TEST(ChainLink, LayoutOfARecord) {
    auto signer = identity(1);
    Bytes body = {0xde, 0xad, 0xbe};
    // No record with this digest exists in a chain here. link only copies the digest and writes
    // seq 41 + 1; whether the previous record fits is for the walk to decide.
    chain::Head prev{.digest = prim::sha256(view("x")), .seq = 41};
    Bytes rec = chain::link(3, id(9), prev, 5, body, signer).value();
    ASSERT_EQ(rec.size(), body.size() + 161);
    EXPECT_EQ(to_hex(ByteView(rec).first(6)), "51454c430103");
    EXPECT_EQ(to_hex(ByteView(rec).subspan(6, 16)), to_hex(id(9)));
    EXPECT_EQ(get_u64(&rec[22]), 42u);
    EXPECT_EQ(to_hex(ByteView(rec).subspan(30, 32)), to_hex(prev.digest));
    EXPECT_EQ(rec[62], 5);
    EXPECT_EQ(get_u16(&rec[63]), 3);
    EXPECT_EQ(to_hex(ByteView(rec).subspan(65, 3)), "deadbe");
    EXPECT_EQ(to_hex(ByteView(rec).subspan(68, 32)), to_hex(signer.public_key()));
    // The signature covers the label and everything before it.
    Bytes msg = chain::labelled(rec, 100);
    // 100 record bytes plus a 12-byte label.
    EXPECT_EQ(msg.size(), 112u);
    EXPECT_TRUE(prim::ed25519_verify(signer.public_key(), msg, ByteView(rec).subspan(100)));

    // No key is passed in: the author comes out of the record, so a successful read says who
    // signed it, not whether that signer may do so.
    auto link = chain::read(3, id(9), rec).value();
    EXPECT_EQ(link.seq, 42u);
    EXPECT_EQ(link.event_type, 5);
    EXPECT_EQ(link.author, signer.public_key());
    EXPECT_EQ(link.body.data(), rec.data() + 65);  // borrowed, not copied
    EXPECT_EQ(link.body.size(), 3u);
}

TEST(ChainLink, GenesisIsSeqZeroWithZeroPrevious) {
    Bytes rec = chain::link(kind, id(7), std::nullopt, 1, {}, identity(1)).value();
    EXPECT_EQ(get_u64(&rec[22]), 0u);
    EXPECT_TRUE(is_zero(ByteView(rec).subspan(30, 32)));
    auto head = walk({rec}).value();
    EXPECT_EQ(head.seq, 0u);
    // The digest covers the whole record, signature included, and is what the next link must carry
    // as its previous digest.
    EXPECT_EQ(head.digest, prim::sha256(rec));
}

TEST(ChainLink, BodyLimit) {
    auto signer = identity(1);
    Bytes full(1024, 0x55);
    auto rec = chain::link(kind, id(7), std::nullopt, 1, full, signer);
    ASSERT_TRUE(rec);
    EXPECT_EQ(rec->size(), 1185u);
    EXPECT_TRUE(chain::read(kind, id(7), *rec));

    Bytes over(1025, 0x55);
    EXPECT_EQ(chain::link(kind, id(7), std::nullopt, 1, over, signer).error(), Error::Format);

    // A record that claims 1,025 body bytes and is that long.
    Bytes forged = *rec;
    // 0x0401 is 1,025 in big-endian order. The inserted byte keeps the claimed length and the real
    // size in step, so only the limit is broken on the format side. The old signature no longer
    // fits either, so Format also shows that the limit is checked first.
    forged[63] = 0x04;
    forged[64] = 0x01;
    forged.insert(forged.begin() + 65, 0x55);
    EXPECT_EQ(chain::read(kind, id(7), forged).error(), Error::Format);
}

// 9999 is the highest seq, which allows 10,000 links. UINT64_MAX is tried because adding one would
// wrap to 0, the number of a genesis link.
TEST(ChainLink, SequenceLimit) {
    auto signer = identity(1);
    chain::Head h{.digest = {}, .seq = 9998};
    Bytes rec = chain::link(kind, id(7), h, 2, {}, signer).value();
    EXPECT_EQ(get_u64(&rec[22]), 9999u);
    h.seq = 9999;
    EXPECT_EQ(chain::link(kind, id(7), h, 2, {}, signer).error(), Error::Refused);
    h.seq = UINT64_MAX;
    EXPECT_EQ(chain::link(kind, id(7), h, 2, {}, signer).error(), Error::Refused);
}

TEST(ChainLink, ChangedBytes) {
    auto signer = identity(1);
    const Bytes rec = chain::link(kind, id(7), std::nullopt, 1, Bytes{1, 2, 3}, signer).value();
    const auto two = identity(2).public_key();  // a copy: the identity is a temporary
    const Bytes other_key(two.begin(), two.end());
    Bytes off_curve(32, 0xff);
    off_curve[31] = 0x7f;  // y above the field prime: no valid encoding
    Bytes small_order(32, 0);
    small_order[0] = 1;  // the identity point decodes, but strict verification refuses it
    Bytes negative_zero = small_order;
    negative_zero[31] = 0x80;  // y = 1 with the sign bit of x = 0 set: no valid encoding

    struct Case {
        const char* what;
        std::size_t at;
        Bytes with;  // empty: flip the byte at `at`
        Error want;
    };
    // With a 3-byte body, the length sits at 63 to 64, the body at 65 to 67, the author at 68 to
    // 99 and the signature from 100. Flipping the length's low byte turns 3 into 2, which
    // disagrees with the record size, hence Format. A changed kind or chain id gives Verify, not
    // Refused, because the signature fails before the two are compared with the expected ones.
    const Case cases[] = {
        {"magic", 0, {}, Error::Format},
        {"version", 4, {}, Error::Format},
        {"kind", 5, {}, Error::Verify},
        {"chain id", 10, {}, Error::Verify},
        {"seq", 29, {}, Error::Verify},
        {"previous", 40, {}, Error::Verify},
        {"event type", 62, {}, Error::Verify},
        {"body length", 64, {}, Error::Format},
        {"body", 66, {}, Error::Verify},
        {"signature R", 100, {}, Error::Verify},
        {"signature S", 160, {}, Error::Verify},
        {"author, another valid key", 68, other_key, Error::Verify},
        {"author, no point", 68, off_curve, Error::Format},
        {"author, small order", 68, small_order, Error::Verify},
        {"author, x = 0 with sign bit", 68, negative_zero, Error::Format},
    };
    for (const auto& c : cases) {
        Bytes bad = rec;
        if (c.with.empty())
            bad[c.at] ^= 0x01;
        else
            std::copy(c.with.begin(), c.with.end(), bad.begin() + c.at);
        auto r = chain::read(kind, id(7), bad);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.want) << c.what;
    }
    EXPECT_TRUE(chain::read(kind, id(7), rec));
}

// An empty body gives the shortest record, 161 bytes, so 160 is one too few and 162 one too many:
// the size must match exactly.
TEST(ChainLink, ShortAndLongRecords) {
    const Bytes rec = chain::link(kind, id(7), std::nullopt, 1, {}, identity(1)).value();
    EXPECT_EQ(chain::read(kind, id(7), ByteView(rec).first(160)).error(), Error::Format);
    Bytes longer = rec;
    longer.push_back(0);
    EXPECT_EQ(chain::read(kind, id(7), longer).error(), Error::Format);
    EXPECT_EQ(chain::read(kind, id(7), Bytes{}).error(), Error::Format);
}

// These records are properly signed, so the mismatch itself is what gets refused, and the walk
// passes that error on unchanged.
TEST(ChainLink, OtherChainOrKindIsRefused) {
    const Bytes rec = chain::link(kind, id(7), std::nullopt, 1, {}, identity(1)).value();
    EXPECT_EQ(chain::read(kind, id(8), rec).error(), Error::Refused);
    EXPECT_EQ(chain::read(chain::kind_share, id(7), rec).error(), Error::Refused);
    EXPECT_EQ(walk({rec}, std::nullopt, id(8)).error(), Error::Refused);
}

TEST(ChainLink, SameBodyInOtherChainsDiffers) {
    auto signer = identity(1);
    Bytes body = {1, 2, 3};
    Bytes a = chain::link(kind, id(7), std::nullopt, 1, body, signer).value();
    Bytes b = chain::link(kind, id(8), std::nullopt, 1, body, signer).value();
    EXPECT_NE(a, b);
    // The ids alone make the records differ; this compares the signatures, which differ because
    // the chain id is among the signed bytes.
    EXPECT_NE(to_hex(ByteView(a).last(64)), to_hex(ByteView(b).last(64)));
}

TEST(ChainWalk, WholeChainGivesLastHead) {
    auto links = make_chain(6);
    auto head = walk(links).value();
    EXPECT_EQ(head, head_of(links));
    EXPECT_EQ(head.seq, 5u);
}

// Each record here still reads well on its own. A seq that does not match the position gives
// Format, as when seq 3 stands at position 2; a right seq with the wrong previous digest gives
// Verify.
TEST(ChainWalk, BrokenOrderAndLinks) {
    auto links = make_chain(5);
    auto signer = identity(1);

    auto swapped = links;
    std::swap(swapped[2], swapped[3]);
    EXPECT_EQ(walk(swapped).error(), Error::Format);

    auto dropped = links;
    dropped.erase(dropped.begin() + 2);
    EXPECT_EQ(walk(dropped).error(), Error::Format);

    // The right seq, but a previous digest of some other record.
    auto forked = std::vector<Bytes>(links.begin(), links.begin() + 3);
    chain::Head wrong{.digest = prim::sha256(links[0]), .seq = 2};
    forked.push_back(chain::link(kind, id(7), wrong, 2, {}, signer).value());
    EXPECT_EQ(walk(forked).error(), Error::Verify);

    // A second genesis in place of link 0 of another run.
    auto restarted = links;
    restarted[0] = chain::link(kind, id(7), std::nullopt, 1, Bytes{9}, signer).value();
    EXPECT_EQ(walk(restarted).error(), Error::Verify);

    EXPECT_EQ(walk({}).error(), Error::Format);
}

// One link more than seq 0 to 9999 can number.
TEST(ChainWalk, TooManyLinksBeforeAnyRead) {
    // The first link belongs to another chain, so reading it would give Refused.
    std::vector<Bytes> links(10001,
                             chain::link(kind, id(8), std::nullopt, 1, {}, identity(1)).value());
    EXPECT_EQ(walk(links).error(), Error::Format);
}

// A checkpoint is a head seen earlier: the link at its seq must have its digest. One past the end,
// such as seq 5 in a chain ending at 4, is refused too. The walk still returns the chain's own
// last head.
TEST(ChainWalk, Checkpoints) {
    auto links = make_chain(5);
    const auto last = head_of(links);
    const chain::Head middle{.digest = prim::sha256(links[2]), .seq = 2};

    EXPECT_EQ(walk(links, last).value(), last);
    EXPECT_EQ(walk(links, middle).value(), last);
    EXPECT_EQ(walk(links, chain::Head{.digest = last.digest, .seq = 5}).error(), Error::Refused);
    EXPECT_EQ(walk(links, chain::Head{.digest = middle.digest, .seq = 3}).error(), Error::Refused);

    // A rewritten chain: same length, another history.
    std::vector<Bytes> rewritten(links.begin(), links.begin() + 3);
    rewritten.push_back(
        chain::link(kind, id(7), head_of(rewritten), 2, Bytes{7, 7}, identity(1)).value());
    rewritten.push_back(chain::link(kind, id(7), head_of(rewritten), 2, {}, identity(1)).value());
    // The rewrite shares links 0 to 2, so a checkpoint at 2 cannot tell the histories apart, while
    // one at 4 can.
    EXPECT_EQ(walk(rewritten, middle).value(), head_of(rewritten));
    EXPECT_EQ(walk(rewritten, last).error(), Error::Refused);
}

TEST(ChainWalk, FailedWalkLeavesStateAlone) {
    auto links = make_chain(3);
    // Link 2 has a 2-byte body, so byte 70 lies in its author key. Writing to the caller's state
    // along the way would leave 44 after links 0 and 1.
    links[2][70] ^= 1;
    std::optional<std::size_t> state = 42;
    // A state handed in is folded on: link 0 then counts as an event.
    EXPECT_FALSE(chain::walk<Counting>(kind, id(7), links, std::nullopt, state));
    EXPECT_EQ(state, 42u);
}

}  // namespace chain_test_unit
