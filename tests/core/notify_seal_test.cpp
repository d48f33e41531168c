/*
 * Checks notices from sealing to opening: their sizes, the names shown, how far a notice is
 * believed and what is refused. signed_notice and unsigned_notice run the sealer, and open_with
 * runs the opener with chosen key generations, a directory held in memory and a fixed clock. Plain
 * lays out the plaintext by hand instead, to reach forms that the sealer would not make.
 */
#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "notify/open.hpp"
#include "notify/seal.hpp"
#include "notice_directory.hpp"
#include "share.hpp"
#include "test_values.hpp"

namespace notify_seal_test_unit {

using namespace kovra_ridez_core;
using namespace kovra_ridez_core::notify;

namespace {

using test_support::id;
using test_support::NoticeDirectory;
using test_support::NoticePerson;
using test_support::NoticePlace;

constexpr std::uint64_t now = 1'800'000'000'000;
constexpr std::uint64_t hour = 3'600'000;

const Id recipient = id(0x11);
const Id sender = id(0x22);
const Id batch = id(0x33);
const Id trip = id(0x51);

const manifest::SigningIdentity& sender_identity() {
    static const auto s = manifest::SigningIdentity::from_seed(test_support::key(5));
    return s;
}
const manifest::SigningIdentity& recipient_identity() {
    static const auto s = manifest::SigningIdentity::from_seed(test_support::key(6));
    return s;
}

// Each pair is derived once and kept. The returned references stay valid as more are added,
// because map nodes do not move. Generation 0 must not be asked for: derive refuses it, and its
// result is dereferenced unchecked.
const NotifyKey& pair(std::uint32_t generation) {
    static std::map<std::uint32_t, NotifyKey> pairs;
    auto it = pairs.find(generation);
    if (it == pairs.end())
        it = pairs
                 .emplace(generation,
                          *NotifyKey::derive(test_support::key(1), recipient, generation))
                 .first;
    return it->second;
}

NotifyCard card(std::uint32_t generation) {
    return *key::read_card(pair(generation).card(recipient_identity()));
}

NoticeDirectory directory() {
    NoticeDirectory d;
    d.account = recipient;
    d.accounts[sender] = NoticePerson{sender_identity().public_key(), "Ayşe", true};
    d.spaces[trip] = NoticePlace{"Trip", 1, 3, 0};
    return d;
}

// The space and sender names differ from those in directory(), so a test can tell which side a
// shown name came from.
NoticeBody added() {
    NoticeBody b;
    b.kind = NoticeKind::Added;
    b.share = trip;
    b.space_kind = 1;
    b.space_name = "Trip as sent";
    b.sub_name = "Day 1";
    b.photos = 3;
    b.videos = 2;
    b.folder = id(0x61);
    b.sender_name = "Ayse claims";
    return b;
}

Bytes signed_notice(const NoticeBody& body, std::uint64_t sent = now,
                    std::uint32_t generation = 1) {
    // Calls seal, which takes codes that seal_notice turns down, such as 29; the opening cases
    // need notices like that.
    auto s = seal(&sender_identity(), sender, card(generation), body, batch, 1, sent);
    EXPECT_TRUE(s);
    return s ? *s : Bytes{};
}

Bytes unsigned_notice(const NoticeBody& body) {
    // No identity means no signature. A sender id is passed all the same, yet the opened notice
    // carries no sender.
    auto s = seal(nullptr, sender, card(1), body, batch, 1, now);
    EXPECT_TRUE(s);
    return s ? *s : Bytes{};
}

Result<Notice> open_with(ByteView sealed, std::vector<std::uint32_t> generations = {1},
                         const NoticeDirectory& dir = directory()) {
    // Keys are held in the order given. The clock stands at now, so the age of a notice depends on
    // the sent time chosen when sealing.
    std::vector<NotifyKey> keys;
    for (auto g : generations) keys.push_back(pair(g));
    return open::open_notice(std::span<const NotifyKey>(keys), dir, sealed, now);
}

NoticeBody of_code(std::uint32_t code) {
    NoticeBody b;
    // The cast also lets through codes for which the opener knows no kind, such as 15.
    b.kind = static_cast<NoticeKind>(code);
    return b;
}

// A plaintext laid out by hand, sealed as a notice of generation 1.
struct Plain {
    Id from = sender;
    Id batch_id = batch;
    std::uint32_t seq = 1;
    // In CBOR, a1 is a map of one entry, 61 and t are its one-letter key and 01 is the value.
    Bytes body = to_bytes(std::string_view("\xa1\x61t\x01", 4));  // kind 1 alone
    bool sign = true;
    std::size_t size = 0;  // 0: the smallest that holds it
    // Runs after signing and filling but before encryption, so it can spoil bytes inside a notice
    // that still decrypts.
    std::function<void(Bytes&)> edit;

