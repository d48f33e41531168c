/*
 * Tests how server bodies become typed family records, and how some of those records are written
 * back as JSON for the page. The helpers build bodies as raw text, because repeated keys, deep
 * nesting and number spellings would be lost if the bodies were built as JSON values. Most tables
 * check only whether a body reads at all, since one bad part refuses the whole body; separate
 * tests then compare the fields and their defaults. The last tests cover chain links, replies
 * carried in an api::Reply, and the page forms.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "family/records.hpp"

namespace family_records_test_unit {

using namespace ridez_desktop;
using namespace ridez_desktop::family::wire;

namespace {

// Passes the text on as a view of its bytes, without a copy.
template <class T>
json::ReadResult<T> read_text(std::string_view text) {
    return read<T>(kovra_ridez_core::ByteView(reinterpret_cast<const std::uint8_t*>(text.data()),
                                              text.size()));
}

// A family with every required key and nothing more; `extra` goes in first.
std::string family_body(std::string_view extra = "") {
    // The extra text has to end with a comma, as the id follows directly. Naming a key that is
    // already in the body makes it a repeated key: "state":"active", in extra gives two states.
    return std::string("{") + std::string(extra) +
           R"("id":"AAAAAAAAAAAAAAAAAAAAAQ","owner":"00000000-0000-0000-0000-000000000001",)"
           R"("role":"member","state":"active","plan":{"state":"active"},"chainSeq":3,)"
           R"("spaces":{"album":{"share":"s1","root":"r1"},"folder":{"share":"s2","root":"r2"}},)"
           R"("pool":{"limit":10,"used":2}})";
}

// The family text goes in unchecked, so a faulty family stays faulty inside an otherwise good
// answer.
std::string answer_with(std::string_view family) {
    return R"({"seq":1,"family":)" + std::string(family) + "}";
}

// Objects nested `levels` deep, the outermost counted.
std::string nested(int levels) {
    std::string inner = "1";
    // Starts at 1 because the object added on return is itself a level. For levels = 3 the loop
    // runs twice, giving {"x":{"x":1}}, and the outer object makes three.
    for (int i = 1; i < levels; ++i) inner = R"({"x":)" + inner + "}";
    return R"({"seq":1,"deep":)" + inner + "}";
}

}  // namespace

TEST(FamilyRecords, BodiesReadOrAreRefusedWhole) {
    struct Case {
        const char* name;
        std::string body;
        bool reads;
    };
    // A key the record knows may appear once, while unknown keys may repeat at every level. Keys
    // match by exact case, so SEQ counts as unknown and its text value does no harm. Null is
    // accepted for family, me and a member's limit, but not for the lists. Counters need
    // whole-number spelling, so 5.0 is refused. Nesting may reach 127 levels, even below an
    // unknown repeated key: 127 brackets inside the outer object make 128 and are refused, 126
    // make 127 and read.
    const Case cases[] = {
        {"seq alone", R"({"seq":5})", true},
        {"no seq", R"({"family":null,"invitations":[]})", false},
        {"seq as text", R"({"seq":"5"})", false},
        {"negative seq", R"({"seq":-1})", false},
        {"seq with a fraction", R"({"seq":5.0})", false},
        {"null family", R"({"seq":1,"family":null})", true},
        {"null invitations", R"({"seq":1,"invitations":null})", false},
        {"an array in place of the record", "[5,null,[]]", false},
        {"a second value after it", R"({"seq":5} {"seq":6})", false},
        {"trailing white space", "{\"seq\":5} \r\n\t", true},
        {"known key twice", R"({"seq":5,"seq":5})", false},
        {"unknown key twice", R"({"seq":5,"x":1,"x":{"y":[1,2]}})", true},
        {"unknown key three times", R"({"x":1,"seq":5,"x":2,"x":[]})", true},
        {"keys of other case", R"({"seq":5,"Family":1,"SEQ":"x"})", true},
        {"full family", answer_with(family_body()), true},
        {"members null", answer_with(family_body(R"("members":null,)")), false},
        {"members empty", answer_with(family_body(R"("members":[],)")), true},
        {"state twice", answer_with(family_body(R"("state":"active",)")), false},
        {"me null", answer_with(family_body(R"("me":null,)")), true},
        {"me without state", answer_with(family_body(R"("me":{},)")), false},
        {"unknown keys at every level",
         answer_with(family_body(R"("z":{"a":[{},[]]},"z":0,"members":[{"account":"a",)"
                                 R"("state":"member","q":null,"q":true}],)")),
         true},
        {"a member's known key twice",
         answer_with(family_body(R"("members":[{"account":"a","state":"x","state":"y"}],)")),
         false},
        {"a member without state", answer_with(family_body(R"("members":[{"account":"a"}],)")),
         false},
        {"a member's limit null",
         answer_with(family_body(R"("members":[{"account":"a","state":"x","limit":null}],)")),
         true},
        {"a member's limit negative",
         answer_with(family_body(R"("members":[{"account":"a","state":"x","limit":-1}],)")), false},
        {"invitation without owner", R"({"seq":1,"invitations":[{"family":"f"}]})", false},
        {"127 levels", nested(127), true},
        {"128 levels", nested(128), false},
        {"128 levels under a repeated key",
         R"({"seq":1,"x":0,"x":)" + std::string(127, '[') + std::string(127, ']') + "}", false},
        {"127 levels under a repeated key",
         R"({"seq":1,"x":0,"x":)" + std::string(126, '[') + std::string(126, ']') + "}", true},
        {"not JSON", R"({"seq":5)", false},
    };
    for (const auto& c : cases) {
        // Only success is compared here; the row's name is printed when it differs.
        EXPECT_EQ(read_text<FamilyAnswer>(c.body).has_value(), c.reads) << c.name;
    }
}

TEST(FamilyRecords, MissingAndNullFields) {
    // Each row drops or replaces one key of a family that reads.
    const std::string base = family_body();
    // Parses the base anew on each call, so one row's change cannot reach the next. The key has to
    // be one that family_body writes, otherwise the row would test an unchanged family.
    auto without = [&](std::string_view key) {
        auto v = json::parse(base);
        v->erase(std::string(key));
        return answer_with(v->dump());
    };
    // Replaces the key when the base has it and adds it when not: pool and plan are replaced, me
    // and createdAt are added.
    auto with = [&](std::string_view key, std::string_view value) {
        auto v = json::parse(base);
        (*v)[std::string(key)] = *json::parse(value);
        return answer_with(v->dump());
    };
    // The base leaves reserved and readOnly out and still reads, so these rows show that null is
    // not the same as missing: null is refused for both, and for used under me. The pool limit in
    // the 64-bit row is 2^64, one more than a 64-bit counter holds.
    const std::pair<const char*, std::string> refused[] = {
        {"no id", without("id")},
        {"no pool", without("pool")},
        {"no plan", without("plan")},
        {"no spaces", without("spaces")},
        {"no chainSeq", without("chainSeq")},
        {"plan without state", with("plan", R"({"code":"x"})")},
        {"spaces without folder", with("spaces", R"({"album":{"share":"s","root":"r"}})")},
        {"space without root", with("spaces", R"({"album":{"share":"s"},"folder":{"share":"s",)"
                                              R"("root":"r"}})")},
        {"pool reserved null", with("pool", R"({"limit":10,"used":2,"reserved":null})")},
        {"pool readOnly null", with("pool", R"({"limit":10,"used":2,"readOnly":null})")},
        {"pool used as text", with("pool", R"({"limit":10,"used":"2"})")},
        {"pool limit past 64 bits", with("pool", R"({"limit":18446744073709551616,"used":2})")},
        {"me used null", with("me", R"({"state":"member","used":null})")},
        {"createdAt as number", with("createdAt", "5")},
    };
    for (const auto& [name, body] : refused) {
        EXPECT_FALSE(read_text<FamilyAnswer>(body)) << name;
    }
    // The largest 64-bit value, 2^64 - 1, is still accepted as a limit, so the bound is exact.
    EXPECT_TRUE(read_text<FamilyAnswer>(
        with("pool", R"({"limit":18446744073709551615,"used":0,"reserved":1,"readOnly":true})")));
}

// Sets each optional field in one place and leaves it out in another, so both the value and the
// default are checked. The first member's four counters are 1, 2, 3 and 4, so two swapped fields
// would show in the comparison.
TEST(FamilyRecords, ReadsEveryFieldWithItsDefaults) {
    const std::string body = R"({"seq":7,"invitations":[
        {"family":"Zm","owner":"00000000-0000-0000-0000-0000000000aa","invitedAt":"t1"},
        {"family":"Zn","owner":"o2"}],
      "family":{"id":"AQ","owner":"o","role":"owner","state":"lapsed",
        "plan":{"code":"fam-2","state":"lapsed","endsAt":"2026-01-01T00:00:00Z"},
        "chainSeq":4,
        "spaces":{"album":{"share":"sa","root":"ra"},"folder":{"share":"sf","root":"rf"}},
        "pool":{"limit":1000,"used":850},
        "members":[{"account":"m1","state":"owner","limit":1,"used":2,"reserved":3,
                    "spacesUsed":4,"joinedAt":"j","leavingUntil":"l"},
                   {"account":"m2","state":"invited"}],
        "me":{"state":"member"},
        "createdAt":"c"}})";
    auto a = read_text<FamilyAnswer>(body);
    // Stops the test here on failure, as the lines below dereference the result.
    ASSERT_TRUE(a) << a.error().what;
    EXPECT_EQ(a->seq, 7u);
    ASSERT_EQ(a->invitations.size(), 2u);
    EXPECT_EQ(a->invitations[0],
              (InvitationJson{"Zm", "00000000-0000-0000-0000-0000000000aa", "t1"}));
    EXPECT_EQ(a->invitations[1], (InvitationJson{"Zn", "o2", std::nullopt}));
    ASSERT_TRUE(a->family);
    const FamilyJson& f = *a->family;
    EXPECT_EQ(f.id, "AQ");
    EXPECT_EQ(f.role, "owner");
    EXPECT_EQ(f.state, "lapsed");
    EXPECT_EQ(f.plan, (PlanJson{"fam-2", "lapsed", "2026-01-01T00:00:00Z"}));
    EXPECT_EQ(f.chain_seq, 4u);
    EXPECT_EQ(f.spaces, (SpacesJson{{"sa", "ra"}, {"sf", "rf"}}));
    // A missing reserved and readOnly take 0 and false.
    EXPECT_EQ(f.pool, (PoolJson{1000, 850, 0, false}));
    ASSERT_EQ(f.members.size(), 2u);
    EXPECT_EQ(f.members[0], (MemberJson{"m1", "owner", 1, 2, 3, 4, "j", "l"}));
    // A member's missing counters are none, not 0.
    EXPECT_EQ(f.members[1], (MemberJson{"m2", "invited", std::nullopt, std::nullopt, std::nullopt,
                                        std::nullopt, std::nullopt, std::nullopt}));
    // Own figures: missing counters are 0, the limit none.
    EXPECT_EQ(f.me, (MeJson{"member", std::nullopt, 0, 0, 0, std::nullopt}));
    EXPECT_EQ(f.created_at, "c");

    // Equal answers compare equal; one changed figure does not.
    auto again = read_text<FamilyAnswer>(body);
    EXPECT_EQ(*a, *again);
    // The second member's used was absent, so this turns none into 0. The answers must then
    // differ, which shows that equality tells a missing counter from a zero one.
    again->family->members[1].used = 0;
    EXPECT_NE(*a, *again);
}

TEST(FamilyRecords, TransfersAndPlans) {
    struct Case {
        const char* name;
        const char* body;
        bool reads;
    };
    // A status has to fit 16 bits: 65535 reads and 70000 does not. It also needs whole-number
    // spelling, so 200.0 is refused. One item without a status refuses the whole list, and items
    // itself is required, though it may be empty. A known key may not repeat inside a node either.
    const Case transfers[] = {
        {"no items", "{}", false},
        {"items empty", R"({"items":[]})", true},
        {"status 70000", R"({"items":[{"status":70000}]})", false},
        {"status 200.0", R"({"items":[{"status":200.0}]})", false},
        {"status 65535", R"({"items":[{"status":65535}]})", true},
        {"one bad item of two", R"({"items":[{"status":200},{"error":"x"}]})", false},
        {"a node without id", R"({"items":[{"status":200,"node":{"change":1}}]})", false},
        {"a node's createdAt twice",
         R"({"items":[{"status":200,"node":{"id":"n","change":1,"createdAt":1,"createdAt":2}}]})",
         false},
    };
    for (const auto& c : transfers) {
        EXPECT_EQ(read_text<TransferAnswer>(c.body).has_value(), c.reads) << c.name;
    }
    // The items keep their order, so a result can be matched to its position. The refused item has
    // an error and a scope but no node, and the accepted one has a node.
    auto t = read_text<TransferAnswer>(
        R"({"items":[{"status":409,"error":"pool_full","scope":"family"},)"
        R"({"status":200,"node":{"id":"n","change":9}}]})");
    ASSERT_TRUE(t);
    ASSERT_EQ(t->items.size(), 2u);
    EXPECT_EQ(t->items[0].status, 409);
    EXPECT_EQ(t->items[0].error, "pool_full");
    EXPECT_EQ(t->items[0].scope, "family");
    EXPECT_FALSE(t->items[0].node);
    ASSERT_TRUE(t->items[1].node);
    EXPECT_EQ(t->items[1].node->change, 9u);

    // Here the list may be missing, unlike items above, so an error body reads as an answer
    // without plans. A list given as null is still refused. familyMembers is limited to 32 bits,
    // and 4294967296 is 2^32, the first value too large.
    const Case plans[] = {
        {"empty object", "{}", true},
        {"an error body", R"({"error":"not_found"})", true},
        {"offer without code", R"({"plans":[{"bytes":1}]})", false},
        {"familyMembers past 32 bits", R"({"plans":[{"code":"a","familyMembers":4294967296}]})",
         false},
        {"plans null", R"({"plans":null})", false},
    };
    for (const auto& c : plans) {
        EXPECT_EQ(read_text<PlansAnswer>(c.body).has_value(), c.reads) << c.name;
    }
    EXPECT_EQ(read_text<PlansAnswer>("{}")->plans.size(), 0u);
    // An offer needs only its code. The first one has no bytes and the second no familyMembers,
    // and both read as 0. The member count in the first is the largest that 32 bits hold.
    EXPECT_EQ(*read_text<PlansAnswer>(
                  R"({"plans":[{"code":"a","familyMembers":4294967295},{"code":"b","bytes":9}]})"),
              (PlansAnswer{{{"a", 0, 4294967295u}, {"b", 9, 0}}}));

    // A family that is present must be complete, so one with only an id refuses the reply. A reply
    // without the key reads and holds no family.
    EXPECT_FALSE(read_text<FamilyReply>(R"({"family":{"id":"x"}})"));
    EXPECT_EQ(read_text<FamilyReply>("{}")->family, std::nullopt);
}

// Each link is an object with a seq and base64 text without padding: AAE gives the bytes 0 and 1,
// Ag gives the byte 2. A bare string in place of the object is refused, and so is a repeated seq.
TEST(FamilyRecords, ChainAnswersHaveTheDeviceChainsShape) {
    auto l = read_text<Links>(R"({"links":[{"seq":0,"link":"AAE"},{"seq":1,"link":"Ag"}]})");
    ASSERT_TRUE(l);
    auto bytes = l->bytes();
    ASSERT_TRUE(bytes);
    EXPECT_EQ(*bytes, (std::vector<kovra_ridez_core::Bytes>{{0, 1}, {2}}));
    EXPECT_FALSE(read_text<Links>(R"({"links":["AAE"]})"));
    EXPECT_FALSE(read_text<Links>(R"({"links":[{"seq":0,"link":"AAE","seq":0}]})"));
}

// Only the body decides here. The status stays 500 for both reads, and the second still succeeds.
// The first body fails on its repeated seq, and that read error reaches the caller as the general
// unexpected error, not as a parse message.
TEST(FamilyRecords, RepliesThatDoNotReadAreUnexpected) {
    api::Reply reply;
    reply.status = 500;
    const std::string_view body = R"({"seq":5,"seq":6})";
    reply.body.assign(body.begin(), body.end());
    auto r = answer<FamilyAnswer>(reply);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error(), api::ApiError::unexpected());
    const std::string_view good = R"({"seq":5})";
    reply.body.assign(good.begin(), good.end());
    EXPECT_EQ(answer<FamilyAnswer>(reply)->seq, 5u);
}

// The largest 64-bit number has to come out digit for digit, which it would not if it passed
// through a double. An empty optional is written as null, both for text and for numbers.
TEST(FamilyRecords, PageForms) {
    EXPECT_EQ(PoolJson({1, 2, 3, true}).to_json().dump(),
              R"({"limit":1,"used":2,"reserved":3,"readOnly":true})");
    EXPECT_EQ(or_null(std::optional<std::string>{}).dump(), "null");
    EXPECT_EQ(or_null(std::optional<std::string>{"a"}).dump(), R"("a")");
    EXPECT_EQ(or_null(std::optional<std::uint64_t>{18446744073709551615u}).dump(),
              "18446744073709551615");
}

}  // namespace family_records_test_unit
