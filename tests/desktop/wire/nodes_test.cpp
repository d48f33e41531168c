/*
 * Checks how node records are read from JSON and turned into feed entries. The work has two stages
 * with separate rules: json::read or from_json checks shape, required keys and JSON types, then
 * remote(), entry(), author_of() and created_ms() decode the values. The tests therefore keep
 * apart a record that cannot be read and one that reads but does not convert. Cases about
 * spelling, duplicate keys or wrong types go in as raw text through read_text(), while cases about
 * values change one key of good_node().
 */
#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "wire/nodes.hpp"

namespace nodes_test_unit {

using namespace ridez_desktop;
using kovra_ridez_core::view;
namespace feed = kovra_ridez_core::feed;

namespace {

// The ids differ only in their last character. GoodRecordConverts sees this as a last byte of 1
// for kId and 2 for kParent, so swapping id and parent would show.
constexpr const char* kId = "AAAAAAAAAAAAAAAAAAAAAQ";
constexpr const char* kParent = "AAAAAAAAAAAAAAAAAAAAAg";
constexpr const char* kMeta = "AAAAAAAAAAAAAAAAAAAAAw";
constexpr const char* kZeroId = "AAAAAAAAAAAAAAAAAAAAAA";
constexpr const char* kChangedBy = "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc";

// The baseline that converts in full. Tests change one key at a time, so a refusal can only come
// from that key; a value edited here must also be edited in GoodRecordConverts.
json::Value good_node() {
    return json::Value{{"id", kId},
                       {"parent", kParent},
                       {"kind", "file"},
                       {"wrappedKey", "d3JhcHBlZA"},
                       {"metaVersion", kMeta},
                       {"metadata", "bWV0YQ"},
                       {"currentVersion", kParent},
                       {"trashed", false},
                       {"change", 12u},
                       {"changedBy", kChangedBy},
                       {"author", "00010203-0405-0607-0809-0a0b0c0d0e0f"},
                       {"createdAt", 1714557600000}};
}

json::ReadResult<wire::NodeJson> read_text(std::string_view text) {
    return json::read<wire::NodeJson>(view(text));
}

// Dereferences the result of from_json unchecked, so the changed record must still pass the
// reading stage. Values of a wrong JSON type, such as a number for "kind", belong in read_text()
// cases instead.
wire::NodeJson node_with(const char* key, json::Value value) {
    auto v = good_node();
    if (value.is_discarded()) {
        v.erase(key);
    } else {
        v[key] = std::move(value);
    }
    return *wire::NodeJson::from_json(v);
}

// Marks a key to be left out. A discarded value serves because null is a case of its own: nullptr
// for "parent" stores a null, while kRemove erases the key.
const json::Value kRemove = json::Value(json::Value::value_t::discarded);

}  // namespace

TEST(NodeJson, GoodRecordConverts) {
    auto n = wire::NodeJson::from_json(good_node());
    ASSERT_TRUE(n);
    auto r = n->remote();
    ASSERT_TRUE(r);
    EXPECT_FALSE(r->folder);
    EXPECT_EQ(r->id[15], 1);
    EXPECT_EQ(r->parent.value()[15], 2);
    EXPECT_EQ(kovra_ridez_core::to_hex(r->wrapped_key),
              kovra_ridez_core::to_hex(kovra_ridez_core::to_bytes("wrapped")));
    EXPECT_EQ(r->change, 12u);
    EXPECT_EQ(r->changed_by[0], 7);
    EXPECT_EQ(r->created_ms, 1714557600000u);
    auto author = n->author_of();
    // Two levels of optional: the outer one says whether the record gives a pair at all, the inner
    // one whether its author could be read.
    ASSERT_TRUE(author && author->author);
    EXPECT_EQ((*author->author)[15], 15);
}

// The id "x" is enough here because reading does not decode ids. Null counts as absent for
// optional keys but is refused for "id" and "change", and "change" must be written as a plain
// integer: 5.0 and 5e0 fail although their value is whole.
TEST(NodeJson, ReadingChecksShapeAndRequiredKeysOnly) {
    struct Case {
        std::string text;
        bool ok;
    };
    const std::string base = R"("id":"x","change":7)";
    const Case cases[] = {
        {"{" + base + "}", true},
        {"{" + base + R"(,"extra":{"deep":[1,2,{"a":null}]},"n":5})", true},
        {R"({"id":"x","id":"y","change":7})", false},
        {R"({"id":"x"})", false},
        {R"({"change":7})", false},
        {R"({"id":null,"change":7})", false},
        {R"({"id":"x","change":null})", false},
        {R"({"id":"x","change":5.0})", false},
        {R"({"id":"x","change":5e0})", false},
        {R"({"id":"x","change":-1})", false},
        {R"({"id":"x","change":"7"})", false},
        {"{" + base + R"(,"kind":5})", false},
        {"{" + base + R"(,"trashed":"false"})", false},
        {"{" + base + R"(,"deleted":0})", false},
        {"{" + base + R"(,"kind":null,"parent":null,"trashed":null,"deleted":null})", true},
        {"{" + base + R"(,"createdAt":{"any":"value"}})", true},
        {"{" + base + "} x", false},
        {"[" + base + "]", false},
    };
    for (const auto& c : cases) EXPECT_EQ(read_text(c.text).has_value(), c.ok) << c.text;
}

// Each record here passes reading, so the result shows remote() alone. A zero id is refused in
// every id field tested, but 32 zero bytes pass as "changedBy", where only the length is at stake.
// An empty "wrappedKey" converts while a missing one does not.
TEST(NodeJson, RemoteRefusesBrokenValues) {
    struct Case {
        const char* key;
        json::Value value;
        bool converts;
    };
    const Case cases[] = {
        {"kind", "folder", true},
        {"kind", "File", false},
        {"kind", "dir", false},
        {"kind", kRemove, false},
        {"id", kZeroId, false},
        {"id", "AAAAAAAAAAAAAAAAAAAAAB", false},  // not canonical
        {"parent", kZeroId, false},
        {"parent", kRemove, true},
        {"parent", nullptr, true},
        {"currentVersion", kZeroId, false},
        {"currentVersion", kRemove, true},
        {"wrappedKey", "", true},
        {"wrappedKey", kRemove, false},
        {"wrappedKey", "d3JhcHBlZA==", false},
        {"metaVersion", kRemove, false},
        {"metaVersion", kZeroId, false},
        {"metadata", kRemove, false},
        {"trashed", kRemove, false},
        {"trashed", true, true},
        {"changedBy", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false},    // 31 bytes
        {"changedBy", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", false},  // 33 bytes
        {"changedBy", "AAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAAA", true},    // 32 zero bytes
        {"changedBy", kRemove, false},
        {"createdAt", "2024-05-01T10:00:00Z", true},
        {"extra", json::Value::object(), true},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(node_with(c.key, c.value).remote().has_value(), c.converts)
            << c.key << " " << c.value.dump();
    }
    // An unusable creation time does not cost the whole node: the record converts and only the
    // time is left empty.
    EXPECT_EQ(node_with("createdAt", "2024-05-01T10:00:00Z").remote()->created_ms, std::nullopt);
    EXPECT_TRUE(node_with("kind", "folder").remote()->folder);
}

// The cases are JSON text because the same time can arrive as an integer, with a fraction of .0 or
// with an exponent, and all three must give 1714557600000. The upper bound is 2^53 - 1, so
// 9007199254740991 is kept and the next number gives nothing, as do zero and negative numbers.
TEST(NodeJson, CreationTimeOnlyFromWholeNumbersInRange) {
    struct Case {
        const char* created;  // JSON text
        std::optional<std::uint64_t> want;
    };
    const Case cases[] = {
        {"1714557600000", 1714557600000u},
        {"1714557600000.0", 1714557600000u},
        {"1.7145576e12", 1714557600000u},
        {"9007199254740991", 9007199254740991u},
        {"9007199254740992", std::nullopt},
        {"1", 1u},
        {"1.5", std::nullopt},
        {"0", std::nullopt},
        {"-1", std::nullopt},
        {"\"1714557600000\"", std::nullopt},
        {"true", std::nullopt},
        {"null", std::nullopt},
        {"[1]", std::nullopt},
    };
    for (const auto& c : cases) {
        auto n = read_text(std::string(R"({"id":"x","change":1,"createdAt":)") + c.created + "}");
        // Reading must succeed in every case, even for true or [1]; only created_ms() may then
        // come back empty.
        ASSERT_TRUE(n) << c.created;
        EXPECT_EQ(n->created_ms(), c.want) << c.created;
    }
}

// A removal takes the Gone branch of the entry variant and so does not need "kind", keys or
// metadata. It gives neither a node nor an author pair, although its id is readable.
TEST(NodeJson, RemovalNeedsOnlyIdDeletedAndChange) {
    auto n = read_text(std::string(R"({"id":")") + kId + R"(","deleted":true,"change":7})");
    ASSERT_TRUE(n);
    auto e = n->entry();
    ASSERT_TRUE(e);
    const auto* gone = std::get_if<feed::Gone>(&*e);
    ASSERT_TRUE(gone);
    EXPECT_EQ(gone->change, 7u);
    EXPECT_EQ(gone->id[15], 1);
    EXPECT_FALSE(n->remote());
    EXPECT_FALSE(n->author_of());

    // The ban on a zero id holds for removals too: the record reads, but gives no entry.
    auto zero = read_text(std::string(R"({"id":")") + kZeroId + R"(","deleted":true,"change":7})");
    EXPECT_FALSE(zero->entry());

    // "deleted": false is the same as no "deleted".
    auto kept = node_with("deleted", false);
    ASSERT_TRUE(kept.entry());
    EXPECT_TRUE(std::holds_alternative<feed::RemoteNode>(*kept.entry()));
}

// An author that cannot be parsed is treated like a missing one: the pair keeps the node's id with
// an empty author. Only a bad id leaves no pair at all.
TEST(NodeJson, AuthorPair) {
    EXPECT_EQ(node_with("author", "not a uuid").author_of(),
              (wire::AuthorPair{node_with("author", kRemove).remote()->id, std::nullopt}));
    EXPECT_EQ(node_with("author", kRemove).author_of()->author, std::nullopt);
    EXPECT_EQ(node_with("id", "???").author_of(), std::nullopt);
    // The node need not convert for its author to be read.
    EXPECT_TRUE(node_with("kind", "File").author_of());
}

// A page can fail at either stage. A record without "change" stops the page from being read, while
// one with an unknown "kind" reads and then makes feed_entries() refuse the whole list, including
// the good record before it.
TEST(ChangesAnswer, OneBadRecordSpoilsThePage) {
    const std::string node = good_node().dump();
    auto page = json::read<wire::ChangesAnswer>(
        view(R"({"nodes":[)" + node + R"(],"last":12,"more":false})"));
    ASSERT_TRUE(page);
    EXPECT_EQ(page->last, 12u);
    auto entries = wire::feed_entries(page->nodes);
    ASSERT_TRUE(entries);
    EXPECT_EQ(entries->size(), 1u);

    EXPECT_FALSE(json::read<wire::ChangesAnswer>(
        view(R"({"nodes":[)" + node + R"(,{"id":"x"}],"last":12,"more":false})")));
    EXPECT_FALSE(json::read<wire::ChangesAnswer>(view(R"({"nodes":[],"last":0})")));
    EXPECT_FALSE(json::read<wire::ChangesAnswer>(view(R"({"nodes":null,"last":0,"more":true})")));

    auto file = good_node();
    file["kind"] = "File";
    auto bad = json::read<wire::ChangesAnswer>(
        view(R"({"nodes":[)" + node + "," + file.dump() + R"(],"last":12,"more":true})"));
    ASSERT_TRUE(bad);
    EXPECT_FALSE(wire::feed_entries(bad->nodes));
    // An empty list is a success with no entries, which callers must keep apart from a refused
    // page.
    EXPECT_TRUE(wire::feed_entries({})->empty());
}

// No node is a valid answer here, but a node that is present must pass the NodeJson reading rules:
// {"id":"x"} lacks "change" and fails the answer. Writing the key twice fails even when both
// values are null. NodesAnswer is stricter and needs its "nodes" key.
TEST(NodeAnswer, MissingOrNullNodeReadsAsNone) {
    for (const char* text : {"{}", R"({"node":null})", R"({"node":null,"x":1})"}) {
        auto a = json::read<wire::NodeAnswer>(view(text));
        ASSERT_TRUE(a) << text;
        EXPECT_FALSE(a->node);
    }
    EXPECT_FALSE(json::read<wire::NodeAnswer>(view(R"({"node":{"id":"x"}})")));
    EXPECT_FALSE(json::read<wire::NodeAnswer>(view(R"({"node":null,"node":null})")));
    EXPECT_TRUE(json::read<wire::NodesAnswer>(view(R"({"nodes":[]})")));
    EXPECT_FALSE(json::read<wire::NodesAnswer>(view(R"({})")));
}

}  // namespace nodes_test_unit
