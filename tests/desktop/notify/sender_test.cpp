/*
 * Checks how a notice batch is written to CBOR and read back, from the order of its entries to the
 * stored forms the reader refuses. Two fixtures feed the tests, one with its optional values
 * filled and one with them left empty. A record is written, decoded into a value tree and compared
 * with a tree built by hand, or the tree is edited and handed to the reader again. The edits are
 * small functions on a map, so one table covers both the batch's own entries and those of its
 * nested target.
 */
#include "notify/sender.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <string>

namespace ridez_desktop::notify::sender_test_unit {
namespace {

namespace core = kovra_ridez_core;
using core::cbor::Value;
using sender::Batch;
using sender::Batches;
using sender::Target;

core::Id id(std::uint8_t n) {
    core::Id out{};
    out.fill(n);
    return out;
}

// The last_ms value needs more than 32 bits and the folders count more than 16, so a field
// narrowed on the way would come back changed.
Batch full_batch() {
    Batch b;
    b.id = id(1);
    b.kind = 2;
    b.target = Target{id(2), id(3), 1, "Trip", std::pair{id(4), std::string("Day 1")}, id(5)};
    b.seq = 7;
    b.first_ms = 1'000;
    b.last_ms = 9'000'000'000;
    b.open_since = 8'000;
    b.photos = 3;
    b.videos = 2;
    b.files = 1;
    b.folders = 70'000;
    b.item = "a.jpg";
    b.mixed = true;
    return b;
}

// Sets just the id, the share and the space kind. The optional values stay empty, which the checks
// for null entries rely on.
Batch bare_batch() {
    Batch b;
    b.id = id(6);
    b.target.share = id(7);
    b.target.space_kind = 2;
    return b;
}

// Takes any record with a write method. The written bytes must decode, since the decoded value is
// taken without a check first.
Value value_of(const auto& record) {
    core::SecretBytes out;
    core::cbor::SecretWriter w(out);
    record.write(w);
    return core::cbor::decode(out).value();
}

// Entries go in as given, in the order given and with repeated keys kept, because nothing here
// looks for a key already present.
Value text_map(std::vector<std::pair<std::string, Value>> entries) {
    Value::Map map;
    for (auto& [k, v] : entries) map.push_back({Value::text(k), std::move(v)});
    return Value::map(std::move(map));
}

// The map of `v` with `edit` applied to its entries.
Value edited(Value v, const std::function<void(Value::Map&)>& edit) {
    // The value came in by copy, so the caller's tree stays as it was. It must hold a map, since
    // the result is dereferenced unchecked.
    edit(*v.mutable_map());
    return v;
}

auto drop(std::string key) {
    // The key is captured by copy because the returned function outlives this call. A key that
    // isn't there leaves the map unchanged.
    return [key](Value::Map& m) {
        std::erase_if(
            m, [&](const Value::Entry& e) { return std::string_view(*e.key.as_text()) == key; });
    };
}
auto add(std::string key, Value value) {
    // Appends without looking for the key, which is how the "twice" cases get their duplicates.
    return [key, value](Value::Map& m) { m.push_back({Value::text(key), value}); };
}
auto set(std::string key, Value value) {
    // Replaces the value in place, so the entry keeps its position. Unlike add, it does nothing
    // when the key is absent.
    return [key, value](Value::Map& m) {
        for (auto& e : m)
            if (std::string_view(*e.key.as_text()) == key) e.value = value;
    };
}
// The same edit made inside the batch's target.
auto in_target(std::function<void(Value::Map&)> edit) {
    // The value under "target" must itself be a map. Without such an entry the edit is never run.
    return [edit](Value::Map& m) {
        for (auto& e : m)
            if (*e.key.as_text() == "target") edit(*e.value.mutable_map());
    };
}

TEST(NoticeBatch, WritesEveryEntryInItsOrder) {
    const Batch b = full_batch();
    const Value target =
        text_map({{"share", Value::byte_array(id(2))},
                  {"family", Value::byte_array(id(3))},
                  {"space_kind", Value::uint(1)},
                  {"space_name", Value::text("Trip")},
                  {"sub", Value::array({Value::byte_array(id(4)), Value::text("Day 1")})},
                  {"folder", Value::byte_array(id(5))}});
    const Value expected = text_map({{"id", Value::byte_array(id(1))},
                                     {"kind", Value::uint(2)},
                                     {"target", target},
                                     {"seq", Value::uint(7)},
                                     {"first_ms", Value::uint(1'000)},
                                     {"last_ms", Value::uint(9'000'000'000)},
                                     {"open_since", Value::uint(8'000)},
                                     {"photos", Value::uint(3)},
                                     {"videos", Value::uint(2)},
                                     {"files", Value::uint(1)},
                                     {"folders", Value::uint(70'000)},
                                     {"item", Value::text("a.jpg")},
                                     {"mixed", Value::boolean(true)}});
    EXPECT_EQ(value_of(b), expected);

    // Absent values are written as null, never left out.
    const Value bare = value_of(bare_batch());
    // Counting from 0, "open_since" is entry 6 and "item" entry 11 of the 13, the same places they
    // have in the full batch above.
    EXPECT_EQ(bare.as_map()->size(), 13u);
    EXPECT_TRUE(bare.as_map()->at(6).value.is_null()) << "open_since";
    EXPECT_TRUE(bare.as_map()->at(11).value.is_null()) << "item";
    EXPECT_EQ(value_of(bare_batch().target), text_map({{"share", Value::byte_array(id(7))},
                                                       {"family", Value::null()},
                                                       {"space_kind", Value::uint(2)},
                                                       {"space_name", Value::null()},
                                                       {"sub", Value::null()},
                                                       {"folder", Value::null()}}));
}

TEST(NoticeBatch, ReadsBackWhatItWrote) {
    for (const Batch& b : {full_batch(), bare_batch()}) {
        auto read = Batch::read(value_of(b));
        ASSERT_TRUE(read);
        EXPECT_EQ(*read, b);
    }
    // A list of batches has its own reader and writer, so the round trip is repeated for the pair
    // together.
    Batches both{{full_batch(), bare_batch()}};
    EXPECT_EQ(*Batches::read(value_of(both)), both);
}

TEST(NoticeBatch, ReadsStoredFormsByItsRules) {
    const Value stored = value_of(full_batch());
    // One integer fewer than the sixteen in the case with a byte of 256, so this one is refused
    // for its length and that one for its values.
    const Value fifteen = Value::array(Value::Array(15, Value::uint(1)));
    // What may be absent is "open_since", "item" and the target's "family", "space_name", "sub"
    // and "folder"; an unknown key is passed over. Repeated keys, wrong types and values out of
    // range are refused: 1ull << 32 is one past the largest 32-bit number, and 256 is one past the
    // largest byte.
    struct Case {
        const char* name;
        std::function<void(Value::Map&)> edit;
        bool reads;
    } cases[] = {
        {"without \"open_since\"", drop("open_since"), true},
        {"without \"item\"", drop("item"), true},
        {"without \"seq\"", drop("seq"), false},
        {"without \"mixed\"", drop("mixed"), false},
        {"without \"target\"", drop("target"), false},
        {"an extra key", add("x", Value::uint(1)), true},
        {"\"seq\" twice", add("seq", Value::uint(8)), false},
        {"\"seq\" past 32 bits", set("seq", Value::uint(1ull << 32)), false},
        {"\"kind\" as text", set("kind", Value::text("1")), false},
        {"\"item\" as bytes", set("item", Value::bytes(core::Bytes{1})), false},
        {"\"mixed\" as 1", set("mixed", Value::uint(1)), false},
        {"an id of 15 integers", set("id", fifteen), false},
        {"an id as a byte string", set("id", Value::bytes(id(1))), false},
        {"an id with a byte of 256", set("id", Value::array(Value::Array(16, Value::uint(256)))),
         false},
        {"a target without \"family\"", in_target(drop("family")), true},
        {"a target without \"space_name\"", in_target(drop("space_name")), true},
        {"a target without \"sub\"", in_target(drop("sub")), true},
        {"a target without \"folder\"", in_target(drop("folder")), true},
        {"a target without \"space_kind\"", in_target(drop("space_kind")), false},
        {"a target without \"share\"", in_target(drop("share")), false},
        {"a target with \"space_kind\" 256", in_target(set("space_kind", Value::uint(256))), false},
        {"a target's sub of one element",
         in_target(set("sub", Value::array({Value::byte_array(id(4))}))), false},
        {"a target's share of 15 integers", in_target(set("share", fifteen)), false},
        {"a target with \"sub\" twice", in_target(add("sub", Value::null())), false},
    };
    for (const auto& c : cases) {
        // Each case starts from a fresh copy of the stored form, so edits don't pile up.
        const Value v = edited(stored, c.edit);
        EXPECT_EQ(Batch::read(v).has_value(), c.reads) << c.name;
        // One unreadable batch makes the whole list unreadable.
        EXPECT_EQ(Batches::read(Value::array({value_of(bare_batch()), v})).has_value(), c.reads)
            << c.name;
    }

    // A missing entry reads as an empty optional, the same as a null one. The unchecked
    // dereference leans on the table above, where this edit reads.
    const Batch missing = *Batch::read(edited(stored, drop("open_since")));
    EXPECT_FALSE(missing.open_since);
    EXPECT_FALSE(Batch::read(edited(stored, drop("item")))->item);
    const Batch loose = *Batch::read(edited(stored, in_target(drop("family"))));
    EXPECT_FALSE(loose.target.family);
    EXPECT_EQ(loose.target.space_name, "Trip");

    const Batch extra = *Batch::read(edited(stored, add("x", Value::uint(1))));
    EXPECT_EQ(extra, full_batch());
    EXPECT_EQ(value_of(extra), stored) << "the extra key is not written back";
}

}  // namespace
}  // namespace ridez_desktop::notify::sender_test_unit