    Bytes sealed() const {
        // The edits rely on these offsets: sender 0, sent time 16, batch 24, seq 40, body length
        // 44, body 46. With the four-byte body, the signature ends at 114.
        Bytes p(from.begin(), from.end());
        put_u64(p, now);
        append(p, batch_id);
        put_u32(p, seq);
        put_u16(p, static_cast<std::uint16_t>(body.size()));
        append(p, body);
        // The signature covers the fields laid down so far, along with the recipient and
        // generation, so it must be made before anything more is appended.
        if (sign)
            append(p, sender_identity().sign(signed_message(recipient, 1, p)));
        else
            p.resize(p.size() + 64, 0);
        // Rounds up to a multiple of 256, so 114 becomes 256. A given size overrides this, and one
        // smaller than the content would cut it off.
        p.resize(size ? size : (p.size() + 255) / 256 * 256, 0);
        if (edit) edit(p);
        Bytes out = to_bytes("QELB");
        out.push_back(1);
        put_u32(out, 1);
        // The nine header bytes are also the associated data. The sealed part is computed before
        // it is appended, so out holds just the header when it is passed in.
        append(out, *share::seal_bytes_with_aad(card(1).key, p, sealing_info(recipient, 1), out));
        return out;
    }
};

}  // namespace

// The plaintext grows in steps of 256 bytes, and sealing adds 9 of header, 1120 of encapsulated
// key and 16 of tag: 256 + 1145 = 1401. Beside the body the plaintext needs 110 bytes, so the
// longest body, 914, fills 1024 exactly and gives 2169.
TEST(NotifySeal, SizesFollowTheBody) {
    struct Case {
        const char* what;
        std::size_t texts;  // how many texts of 255 bytes
        std::size_t sealed;
    };
    for (auto c : {Case{"kind only", 0, 1401}, Case{"one long text", 1, 1657},
                   Case{"two long texts", 2, 1913}, Case{"four long texts, cut to 914", 4, 2169}}) {
        NoticeBody b;
        std::optional<std::string>* texts[] = {&b.space_name, &b.sub_name, &b.item_name,
                                               &b.sender_name};
        for (std::size_t i = 0; i < c.texts; ++i) *texts[i] = std::string(255, 'x');
        if (c.texts == 4) {
            // The pointers in texts stay valid, as they point at members of b itself. Four texts
            // of 255 bytes are past the limit on their own, and encode shortens the result to fit.
            b = added();
            for (auto* t : texts) *t = std::string(255, 'x');
            ASSERT_EQ(b.encode()->size(), body::max_encoded) << c.what;
        }
        const Bytes s = signed_notice(b);
        EXPECT_EQ(s.size(), c.sealed) << c.what;
        EXPECT_EQ(Bytes(s.begin(), s.begin() + 9), (Bytes{'Q', 'E', 'L', 'B', 1, 0, 0, 0, 1}));
        EXPECT_TRUE(open_with(s)) << c.what;
    }
}

TEST(NotifySeal, SignedNoticeOpensWithTheDirectorysNames) {
    auto n = open_with(signed_notice(added()));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->source, NoticeSource::Signed);
    EXPECT_EQ(n->kind, NoticeKind::Added);
    EXPECT_EQ(n->code, 1u);
    EXPECT_EQ(n->batch, batch);
    EXPECT_EQ(n->seq, 1u);
    EXPECT_EQ(n->sent_ms, now);
    EXPECT_EQ(n->sender, (NoticeSender{"Ayşe", sender, true}));
    EXPECT_EQ(n->space, (NoticeSpace{"Trip", trip, 1, 3, 0}));
    EXPECT_EQ(n->sub_name, "Day 1");
    EXPECT_FALSE(n->item_name);
    EXPECT_EQ(n->photos, 3u);
    EXPECT_EQ(n->videos, 2u);
    EXPECT_EQ(n->folder, id(0x61));
}

