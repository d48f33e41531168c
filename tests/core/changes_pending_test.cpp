/*
 * Writes pending change records to CBOR, reads them back, and checks which records and encodings
 * the reader accepts. Sample records come from record() and one_of_each(), and bytes_of() turns
 * them into their written form. To alter an encoding, a test decodes those bytes into a generic
 * value with tree_of(), edits it through field() and fields(), and passes it to read(), which
 * encodes it again and parses it. Writing does not enforce the record rules, so a record that
 * breaks one can still be written and then offered to Pending::from_bytes. The constants are never
 * changed, so the tests can run in any order.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>

#include "bytes.hpp"
#include "cbor.hpp"
#include "changes/pending.hpp"
#include "changes/wire.hpp"
#include "test_values.hpp"

namespace changes_pending_test_unit {

using namespace kovra_ridez_core;
using namespace kovra_ridez_core::changes;
using cbor::Value;

using test_support::id;

namespace {

// Fills an identifier with consecutive bytes, so a swapped, shifted or dropped byte shows up in a
// comparison. seq(0x11) gives 0x11, 0x12 and so on up to 0x20.
Id seq(std::uint8_t first) {
    Id id{};
    for (std::size_t i = 0; i < id.size(); ++i) id[i] = static_cast<std::uint8_t>(first + i);
    return id;
}

const Id account = seq(0x01);
// These bytes straddle a CBOR boundary. Integers up to 23 (0x17) take one byte and larger ones
// two, so 0x11 to 0x17 are written bare and 0x18 to 0x20 each get a leading 0x18.
const Id node = seq(0x11);
const Bytes wrapped(72, 0xab);
// The last byte, 200, is above 23 and so needs a two-byte integer when written as an array
// element, unlike the first three.
const Bytes sealed{1, 2, 3, 200};

// The default if_change is 7 because kinds such as Rename are refused with 0. CreateFolder is the
// reverse: it is refused with 1, so its callers pass 0 explicitly.
Pending record(Op op, std::uint64_t if_change = 7, std::optional<Id> share = std::nullopt) {
    return Pending{1, account, node, std::move(op), if_change, share};
}

// One valid record of each kind, without a share unless the kind needs one.
std::vector<Pending> one_of_each() {
    // The positions matter. RecordRules picks records by index and lists by index which kinds may
    // carry a share, RefusedEncodings takes entry 1 and TolerantForms entry 9. Inserting or
    // reordering entries means updating those numbers. A kind added at the end is expected to be
    // refused with a share unless its index is added to that list.
    return {
        record(op::CreateFolder{id(0x40), wrapped, id(0x41), sealed}, 0),
        record(op::Rename{"old", "new", id(0x41), sealed}),
        record(op::Move{id(0x40), id(0x42), wrapped}),
        record(op::Trash{id(0x43)}),
        record(op::Restore{}),
        record(op::Delete{std::nullopt}),
        record(op::MoveIntoShare{id(1), id(2), id(3), id(4), id(5), wrapped}),
        record(op::MoveOutOfShare{id(1), id(3), id(4), id(5), wrapped}, 7, id(2)),
        record(op::Albums{{id(1), id(2)}, {id(3)}, id(0x41), sealed}),
        record(op::Cover{std::nullopt, id(9), id(0x41), sealed}),
        record(op::Mirror{"photos:abc", "Trip", id(0x41), sealed}),
        record(op::Hide{true, id(0x41), {}}),
    };
}

Bytes bytes_of(const Pending& p) {
    auto b = p.to_bytes();
    // EXPECT is used because a fatal ASSERT cannot appear in a function that returns a value.
    // After a failed write the test goes on with empty bytes, which the reader refuses.
    EXPECT_TRUE(b);
    return b ? *b : Bytes{};
}

// The record's written form as a generic value, to alter before reading.
Value tree_of(const Pending& p) {
    auto v = cbor::decode(bytes_of(p));
    EXPECT_TRUE(v);
    return v ? *v : Value{};
}

// Returns a pointer into the map itself, so assigning through it edits the tree. Only text keys
// match; null means no such key, and most callers dereference the result without checking, so the
// key has to be there.
Value* field(Value& map, std::string_view key) {
    for (auto& e : *map.mutable_map())
        if (e.key.as_text() && *e.key.as_text() == key) return &e.value;
    return nullptr;
}

// The field map of a record's op.
Value& fields(Value& record) {
    // Works only for a kind written with fields, where "op" holds a map with a single entry from
    // kind name to fields. Restore is written as bare text and has no such map.
    return field(record, "op")->mutable_map()->front().value;
}

Result<Pending> read(const Value& v) {
    return Pending::from_bytes(cbor::encode(v));
}

// Gives the identifier as a CBOR byte string, a form the reader takes although the writer produces
// an array of sixteen integers.
Value id_bytes(const Id& id) {
    return Value::bytes(ByteView(id));
}

}  // namespace

// Pins the exact bytes of the written form, which a round trip alone could not do, since a change
// made to both writer and reader would still read back equal.
TEST(PendingBytes, RestoreExampleIsExact) {
    const Pending p = record(op::Restore{});
    const Bytes expected = *from_hex(
        "a5616601676163636f756e74900102030405060708090a0b0c0d0e0f10646e6f6465901112131415161718"
        "181819181a181b181c181d181e181f1820626f706752657374"
        "6f72656969665f6368616e676507");
    // The 82 bytes are 1 for the map head, 3 for "f", 25 for "account", 31 for "node", 11 for "op"
    // and 11 for "if_change". The node takes more than the account because nine of its bytes need
    // two.
    ASSERT_EQ(expected.size(), 82u);
    EXPECT_EQ(to_hex(bytes_of(p)), to_hex(expected));
    auto back = Pending::from_bytes(expected);
    ASSERT_TRUE(back);
    EXPECT_EQ(*back, p);

    Pending shared = p;
    shared.s = id(0x33);
    const Bytes with_share = bytes_of(shared);
    // 0xa6 is the head of a map with six entries. Without a share the head is 0xa5, so an absent
    // share is left out and not written as null.
    EXPECT_EQ(with_share[0], 0xa6);
    // "s" and its identifier come last.
    std::string tail = "617390";
    // 0x33 is 51, above 23, so each of the sixteen identifier bytes is written as 18 33. The 0x90
    // before them is the head of an array of 16.
    for (int i = 0; i < 16; ++i) tail += "1833";
    EXPECT_TRUE(to_hex(with_share).ends_with(tail));
    EXPECT_EQ(Pending::from_bytes(with_share), shared);
}

// Checks the round trip both ways: the record read equals the one written, and writing it again
// gives the same bytes.
TEST(PendingBytes, EveryKindReadsBackEqual) {
    for (const auto& p : one_of_each()) {
        const Bytes b = bytes_of(p);
        auto back = Pending::from_bytes(b);
        ASSERT_TRUE(back) << kind_name(p.op);
        EXPECT_EQ(*back, p) << kind_name(p.op);
        EXPECT_EQ(bytes_of(*back), b);
    }
}

TEST(PendingBytes, AbsentParentIsWrittenAsNull) {
    const Pending p = record(op::CreateFolder{std::nullopt, wrapped, id(0x41), sealed}, 0);
    Value v = tree_of(p);
    Value& f = fields(v);
    // The key stays in the field map with a null value, unlike the record's share, whose key is
    // dropped when absent.
    EXPECT_TRUE(field(f, "parent")->is_null());
    auto back = Pending::from_bytes(bytes_of(p));
    ASSERT_TRUE(back);
    EXPECT_FALSE(std::get<op::CreateFolder>(back->op).parent);
    // A 72-byte wrapped key is an array with a one-byte length head.
    const Bytes b = bytes_of(p);
    // 0x98 0x48 announces an array of 72 elements, and 0x18 0xab is the first of them, 171 as a
    // two-byte integer.
    const Bytes head{0x98, 0x48, 0x18, 0xab};
    EXPECT_NE(std::search(b.begin(), b.end(), head.begin(), head.end()), b.end());
}

// Records that break a rule, each next to the rule it breaks.
TEST(PendingBytes, RecordRules) {
    const Id share = id(0x33);
    // Takes the record by value, so the shared samples stay unchanged. The change runs before this
    // returns, which is why the lambdas passed in may capture locals and loop variables by
    // reference.
    auto with = [](Pending p, const std::function<void(Pending&)>& change) {
        change(p);
        return p;
    };
    const auto each = one_of_each();
    const Pending create = each[0];
    const Pending move = each[2];
    const Pending albums = each[8];

    struct Case {
        const char* what;
        Pending p;
        bool ok;
    };
    // Every case starts from a sample that reads back, so a refusal comes from the change made to
    // it. The old and new values are not held to the same rules: Move accepts an all-zero `from`,
    // and Rename accepts "a/b" as `from` but refuses it as `to`.
    std::vector<Case> cases{
        {"f 0", with(each[4], [](Pending& p) { p.f = 0; }), false},
        {"f 2", with(each[4], [](Pending& p) { p.f = 2; }), false},
        {"zero node", with(each[4], [](Pending& p) { p.node = {}; }), false},
        {"zero account", with(each[4], [](Pending& p) { p.account = {}; }), false},
        {"create with change 1", with(create, [](Pending& p) { p.if_change = 1; }), false},
        {"rename with change 0", with(each[1], [](Pending& p) { p.if_change = 0; }), false},
        {"zero share", with(each[3], [](Pending& p) { p.s = Id{}; }), false},
        {"move out without share", with(each[7], [](Pending& p) { p.s.reset(); }), false},
        {"create at the top with share",
         with(create,
              [&](Pending& p) {
                  p.s = share;
                  // Clearing the parent is what gets this refused: the next case keeps the parent,
                  // sets the same share and is accepted.
                  std::get<op::CreateFolder>(p.op).parent.reset();
              }),
         false},
        {"create in folder with share", with(create, [&](Pending& p) { p.s = share; }), true},
        {"create parent is node",
         with(create, [](Pending& p) { std::get<op::CreateFolder>(p.op).parent = p.node; }), false},
        {"create zero parent",
         with(create, [](Pending& p) { std::get<op::CreateFolder>(p.op).parent = Id{}; }), false},
        {"create zero meta version",
         with(create, [](Pending& p) { std::get<op::CreateFolder>(p.op).meta_version = {}; }),
         false},
        {"move to node", with(move, [](Pending& p) { std::get<op::Move>(p.op).to = p.node; }),
         false},
        {"move from zero", with(move, [](Pending& p) { std::get<op::Move>(p.op).from = {}; }),
         true},
        {"rename to .", with(each[1], [](Pending& p) { std::get<op::Rename>(p.op).to = "."; }),
         false},
        {"rename to a/b", with(each[1], [](Pending& p) { std::get<op::Rename>(p.op).to = "a/b"; }),
         false},
        {"rename from anything",
         with(each[1], [](Pending& p) { std::get<op::Rename>(p.op).from = "a/b"; }), true},
        {"move in to own account",
         with(each[6], [](Pending& p) { std::get<op::MoveIntoShare>(p.op).owner = p.account; }),
         false},
        {"move out to own account",
         with(each[7], [](Pending& p) { std::get<op::MoveOutOfShare>(p.op).account = p.account; }),
         false},
        {"mirror bad key",
         with(each[10], [](Pending& p) { std::get<op::Mirror>(p.op).key = "Photos:x"; }), false},
        {"mirror key without colon",
         with(each[10], [](Pending& p) { std::get<op::Mirror>(p.op).key = "photos"; }), false},
        {"cover neither", with(each[9], [](Pending& p) { std::get<op::Cover>(p.op).to.reset(); }),
         false},
        {"cover same", with(each[9], [](Pending& p) { std::get<op::Cover>(p.op).from = id(9); }),
         false},
        {"cover clear",
         with(each[9],
              [](Pending& p) {
                  // Clearing a cover names the old one, leaves `to` absent and carries empty
                  // metadata. With both `from` and `to` absent the record is refused, as in the
                  // "cover neither" case.
                  std::get<op::Cover>(p.op) = {id(9), std::nullopt, id(0x41), {}};
              }),
         true},
        {"cover zero to", with(each[9], [](Pending& p) { std::get<op::Cover>(p.op).to = Id{}; }),
         false},
        {"albums both empty",
         with(albums,
              [](Pending& p) {
                  auto& o = std::get<op::Albums>(p.op);
                  // Either list may be empty alone, as the bounds cases below show, but not both.
                  o.add.clear();
                  o.remove.clear();
              }),
         false},
        {"albums in both",
         with(albums, [](Pending& p) { std::get<op::Albums>(p.op).remove = {id(2)}; }), false},
        {"albums out of order",
         with(albums,
              [](Pending& p) {
                  // Identifiers in a list have to be strictly ascending. This breaks the order,
                  // and the next case shows that equal neighbours are refused too.
                  std::get<op::Albums>(p.op).add = {id(2), id(1)};
              }),
         false},
        {"albums repeat",
         with(albums,
              [](Pending& p) {
                  std::get<op::Albums>(p.op).add = {id(1), id(1)};
              }),
         false},
        {"albums zero first",
         with(albums,
              [](Pending& p) {
                  // The zero identifier sorts before id(1), so the list is in order and only the
                  // ban on zero identifiers can refuse it.
                  std::get<op::Albums>(p.op).add = {Id{}, id(1)};
              }),
         false},
    };
    // Kinds allowed with a share, and those refused.
    for (std::size_t i = 0; i < each.size(); ++i) {
        // MoveOutOfShare already carries a share, and the cases above check that it is refused
        // without one.
        if (i == 7) continue;
        // These are CreateFolder, Rename, Move, Trash, Restore and Cover. CreateFolder passes
        // because its sample has a parent. Delete, MoveIntoShare, Albums, Mirror and Hide are
        // refused with a share.
        const bool allowed = i == 0 || i == 1 || i == 2 || i == 3 || i == 4 || i == 9;
        cases.push_back({"with share", with(each[i], [&](Pending& p) { p.s = share; }), allowed});
    }
    // Wrapped keys of 71 and 73 bytes.
    for (std::size_t i : {0, 2, 6, 7}) {
        for (std::size_t n : {71, 73}) {
            cases.push_back({"wrapped key length",
                             with(each[i],
                                  [&](Pending& p) {
                                      // The requires test lets one visitor compile for every kind
                                      // and change only those with a wrapped key. The indexes
                                      // above pick the four that have one; for another kind this
                                      // would do nothing, and the record would be accepted against
                                      // expectation.
                                      std::visit(
                                          [&](auto& o) {
                                              if constexpr (requires { o.wrapped_key; })
                                                  o.wrapped_key.resize(n);
                                          },
                                          p.op);
                                  }),
                             false});
        }
    }
    // Album list bounds: 64 to add, 128 to remove.
    auto ids = [](std::size_t n, std::uint8_t tag) {
        std::vector<Id> out;
        for (std::size_t i = 0; i < n; ++i) {
            Id album = id(tag);
            // Overwriting the last byte with the index makes the list ascending without repeats,
            // as the rules demand, for up to 256 entries. The other bytes keep the tag, so lists
            // with different tags share no identifier and none is all zero.
            album[15] = static_cast<std::uint8_t>(i);
            out.push_back(album);
        }
        return out;
    };
    // Each limit is tried at its exact size and one above, with the other list empty, so only the
    // list under test can cause a refusal.
    for (auto [add, remove, ok] :
         {std::tuple{64, 0, true}, {65, 0, false}, {0, 128, true}, {0, 129, false}}) {
        cases.push_back({"album bounds",
                         with(albums,
                              [&](Pending& p) {
                                  auto& o = std::get<op::Albums>(p.op);
                                  o.add = ids(add, 1);
                                  o.remove = ids(remove, 2);
                              }),
                         ok});
    }

    for (const auto& c : cases) {
        // bytes_of() also expects the write to succeed for records that break a rule; refusing
        // them is the reader's job.
        auto back = Pending::from_bytes(bytes_of(c.p));
        EXPECT_EQ(back.has_value(), c.ok) << c.what << " " << kind_name(c.p.op);
        if (back) {
            EXPECT_EQ(*back, c.p) << c.what;
        } else {
            EXPECT_EQ(back.error(), Error::Format) << c.what;
        }
    }
}

TEST(PendingBytes, RefusedEncodings) {
    const Pending p = one_of_each()[1];  // Rename
    const Bytes good = bytes_of(p);

    Bytes trailing = good;
    trailing.push_back(0x00);
    EXPECT_FALSE(Pending::from_bytes(trailing));
    // Dropping the last byte removes the value of "if_change", so the map promises five entries
    // but ends early.
    EXPECT_FALSE(Pending::from_bytes(Bytes(good.begin(), good.end() - 1)));
    EXPECT_FALSE(Pending::from_bytes({}));

    for (const char* key : {"f", "account", "node", "op", "if_change"}) {
        Value v = tree_of(p);
        auto& m = *v.mutable_map();
        // Dereferences every key as text, which holds because the tree was just decoded from the
        // writer's own output.
        std::erase_if(m, [&](const Value::Entry& e) { return *e.key.as_text() == key; });
        EXPECT_FALSE(read(v)) << "without " << key;
    }

    using Edit = std::function<void(Value&)>;
    // Each edit gets a fresh tree and has to be refused with Error::Format. Some values need
    // decoding: negint(0) is CBOR for -1, and the nine-byte tag 2 integer is 2^64, one more than a
    // 64-bit if_change can hold.
    const std::vector<std::pair<const char*, Edit>> refused{
        {"same key twice",
         [](Value& v) {
             // The second "node" has the same value as the first, so the repeat itself is refused,
             // not a conflict between the two.
             v.mutable_map()->push_back({Value::text("node"), id_bytes(node)});
         }},
        {"same field twice",
         [](Value& v) {
             fields(v).mutable_map()->push_back({Value::text("to"), Value::text("x")});
         }},
        {"field array one short",
         [](Value& v) {
             // Fields may come as an array in the order from, to, meta_version, metadata, but it
             // needs exactly four elements for Rename. Three are refused here and five in the next
             // case, even though the fifth is null.
             fields(v) = Value::array({Value::text("a"), Value::text("b"), id_bytes(id(1))});
         }},
        {"field array one long",
         [](Value& v) {
             fields(v) = Value::array({Value::text("a"), Value::text("b"), id_bytes(id(1)),
                                       Value::bytes(sealed), Value::null()});
         }},
        {"field missing",
         [](Value& v) {
             // `to` is required in Rename. An optional field may be missing, as TolerantForms
             // shows with the `from` of Cover.
             std::erase_if(*fields(v).mutable_map(),
                           [](const Value::Entry& e) { return *e.key.as_text() == "to"; });
         }},
        {"unknown kind",
         [](Value& v) { field(v, "op")->mutable_map()->front().key = Value::text("Renamed"); }},
        {"op map of two entries",
         [](Value& v) {
             field(v, "op")->mutable_map()->push_back({Value::text("Trash"), Value::map()});
         }},
        {"tag before the fields", [](Value& v) { fields(v) = Value::tag(24, fields(v)); }},
        {"fields as text", [](Value& v) { fields(v) = Value::text("x"); }},
        {"restore as a map",
         [](Value& v) {
             *field(v, "op") = Value::map({{Value::text("Restore"), Value::map()}});
         }},
        {"kind with fields as bare text", [](Value& v) { *field(v, "op") = Value::text("Trash"); }},
        {"identifier of 15", [](Value& v) { *field(v, "node") = Value::bytes(Bytes(15, 0x11)); }},
        {"identifier array of 17",
         [](Value& v) { *field(v, "node") = Value::byte_array(Bytes(17, 0x11)); }},
        {"identifier byte 256",
         [](Value& v) {
             // The array has the right length of 16, so the refusal rests on the one element that
             // does not fit in a byte.
             Value a = Value::byte_array(Bytes(16, 0x11));
             (*a.mutable_array())[3] = Value::uint(256);
             *field(v, "node") = a;
         }},
        {"negative change", [](Value& v) { *field(v, "if_change") = Value::negint(0); }},
        {"name as bytes",
         [](Value& v) { *field(fields(v), "to") = Value::bytes(to_bytes("new")); }},
        {"text change", [](Value& v) { *field(v, "if_change") = Value::text("7"); }},
        {"key of 4097 bytes",
         [](Value& v) {
             // Unknown keys are otherwise skipped, so it is the length of this one that gets the
             // record refused.
             v.mutable_map()->push_back({Value::text(std::string(4097, 'k')), Value::uint(0)});
         }},
        {"tag 3 integer",
         [](Value& v) { *field(v, "if_change") = Value::tag(3, Value::bytes(Bytes{7})); }},
        {"tag 2 beyond 64 bits",
         [](Value& v) {
             *field(v, "if_change") = Value::tag(2, Value::bytes(*from_hex("010000000000000000")));
         }},
        {"f 256 as tag 2",
         [](Value& v) {
             *field(v, "f") = Value::tag(2, Value::bytes(Bytes{1, 0}));
         }},
        {"record as array", [](Value& v) { v = Value::array({}); }},
    };
    for (const auto& [what, edit] : refused) {
        Value v = tree_of(p);
        edit(v);
        auto r = read(v);
        EXPECT_FALSE(r) << what;
        if (!r) {
            EXPECT_EQ(r.error(), Error::Format);
        }
    }
}

// Forms the writer never makes but the reader takes as the written form.
TEST(PendingBytes, TolerantForms) {
    const Pending p = one_of_each()[9];  // Cover with an absent `from`
    using Edit = std::function<void(Value&)>;
    // Each edit changes the encoding but not the meaning, so the result must equal the original
    // record. In the tag 2 case the bytes 0, 0, 7 are a big-endian integer with leading zeros and
    // read as 7.
    const std::vector<std::pair<const char*, Edit>> accepted{
        {"keys reversed", [](Value& v) { std::ranges::reverse(*v.mutable_map()); }},
        {"field keys reversed", [](Value& v) { std::ranges::reverse(*fields(v).mutable_map()); }},
        {"unknown keys with nested values",
         [](Value& v) {
             // The unknown entry goes first, so the reader has to step over its whole nested value
             // to find the known keys after it.
             v.mutable_map()->insert(
                 v.mutable_map()->begin(),
                 {Value::text("x"),
                  Value::map({{Value::uint(1), Value::array({Value::floating(1.5)})}})});
             fields(v).mutable_map()->push_back({Value::bytes(Bytes{9}), Value::undefined()});
         }},
        {"keys as byte strings",
         [](Value& v) {
             // The op entry is fetched before the loop below, because field() matches text keys
             // and would no longer find "op" once the keys are byte strings.
             auto& op = field(v, "op")->mutable_map()->front();
             op.key = Value::bytes(to_bytes("Cover"));
             for (auto& e : *v.mutable_map()) e.key = Value::bytes(to_bytes(*e.key.as_text()));
         }},
        {"identifiers as byte strings",
         [](Value& v) {
             *field(v, "account") = id_bytes(account);
             // A byte string longer than 16 is cut to its first 16 bytes, so node plus 0xff still
             // reads as node. One of 15 bytes is refused, and so is an integer array of 17.
             Bytes longer(node.begin(), node.end());
             longer.push_back(0xff);
             *field(v, "node") = Value::bytes(longer);
             *field(fields(v), "to") = id_bytes(id(9));
         }},
        {"fields as array",
         [](Value& v) {
             // The positions stand for from, to, meta_version and metadata. Undefined in the first
             // place reads as an absent `from`, and the metadata may be a byte string while the
             // identifiers are integer arrays.
             fields(v) = Value::array({Value::undefined(), Value::byte_array(id(9)),
                                       Value::byte_array(id(0x41)), Value::bytes(sealed)});
         }},
        {"missing optional field",
         [](Value& v) {
             std::erase_if(*fields(v).mutable_map(),
                           [](const Value::Entry& e) { return *e.key.as_text() == "from"; });
         }},
        {"share null",
         [](Value& v) {
             v.mutable_map()->push_back({Value::text("s"), Value::null()});
         }},
        {"tags everywhere allowed",
         [](Value& v) {
             // The tags go on from the inside out: first one element of `to`, then `to` itself,
             // the kind name, and each key and value of the record. Tagging the outer keys first
             // would hide them from field().
             Value& to = *field(fields(v), "to");
             (*to.mutable_array())[0] = Value::tag(7, (*to.mutable_array())[0]);
             to = Value::tag(8, to);
             auto& op = field(v, "op")->mutable_map()->front();
             op.key = Value::tag(9, op.key);
             for (auto& e : *v.mutable_map()) {
                 e.value = Value::tag(100, e.value);
                 e.key = Value::tag(1, e.key);
             }
             // 55799 is the standard tag that marks data as CBOR; here it wraps the whole record.
             v = Value::tag(55799, v);
         }},
        {"integers as tag 2",
         [](Value& v) {
             *field(v, "if_change") = Value::tag(2, Value::bytes(Bytes{0, 0, 7}));
             *field(v, "f") = Value::tag(2, Value::bytes(Bytes{1}));
         }},
    };
    for (const auto& [what, edit] : accepted) {
        Value v = tree_of(p);
        edit(v);
        auto r = read(v);
        ASSERT_TRUE(r) << what;
        EXPECT_EQ(*r, p) << what;
    }
    // A tag before the null of an absent field turns it into a bad identifier.
    Value v = tree_of(p);
    *field(fields(v), "from") = Value::tag(5, Value::null());
    EXPECT_FALSE(read(v));
}

// Indefinite lengths, wide heads and nesting, written by hand around the
// example record.
TEST(PendingBytes, RawForms) {
    // The map head is left out so that each check can supply its own: a5 for five entries, bf for
    // an indefinite map closed by ff, a6 when an unknown entry is added.
    const std::string example =
        "616601676163636f756e74900102030405060708090a0b0c0d0e0f10646e6f6465901112131415161718"
        "181819181a181b181c181d181e181f1820626f706752657374"
        "6f72656969665f6368616e676507";
    const Pending restore = record(op::Restore{});
    auto try_hex = [](const std::string& h) { return Pending::from_bytes(*from_hex(h)); };

    EXPECT_EQ(try_hex("a5" + example), restore);
    EXPECT_EQ(try_hex("bf" + example + "ff"), restore);
    // "f" with a wider head than needed.
    EXPECT_EQ(try_hex("a561661801" + example.substr(6)), restore);
    // The key "f" in chunks is refused: keys have a definite length.
    EXPECT_FALSE(try_hex("a57f6166ff01" + example.substr(6)));
    // The account as an indefinite array is refused.
    const std::string account_hex = "0102030405060708090a0b0c0d0e0f10";
    // Everything from the "node" key onward, so that the account before it can be replaced by
    // another form.
    const std::string rest = example.substr(example.find("646e6f6465"));
    EXPECT_FALSE(try_hex("a5616601676163636f756e749f" + account_hex + "ff" + rest));
    // The account as a byte string in chunks is read.
    EXPECT_EQ(try_hex("a5616601676163636f756e745f48" + account_hex.substr(0, 16) + "48" +
                      account_hex.substr(16) + "ff" + rest),
              restore);

    // An unknown value nested 255 deep fits the budget of 256 with the record; 256 does not.
    auto deep = [&](std::size_t depth) {
        std::string h = "a6" + example + "6178";
        // Adds depth - 1 arrays of one element around a final empty array, so the value is depth
        // levels deep. With 255 the record's own map makes 256 levels, and one more goes over the
        // limit.
        for (std::size_t i = 0; i < depth - 1; ++i) h += "81";
        return h + "80";
    };
    EXPECT_EQ(try_hex(deep(255)), restore);
    EXPECT_FALSE(try_hex(deep(256)));

    // Byte fields: an indefinite array of integers and a byte string in chunks.
    Pending hide = record(op::Hide{false, id(0x41), Bytes{1, 2, 3}});
    Bytes written = bytes_of(hide);
    const std::string w = to_hex(written);
    const std::string metadata_written = "686d6574616461746183010203";
    // The loop below replaces this text at the position found, and std::string::replace throws if
    // the position is npos, so the test stops here if the writer's form has changed.
    ASSERT_NE(w.find(metadata_written), std::string::npos);
    for (const std::string& form : {std::string("686d657461646174619f010203ff"),
                                    std::string("686d657461646174615f4101420203ff"),
                                    std::string("686d65746164617461431a0203")}) {
        std::string h = w;
        h.replace(h.find(metadata_written), metadata_written.size(), form);
        auto r = try_hex(h);
        // Only the third form contains "1a". In a byte string 0x1a is plain data, not the head of
        // a longer integer, so the metadata is 1a 02 03 and differs from `hide`. That is why it is
        // compared on its own.
        if (form.find("1a") != std::string::npos) {
            ASSERT_TRUE(r);
            EXPECT_EQ(std::get<op::Hide>(r->op).metadata, (Bytes{0x1a, 2, 3}));
        } else {
            EXPECT_EQ(r, hide) << form;
        }
    }
}

}  // namespace changes_pending_test_unit
