/*
 * Pins down the stored CBOR form of index snapshots and held changes in both directions. Two tests
 * compare with exact bytes, one sends a filled snapshot through writer and reader, and two tables
 * hand the reader built input: unusual forms it has to take, and errors for which it has to refuse
 * the snapshot as a whole. The helpers join raw CBOR items, so tests can form input the writer
 * would not produce, such as repeated keys or wrong types. Most such input starts from the five
 * required fields with a value replaced or added.
 */
#include "index/rows.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <vector>

namespace rows_test_unit {

namespace rows = ridez_desktop::index::rows;
namespace changes = ridez_desktop::changes;
using kovra_ridez_core::Bytes;
using kovra_ridez_core::Id;

namespace {

// Spaces are dropped so literals can be grouped by byte. The text must be valid hex, since the
// result is used without a check.
Bytes h(std::string_view hex) {
    std::string clean;
    for (char c : hex)
        if (c != ' ') clean += c;
    return *kovra_ridez_core::from_hex(clean);
}

Id filled(std::uint8_t b) {
    Id id;
    id.fill(b);
    return id;
}

// A complete item, head and bytes: "seq" becomes 63 73 65 71.
Bytes text_item(std::string_view s) {
    Bytes out;
    kovra_ridez_core::cbor::Writer(out).text(s);
    return out;
}

// A map of the given entries: each a key item and a value item, as raw bytes.
using Entries = std::vector<std::pair<Bytes, Bytes>>;

// Entries are written in the given order and repeated keys are kept, which the tests with reversed
// and doubled keys depend on.
Bytes map_of(const Entries& entries) {
    Bytes out;
    kovra_ridez_core::cbor::Writer(out).map(entries.size());
    for (const auto& [k, v] : entries) {
        out.insert(out.end(), k.begin(), k.end());
        out.insert(out.end(), v.begin(), v.end());
    }
    return out;
}

// The five required fields of a snapshot, with `over` replacing or adding
// values by key name.
Entries required(const std::vector<std::pair<std::string, Bytes>>& over = {}) {
    // The smallest input the reader takes: format 3, cursor 0, two empty lists (80) and false
    // (f4). Tests also reach into this by position, so "nodes" has to stay third and
    // "recovery_stored" last.
    std::vector<std::pair<std::string, Bytes>> fields = {
        {"format", h("03")},   {"cursor", h("00")},          {"nodes", h("80")},
        {"deferred", h("80")}, {"recovery_stored", h("f4")},
    };
    for (const auto& [name, value] : over) {
        // A known name has its value replaced, a new one is added at the end. A doubled key can't
        // be made this way; tests append it to the entries themselves.
        auto it = std::find_if(fields.begin(), fields.end(),
                               [&](const auto& f) { return f.first == name; });
        if (it != fields.end()) {
            it->second = value;
        } else {
            fields.emplace_back(name, value);
        }
    }
    Entries out;
    for (const auto& [name, value] : fields) out.emplace_back(text_item(name), value);
    return out;
}

// An id in its list form, one integer per byte. n can be set wrong on purpose: id_array(1, 15) is
// 8f followed by fifteen times 01.
Bytes id_array(std::uint8_t b, std::size_t n = 16) {
    Bytes out;
    kovra_ridez_core::cbor::Writer w(out);
    w.array(n);
    for (std::size_t i = 0; i < n; ++i) w.uint(b);
    return out;
}

// The same content as one byte string: sixteen bytes of 05 become 50 and then the bytes.
Bytes byte_string(std::uint8_t b, std::size_t n) {
    Bytes out;
    kovra_ridez_core::cbor::Writer(out).bytes(Bytes(n, b));
    return out;
}

Bytes concat(std::initializer_list<Bytes> parts) {
    Bytes out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// A node row with every required field; `wrapped` bytes of wrapped key.
rows::NodeRow node_row(std::size_t wrapped) {
    rows::NodeRow row;
    row.id.fill(0x11);
    row.parent = Id{};
    row.parent->fill(0x22);
    row.folder = true;
    row.wrapped_key = Bytes(wrapped, 0x7e);
    row.meta_version.fill(0x33);
    row.metadata.name = "Belgeler";
    row.metadata.media_type = "inode/directory";
    // Below zero, so the field has to pass through as a signed number.
    row.metadata.modified_ms = -5;
    row.metadata.albums = {Id{1}};
    // Needs more than 32 bits, so a narrower type anywhere on the way would fail the round trip.
    row.change = 1ull << 40;
    row.changed_by.fill(0xcb);
    row.created_ms = 1'700'000'000'000;
    return row;
}

// The 91-byte literal and the searches in row_replacing both spell out this row's encoding, so a
// change to a field here has to be made there too.
changes::PendingRow example_row() {
    changes::PendingRow row;
    row.seq = 7;
    row.kind = changes::ChangeKind::Trash;
    row.change = {0xa0};
    row.created_ms = 1'700'000'000'000;
    return row;
}

// Encoding a snapshot can fail, unlike that of a single held row, so the result is checked and
// then copied into plain Bytes for comparing.
Bytes encoded(const rows::Snapshot& s) {
    auto out = rows::encode(s);
    EXPECT_TRUE(out.has_value());
    return Bytes(out->begin(), out->end());
}

}  // namespace

TEST(SnapshotForm, EmptySnapshotIsExactly125BytesAndReadsBack) {
    // The head ac announces twelve entries: the writer puts out all fields, absent ones as null
    // (f6) and empty lists as 80, though the reader asks for only five of them.
    const Bytes expected =
        h("ac 66 66 6f 72 6d 61 74 03 66 63 75 72 73 6f 72 00 6a 63 68 65 63 6b 70 6f 69 6e 74 f6 "
          "65 6e 6f 64 65 73 80 68 64 65 66 65 72 72 65 64 80 66 72 65 73 79 6e 63 f6 6f 72 65 63 "
          "6f 76 65 72 79 5f 73 74 6f 72 65 64 f4 67 70 65 6e 64 69 6e 67 80 67 61 75 74 68 6f 72 "
          "73 80 6c 61 75 74 68 6f 72 73 5f 73 65 65 6e f4 6e 73 69 67 6e 65 64 5f 61 75 74 68 6f "
          "72 73 80 64 6d 65 74 61 80");
    ASSERT_EQ(expected.size(), 125u);
    EXPECT_EQ(encoded(rows::Snapshot{}), expected);
    EXPECT_EQ(rows::decode(expected), rows::Snapshot{});
}

TEST(SnapshotForm, ExampleHeldChangeIsExactly91BytesAndReadsBack) {
    // Eight entries. Bytes are written as lists of integers: the zero id is 90 and sixteen 00, and
    // the one-byte change a0 is 81 18 a0, since 160 does not fit into the head. The time is 1b
    // with eight bytes, 0x18bcfe56800 being 1'700'000'000'000.
    const Bytes expected =
        h("a8 63 73 65 71 07 64 6e 6f 64 65 90 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 00 64 "
          "6b 69 6e 64 65 74 72 61 73 68 66 63 68 61 6e 67 65 81 18 a0 66 70 61 72 65 6e 74 f6 66 "
          "74 61 72 67 65 74 f6 64 6e 61 6d 65 f6 6a 63 72 65 61 74 65 64 5f 6d 73 1b 00 00 01 8b "
          "cf e5 68 00");
    ASSERT_EQ(expected.size(), 91u);
    EXPECT_EQ(rows::encode(example_row()), expected);
    // The row is read back as part of a snapshot, in a list of one item (81).
    auto s = rows::decode(map_of(required({{"pending", concat({h("81"), expected})}})));
    ASSERT_TRUE(s);
    ASSERT_EQ(s->pending.size(), 1u);
    EXPECT_EQ(s->pending[0], example_row());
}

TEST(SnapshotForm, FullSnapshotWritesAndReadsBackEqual) {
    rows::Snapshot s;
    s.cursor = 912;
    s.checkpoint = rows::Checkpoint{4, {}};
    s.checkpoint->second.fill(0xee);
    // Keys of 71 and 73 bytes are stored and read like any other; their length only matters once a
    // row is converted to a node.
    s.nodes = {node_row(72), node_row(71), node_row(73)};
    s.nodes[1].id.fill(0x12);
    // The second row lacks its optional fields, so present and absent values are both covered.
    s.nodes[1].parent.reset();
    s.nodes[1].created_ms.reset();
    rows::DeferredRow d;
    d.id.fill(0x44);
    d.wrapped_key = Bytes(10, 1);
    // 300 items need a two-byte length in the head, unlike the short lists elsewhere.
    d.metadata = Bytes(300, 0x99);
    d.looped = true;
    d.waits = {{Id{9}, 5}, {Id{8}, 0}};
    s.deferred = {d};
    s.resync = std::vector<Id>{Id{1}, Id{2}};
    s.recovery_stored = true;
    auto row = example_row();
    row.kind = changes::ChangeKind::Move;
    row.parent = Id{3};
    row.target = Id{4};
    // The ö takes two bytes in UTF-8, so the length written is 12 for 11 characters.
    row.name = "Yeni klasör";
    row.created_ms = -1;
    s.pending = {example_row(), row};
    s.authors = {{Id{5}, Id{6}}};
    s.authors_seen = true;
    s.signed_authors = {{Id{7}, Id{8}}};
    s.meta = {{"favorites", kovra_ridez_core::cbor::Value::map({{
                                kovra_ridez_core::cbor::Value::text("v"),
                                kovra_ridez_core::cbor::Value::floating(1.5),
                            }})}};
    const Bytes bytes = encoded(s);
    EXPECT_EQ(rows::decode(bytes), s);
    // A created_ms of -1 takes the single byte 0x20.
    const Bytes needle = concat({text_item("created_ms"), h("20")});
    EXPECT_NE(std::search(bytes.begin(), bytes.end(), needle.begin(), needle.end()), bytes.end());
}

// Only a key of exactly 72 bytes lets a stored row become a node, and the way back through
// from_local has to lose no field. A deferred row has no such limit: its 10 bytes are handed on as
// they are.
TEST(SnapshotForm, NodeRowConvertsOnlyWith72ByteKey) {
    EXPECT_FALSE(node_row(71).local());
    EXPECT_FALSE(node_row(73).local());
    const auto row = node_row(72);
    auto node = row.local();
    ASSERT_TRUE(node);
    EXPECT_EQ(rows::NodeRow::from_local(*node), row);

    rows::DeferredRow d;
    d.wrapped_key = Bytes(10, 0x42);
    EXPECT_EQ(d.remote().wrapped_key, Bytes(10, 0x42));
}

TEST(SnapshotForm, ReaderTakesTheTolerantForms) {
    const Bytes node_key = text_item("nodes");
    Bytes node_key_bytes;
    kovra_ridez_core::cbor::Writer(node_key_bytes).bytes(kovra_ridez_core::view("nodes"));
    // The optional list of ids serves to try single id forms and the ways of saying "absent".
    auto with_resync = [](Bytes value) { return map_of(required({{"resync", value}})); };
    struct Case {
        const char* name;
        Bytes input;
        std::function<void(const rows::Snapshot&)> check;
    };
    // Several inputs say something in a longer form than needed: in 81 90 18 05 the first byte of
    // the id is a 5 in a two-byte head, where a plain 05 would do.
    const Case cases[] = {
        {"only required fields: defaults", map_of(required()),
         [](const rows::Snapshot& s) {
             EXPECT_FALSE(s.checkpoint);
             EXPECT_FALSE(s.resync);
             EXPECT_TRUE(s.pending.empty() && s.authors.empty() && s.meta.empty());
             EXPECT_FALSE(s.authors_seen);
         }},
        {"keys in reverse order, unknown key with a nested map",
         [&] {
             // The value is {"a": {"b": [1, []]}}, its innermost list without a count and closed
             // by ff. After the reversal it comes first, so the reader has to skip exactly this
             // item to find the keys it knows.
             auto e = required({{"zz", h("a1 61 61 a1 61 62 82 01 9f ff")}});
             std::reverse(e.begin(), e.end());
             return map_of(e);
         }(),
         [](const rows::Snapshot& s) { EXPECT_EQ(s.format, 3); }},
        {"key given as a byte string",
         [&] {
             auto e = required();
             // Entry 2 is "nodes" in the order of required().
             e[2].first = node_key_bytes;
             return map_of(e);
         }(),
         [](const rows::Snapshot& s) { EXPECT_TRUE(s.nodes.empty()); }},
        {"id as a byte string", with_resync(concat({h("81"), byte_string(0x05, 16)})),
         [](const rows::Snapshot& s) { EXPECT_EQ(s.resync->at(0), filled(5)); }},
        {"a byte in a wider head", with_resync(concat({h("81 90 18 05"), Bytes(15, 0x05)})),
         [](const rows::Snapshot& s) { EXPECT_EQ(s.resync->at(0)[0], 5); }},
        {"undefined reads as absent", with_resync(h("f7")),
         [](const rows::Snapshot& s) { EXPECT_FALSE(s.resync); }},
        {"format 2 reads", map_of(required({{"format", h("02")}})),
         [](const rows::Snapshot& s) { EXPECT_EQ(s.format, 2); }},
        {"empty byte string as a list", map_of(required({{"nodes", h("40")}})),
         [](const rows::Snapshot& s) { EXPECT_TRUE(s.nodes.empty()); }},
        {"tags skipped, cursor as a bignum",
         map_of(
             required({{"cursor", h("d9 d9f7 c2 43 00 01 00")}, {"recovery_stored", h("c6 f5")}})),
         [](const rows::Snapshot& s) {
             // Behind the outer tag, c2 marks a big number of three bytes, 00 01 00, which is 256;
             // leading zeros do no harm.
             EXPECT_EQ(s.cursor, 256u);
             EXPECT_TRUE(s.recovery_stored);
         }},
        {"indefinite map and lists",
         [&] {
             Bytes m = map_of(required({{"deferred", h("9f ff")}}));
             // The counted map head is a single byte for five entries, so it can be overwritten
             // with the open-ended one, which then needs the closing ff.
             m[0] = 0xbf;
             m.push_back(0xff);
             return m;
         }(),
         [](const rows::Snapshot& s) { EXPECT_TRUE(s.deferred.empty()); }},
        {"pending: kind as a byte string, indefinite list of two rows",
         [&] {
             Bytes row = rows::encode(example_row());
             Bytes kind_text = text_item("trash");
             Bytes kind_bytes = h("44 6d 6f 76 65");  // "move"
             // The second row is a copy of the first in which the text item "trash" is cut out and
             // the byte string "move" put in its place.
             auto at = std::search(row.begin(), row.end(), kind_text.begin(), kind_text.end());
             Bytes moved(row.begin(), at);
             moved.insert(moved.end(), kind_bytes.begin(), kind_bytes.end());
             moved.insert(moved.end(), at + static_cast<std::ptrdiff_t>(kind_text.size()),
                          row.end());
             return map_of(required({{"pending", concat({h("9f"), row, moved, h("ff")})}}));
         }(),
         [](const rows::Snapshot& s) {
             // Leaves only this lambda when it fails, but keeps the indexing below within the
             // list.
             ASSERT_EQ(s.pending.size(), 2u);
             EXPECT_EQ(s.pending[0].kind, changes::ChangeKind::Trash);
             EXPECT_EQ(s.pending[1].kind, changes::ChangeKind::Move);
         }},
    };
    for (const auto& c : cases) {
        auto s = rows::decode(c.input);
        // Stops the whole test at the first input refused, as there is then no snapshot to check.
        ASSERT_TRUE(s) << c.name;
        c.check(*s);
    }
}

TEST(SnapshotForm, ReaderRefusesWholeSnapshot) {
    // Leaves out one required field; the map head is counted anew, so the input stays well formed.
    auto without = [](const char* name) {
        auto e = required();
        std::erase_if(e, [&](const auto& f) { return f.first == text_item(name); });
        return map_of(e);
    };
    auto pending_with = [](Bytes row) {
        return map_of(required({{"pending", concat({h("81"), row})}}));
    };
    // Swaps the first match of `from` in the encoded example row for `to`. The bytes must occur
    // there, because copying goes on right behind the match.
    auto row_replacing = [](std::string_view from, Bytes to) {
        Bytes row = rows::encode(example_row());
        Bytes key = h(std::string(from));
        auto at = std::search(row.begin(), row.end(), key.begin(), key.end());
        Bytes out(row.begin(), at);
        out.insert(out.end(), to.begin(), to.end());
        out.insert(out.end(), at + static_cast<std::ptrdiff_t>(key.size()), row.end());
        return out;
    };
    // 257 lists inside one another around a 0. They sit under an unknown key, so the depth limit
    // has to hold for values that are merely skipped.
    Bytes deep = h("81");
    for (int i = 0; i < 256; ++i) deep.push_back(0x81);
    deep.push_back(0x00);
    // One byte over the longest key taken.
    const std::string long_key(4097, 'k');
    struct Case {
        const char* name;
        Bytes input;
    };
    // Each input breaks a single rule, so a refusal can be put down to it. Some lie just past a
    // limit: 19 01 00 is 256 where a byte is expected, c2 49 01 with eight 00 is 2^64, and a
    // created_ms of 1b 80 00 … is 2^63, one more than a signed 64-bit number holds.
    const Case cases[] = {
        {"no recovery_stored", without("recovery_stored")},
        {"no cursor", without("cursor")},
        {"cursor given twice", [] {
             // Appended directly, since giving "cursor" to required() would replace the first
             // value instead of repeating the key.
             auto e = required();
             e.emplace_back(text_item("cursor"), h("01"));
             return map_of(e);
         }()},
        {"id of 15 items", map_of(required({{"resync", concat({h("81"), id_array(1, 15)})}}))},
        {"byte above 255 in an id", map_of(required({{"resync", concat({h("81 90 19 01 00"), Bytes(15, 1)})}}))},
        {"format 256", map_of(required({{"format", h("19 01 00")}}))},
        {"negative cursor", map_of(required({{"cursor", h("20")}}))},
        {"bignum beyond 64 bits", map_of(required({{"cursor", h("c2 49 01 00 00 00 00 00 00 00 00")}}))},
        {"non-empty byte string as a list", map_of(required({{"nodes", h("41 00")}}))},
        {"boolean as an integer", map_of(required({{"recovery_stored", h("00")}}))},
        {"tagged null for an optional", map_of(required({{"resync", h("c6 f6")}}))},
        {"nesting deeper than 256", map_of(required({{"zz", deep}}))},
        {"key longer than 4096 bytes", map_of(required({{long_key, h("00")}}))},
        {"key that is an integer", [] {
             auto e = required();
             e.emplace_back(h("01"), h("00"));
             return map_of(e);
         }()},
        {"invalid UTF-8 in a key", [] {
             auto e = required();
             // c3 opens a two-byte character, but 28 cannot continue one.
             e.emplace_back(h("62 c3 28"), h("00"));
             return map_of(e);
         }()},
        {"bytes after the snapshot", concat({map_of(required()), h("00")})},
        {"input ends early", [] {
             Bytes b = map_of(required());
             // The lost byte is the value of recovery_stored, so the last key is left without one.
             b.pop_back();
             return b;
         }()},
        {"created_ms of 2^63", pending_with(row_replacing("1b 00 00 01 8b cf e5 68 00", h("1b 80 00 00 00 00 00 00 00")))},
        {"kind with a capital letter", pending_with(row_replacing("65 74 72 61 73 68", h("65 54 72 61 73 68")))},
        {"kind that is never held", pending_with(row_replacing("65 74 72 61 73 68", h("66 64 65 6c 65 74 65")))},
        {"empty kind", pending_with(row_replacing("65 74 72 61 73 68", h("60")))},
        {"pending as a one-byte byte string", map_of(required({{"pending", h("41 07")}}))},
    };
    for (const auto& c : cases) EXPECT_FALSE(rows::decode(c.input)) << c.name;
    // A row without created_ms, its map head counting one entry less.
    Bytes row = row_replacing("6a 63 72 65 61 74 65 64 5f 6d 73 1b 00 00 01 8b cf e5 68 00", {});
    // With the old count the reader would fail on the number of entries; this way the missing
    // field is the only cause.
    row[0] = 0xa7;
    EXPECT_FALSE(rows::decode(pending_with(row)));
}

}  // namespace rows_test_unit