// The mark belongs to the directory's name: when that name is missing, the claimed one is shown as
// unverified, even if the stored mark is true.
TEST(NotifySeal, SenderAndSpaceNamesByWhatTheDirectoryHolds) {
    struct Case {
        const char* what;
        std::optional<std::string> directory_name;
        bool directory_mark;
        std::optional<std::string> claimed;
        NoticeSender expected;
    };
    const Case cases[] = {
        {"the directory's own name", "Ayşe", true, "Claimed", {"Ayşe", sender, true}},
        {"the directory's unmarked name", "Ayşe", false, "Claimed", {"Ayşe", sender, false}},
        {"no directory name: the claimed one, unverified",
         std::nullopt,
         true,
         "Claimed",
         {"Claimed", sender, false}},
        {"no name at all", std::nullopt, false, std::nullopt, {std::nullopt, sender, false}},
    };
    for (const auto& c : cases) {
        NoticeDirectory d = directory();
        d.accounts[sender].name = c.directory_name;
        d.accounts[sender].verified = c.directory_mark;
        d.spaces.clear();
        NoticeBody b = added();
        b.sender_name = c.claimed;
        auto n = open_with(signed_notice(b), {1}, d);
        ASSERT_TRUE(n) << c.what;
        EXPECT_EQ(n->sender, c.expected) << c.what;
        // A space the directory does not hold keeps the name the sender gave.
        EXPECT_EQ(n->space, (NoticeSpace{"Trip as sent", trip, 1, 0, 0})) << c.what;
    }
}

TEST(NotifySeal, OpeningOutcomes) {
    struct Case {
        const char* what;
        Bytes sealed;
        std::optional<NoticeSource> source;  // none: refused with Format
        std::optional<NoticeKind> kind;
        std::uint32_t code;
    };
    NoticeDirectory strangers = directory();
    strangers.accounts.clear();
    // Nobody has signed for a sender name in an unsigned notice, so the whole notice is refused
    // and not just the name.
    NoticeBody with_g = of_code(20);
    with_g.sender_name = "x";
    // The age limit lies between 23 and 25 hours, and the limit for clocks that run ahead between
    // 4 and 6 minutes. Past either, a signed notice opens as Bare, with its kind but no sender.
    // Codes 20 and 25 open unsigned, while 21 and 29 are refused when signed. An unknown code
    // gives Bare when signed, as with 15, but stays Unsigned when not, as with 25.
    const Case cases[] = {
        {"signed, known sender", signed_notice(added()), NoticeSource::Signed, NoticeKind::Added,
         1},
        {"signed, unknown code", signed_notice(of_code(15)), NoticeSource::Bare, std::nullopt, 15},
        {"signed, 25 hours old", signed_notice(added(), now - 25 * hour), NoticeSource::Bare,
         NoticeKind::Added, 1},
        {"signed, 23 hours old", signed_notice(added(), now - 23 * hour), NoticeSource::Signed,
         NoticeKind::Added, 1},
        {"signed, 4 minutes ahead", signed_notice(added(), now + 240'000), NoticeSource::Signed,
         NoticeKind::Added, 1},
        {"signed, 6 minutes ahead", signed_notice(added(), now + 360'000), NoticeSource::Bare,
         NoticeKind::Added, 1},
        {"signed, code 21", signed_notice(of_code(21)), std::nullopt, std::nullopt, 0},
        {"signed, code 29", signed_notice(of_code(29)), std::nullopt, std::nullopt, 0},
        {"unsigned 20", unsigned_notice(of_code(20)), NoticeSource::Unsigned,
         NoticeKind::StorageAlert, 20},
        {"unsigned 25", unsigned_notice(of_code(25)), NoticeSource::Unsigned, std::nullopt, 25},
        {"unsigned 4", unsigned_notice(of_code(4)), std::nullopt, std::nullopt, 0},
        {"unsigned 30", unsigned_notice(of_code(30)), std::nullopt, std::nullopt, 0},
        {"unsigned with a sender name", unsigned_notice(with_g), std::nullopt, std::nullopt, 0},
    };
    for (const auto& c : cases) {
        auto n = open_with(c.sealed);
        if (!c.source) {
            ASSERT_FALSE(n) << c.what;
            EXPECT_EQ(n.error(), Error::Format) << c.what;
            continue;
        }
        ASSERT_TRUE(n) << c.what;
        EXPECT_EQ(n->source, *c.source) << c.what;
        EXPECT_EQ(n->kind, c.kind) << c.what;
        EXPECT_EQ(n->code, c.code) << c.what;
        EXPECT_EQ(n->sender.has_value(), *c.source == NoticeSource::Signed) << c.what;
    }

    // An unknown sender: bare, with the header's values and nothing of the body.
    auto n = open_with(signed_notice(added(), now - 5), {1}, strangers);
    ASSERT_TRUE(n);
    EXPECT_EQ(*n, Notice::bare(1, batch, 1, now - 5));
    EXPECT_EQ(n->source, NoticeSource::Bare);
    EXPECT_FALSE(n->space);
    EXPECT_EQ(n->photos, 0u);
}

TEST(NotifySeal, UnsignedNoticeKeepsNoClaimedName) {
    NoticeBody b = of_code(23);
    b.share = id(0x77);
    b.space_kind = 2;
    b.family = id(0x78);
    b.until_ms = now + 7 * 24 * hour;
    auto n = open_with(unsigned_notice(b));
    ASSERT_TRUE(n);
    EXPECT_EQ(n->source, NoticeSource::Unsigned);
    EXPECT_EQ(n->space, (NoticeSpace{std::nullopt, id(0x77), 2, 0, 0}));
    EXPECT_EQ(n->until_ms, now + 7 * 24 * hour);
    EXPECT_EQ(n->family, id(0x78));

    // The same claimed name that a signed notice would show stays out.
    NoticeBody claimed = b;
    claimed.space_name = "Claimed";
    // The last argument decides whether the body's own space name may be shown when the directory
    // does not hold the space.
    EXPECT_EQ(open::space(directory().spaces, claimed, false)->name, std::nullopt);
    EXPECT_EQ(open::space(directory().spaces, claimed, true)->name, "Claimed");
    // Without a share id there is no space to name, so a claimed name alone gives no result.
    NoticeBody nowhere = of_code(5);
    nowhere.space_name = "Claimed";
    EXPECT_FALSE(open::space(directory().spaces, nowhere, true));
}

TEST(NotifySeal, TamperingAndForeignKeys) {
    const Bytes good = signed_notice(added(), now, 3);
    struct Case {
        const char* what;
        std::function<void(Bytes&)> edit;
        std::vector<std::uint32_t> generations;
        Error error;
    };
    // The encapsulated key starts at 9, the ciphertext at 1129, and the tag is the last 16 bytes.
    // Spoiled contents give Verify and a wrong shape gives Format. Lengths run from 1401 in steps
    // of 256: 1145 leaves no plaintext at all, and 2425 would hold 1280 bytes, more than the 1024
    // that the longest body needs.
    const Case cases[] = {
        {"a byte of the encapsulated key", [](Bytes& s) { s[9 + 500] ^= 1; }, {3}, Error::Verify},
        {"a byte of the ciphertext", [](Bytes& s) { s[1129 + 40] ^= 1; }, {3}, Error::Verify},
        {"a byte of the tag", [](Bytes& s) { s.back() ^= 1; }, {3}, Error::Verify},
        {"generation moved to one held", [](Bytes& s) { s[8] = 2; }, {3, 2}, Error::Verify},
        {"generation 3 while only 2 is held", [](Bytes&) {}, {2}, Error::Verify},
        {"generation 0", [](Bytes& s) { s[8] = 0; }, {3}, Error::Format},
        {"magic", [](Bytes& s) { s[0] = 'X'; }, {3}, Error::Format},
        {"version 2", [](Bytes& s) { s[4] = 2; }, {3}, Error::Format},
        {"1145 bytes", [](Bytes& s) { s.resize(1145); }, {3}, Error::Format},
        {"1402 bytes", [](Bytes& s) { s.push_back(0); }, {3}, Error::Format},
        {"2425 bytes", [](Bytes& s) { s.resize(2425); }, {3}, Error::Format},
        {"1400 bytes", [](Bytes& s) { s.pop_back(); }, {3}, Error::Format},
    };
    for (const auto& c : cases) {
        Bytes s = good;
        c.edit(s);
        auto n = open_with(s, c.generations);
        ASSERT_FALSE(n) << c.what;
        EXPECT_EQ(n.error(), c.error) << c.what;
    }
    // Holding a second pair, before or after the right one, must not get in the way.
    for (auto order : {std::vector<std::uint32_t>{3, 2}, std::vector<std::uint32_t>{2, 3}})
        EXPECT_TRUE(open_with(good, order));

    // Key pairs of another account, even of the right generation, are not tried.
    NoticeDirectory other = directory();
    other.account = id(0x12);
    auto n = open_with(good, {3}, other);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), Error::Verify);

    // A signature by someone else for a known sender.
    NoticeDirectory forged = directory();
    // The notice decrypts, but the stored key is not the one that signed. That has to be an error,
    // not a Bare notice as for an unknown sender.
    forged.accounts[sender].key = recipient_identity().public_key();
    n = open_with(signed_notice(added()), {1}, forged);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), Error::Verify);

    // A directory key that is no curve point.
    NoticeDirectory broken = directory();
    broken.accounts[sender].key.fill(0xFF);
    n = open_with(signed_notice(added()), {1}, broken);
    ASSERT_FALSE(n);
    EXPECT_EQ(n.error(), Error::Format);
}

TEST(NotifySeal, HandMadePlaintexts) {
    const Bytes kind_only{0xa1, 0x61, 't', 0x01};
    struct Case {
        const char* what;
        Plain plain;
        bool ok;
    };
    std::vector<Case> cases;
    cases.push_back({"as the sealer lays it out", Plain{}, true});
    {
        Plain p;
        // The content takes 114 bytes, so it has to come in 256; a larger size for the same
        // content is refused.
        p.size = 512;
        cases.push_back({"512 bytes for a body that fits 256", p, false});
    }
    {
        Plain p;
        // This is the last byte of the 256, past the 114 in use. The signature does not cover the
        // fill, so the opener has to check it separately.
        p.edit = [](Bytes& b) { b[255] = 1; };
        cases.push_back({"a fill byte not zero", p, false});
    }
    {
        Plain p;
        p.batch_id = Id{};
        cases.push_back({"zero batch", p, false});
    }
    {
        Plain p;
        p.seq = 0;
        cases.push_back({"seq 0", p, false});
    }
    {
        Plain p;
        p.seq = 0x80000000u;
        cases.push_back({"seq with its top bit", p, false});
    }
    {
        Plain p;
        p.seq = 0x7FFFFFFFu;
        cases.push_back({"seq 2,147,483,647", p, true});
    }
    {
        Plain p;
        // Offset 45 is the low byte of the length, and 46 + 200 + 64 = 310 is more than the 256
        // bytes there are. The edit also breaks the signature, yet Format is expected, so the
        // layout has to be judged first.
        p.edit = [](Bytes& b) { b[45] = 200; };  // body length past the plaintext
        cases.push_back({"body length past the end", p, false});
    }
    {
        Plain p;
        p.body = kind_only;
        // The length field counts this byte too, so the layout holds and reading the body has to
        // notice it.
        p.body.push_back(0);
        cases.push_back({"a byte after the body's map", p, false});
    }
    {
        Plain p;
        p.from = Id{};
        p.sign = true;  // unsigned notices carry zeros, not a signature
        p.body = {0xa1, 0x61, 't', 0x14};
        cases.push_back({"unsigned with a signature", p, false});
    }
    {
        Plain p;
        p.from = Id{};
        p.sign = false;
        // 0x14 is code 20, which may come unsigned. With a zero sender id and 64 zero bytes in
        // place of the signature, the notice opens.
        p.body = {0xa1, 0x61, 't', 0x14};
        cases.push_back({"unsigned with zeros", p, true});
    }
    for (const auto& c : cases) {
        auto n = open_with(c.plain.sealed());
        EXPECT_EQ(n.has_value(), c.ok) << c.what;
        if (!n) {
            EXPECT_EQ(n.error(), Error::Format) << c.what;
        }
    }
}

TEST(NotifySeal, SealingRefuses) {
    NotifyCard zero_account = card(1);
    zero_account.account = Id{};
    NotifyCard zero_generation = card(1);
    zero_generation.generation = 0;
    NotifyCard short_key = card(1);
    short_key.key.pop_back();
    NoticeBody unsafe = added();
    unsafe.sub_name = "..";
    struct Case {
        const char* what;
        std::function<Result<Bytes>()> seal;
    };
    const auto& me = sender_identity();
    // Each case spoils one argument of a call that otherwise succeeds. Code 29 is stopped here
    // already, whereas seal alone would take it and the notice would then fail to open.
    const Case cases[] = {
        {"zero card account",
         [&] { return seal_notice(me, sender, zero_account, added(), batch, 1, now); }},
        {"generation 0",
         [&] { return seal_notice(me, sender, zero_generation, added(), batch, 1, now); }},
        {"not an X-Wing key",
         [&] { return seal_notice(me, sender, short_key, added(), batch, 1, now); }},
        {"seq 0", [&] { return seal_notice(me, sender, card(1), added(), batch, 0, now); }},
        {"seq -1", [&] { return seal_notice(me, sender, card(1), added(), batch, -1, now); }},
        {"zero batch", [&] { return seal_notice(me, sender, card(1), added(), Id{}, 1, now); }},
        {"zero sender", [&] { return seal_notice(me, Id{}, card(1), added(), batch, 1, now); }},
        {"kind 20", [&] { return seal_notice(me, sender, card(1), of_code(20), batch, 1, now); }},
        {"kind 23", [&] { return seal_notice(me, sender, card(1), of_code(23), batch, 1, now); }},
        {"kind 29", [&] { return seal_notice(me, sender, card(1), of_code(29), batch, 1, now); }},
        {"a body that does not encode",
         [&] { return seal_notice(me, sender, card(1), unsafe, batch, 1, now); }},
    };
    for (const auto& c : cases) {
        auto r = c.seal();
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), Error::Format) << c.what;
    }
    // The largest seq, 2^31 - 1, is accepted and comes back unchanged from opening.
    auto s = seal_notice(me, sender, card(1), of_code(10), batch, 0x7FFFFFFF, now);
    ASSERT_TRUE(s);
    EXPECT_EQ(open_with(*s)->seq, 0x7FFFFFFFu);
}

}  // namespace notify_seal_test_unit
