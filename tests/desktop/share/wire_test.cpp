/*
 * Checks how the JSON answers about shares are read and converted, in two steps. Reading turns
 * text into a record and refuses missing required keys, wrong types, numbers out of range and
 * repeated keys; conversions such as bytes, shared_remote and entry then check what the fields
 * hold. A record can pass the first step and fail the second, and some tables test the two apart.
 * The input is written by object from kShare or kRoot with single keys changed, because a JSON
 * library would not write a key twice or a number in an odd form.
 */
#include <gtest/gtest.h>

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "api/reply.hpp"
#include "share/wire.hpp"

namespace share_wire_test_unit {

using namespace ridez_desktop;
namespace sw = ridez_desktop::share::wire;
namespace feed = kovra_ridez_core::feed;
using kovra_ridez_core::view;

namespace {

// The ids of node, metadata and version differ in their last byte, which the conversion tests read
// back as 1, 3 and 4. Two fields swapped by mistake would show there.
constexpr const char* kId = "AAAAAAAAAAAAAAAAAAAAAQ";
constexpr const char* kMeta = "AAAAAAAAAAAAAAAAAAAAAw";
constexpr const char* kVersion = "AAAAAAAAAAAAAAAAAAAABA";
constexpr const char* kZeroId = "AAAAAAAAAAAAAAAAAAAAAA";
// Still well-formed base64url: 20 characters of 6 bits make 120 bits, so only a check of the
// length can refuse it.
constexpr const char* kId15 = "AAAAAAAAAAAAAAAAAAAA";  // 15 bytes
constexpr const char* kChangedBy = "BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc";

// A JSON object written out key by key, so tests can drop, replace or repeat
// keys exactly as a server might.
using Members = std::vector<std::pair<std::string, std::string>>;

// Writes members in their order, each with its raw value or the one from set, and then extra. For
// members a:1 and b:2, with a set to the empty string and "c":3 as extra, a is dropped, b comes
// first without a comma, and the result is {"b":2,"c":3}.
std::string object(const Members& members, const std::map<std::string, std::string>& set = {},
                   const std::string& extra = "") {
    std::string out = "{";
    for (const auto& [key, raw] : members) {
        std::string value = raw;
        // A key in set that members does not have changes nothing; new keys have to come through
        // extra.
        if (auto it = set.find(key); it != set.end()) value = it->second;
        if (value.empty()) continue;  // dropped
        if (out.size() > 1) out += ",";
        out += "\"" + key + "\":" + value;
    }
    // Appended as it stands, with no look at the keys already written, which is how a test repeats
    // a key.
    if (!extra.empty()) out += (out.size() > 1 ? "," : "") + extra;
    return out + "}";
}

// The values are raw JSON, so texts carry their own quotes, and a replacement given through set
// has to bring its quotes too.
const Members kShare = {
    {"id", "\"AAAAAAAAAAAAAAAAAAAAAQ\""},
    {"owner", "\"00010203-0405-0607-0809-0a0b0c0d0e0f\""},
    {"root", "\"AAAAAAAAAAAAAAAAAAAAAg\""},
    {"role", "\"editor\""},
    {"view", "\"accepted\""},
    {"state", "\"active\""},
    {"available", "true"},
    {"keyVersion", "3"},
    {"chainSeq", "9"},
    {"last", "41"},
    {"memberCount", "2"},
    {"updatedAt", "\"2026-12-01T10:00:00Z\""},
};

std::string share_text(const std::map<std::string, std::string>& set = {},
                       const std::string& extra = "") {
    return object(kShare, set, extra);
}

// A node with neither parent nor wrapped key: the root of a shared folder.
const Members kRoot = {
    {"id", "\"AAAAAAAAAAAAAAAAAAAAAQ\""},
    {"kind", "\"folder\""},
    {"metaVersion", "\"AAAAAAAAAAAAAAAAAAAAAw\""},
    {"metadata", "\"bWV0YQ\""},
    {"trashed", "false"},
    {"change", "12"},
    {"changedBy", "\"BwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwcHBwc\""},
    {"createdAt", "1714557600000"},
};

template <class T>
api::ApiResult<T> reply_of(const std::string& body) {
    // Goes through a whole 200 reply, so that the tests see the ApiError a caller would get and
    // not the reader's own error.
    api::Reply reply;
    reply.status = 200;
    reply.body = kovra_ridez_core::to_bytes(body);
    return reply.json<T>();
}

// Gives nothing both when the text cannot be read and when the node cannot be converted, so a
// failing case does not tell which of the two steps refused it.
std::optional<feed::RemoteNode> shared_remote_of(const std::string& text) {
    auto node = json::read<sw::NodeJson>(view(text));
    if (!node) return std::nullopt;
    return sw::shared_remote(*node);
}

}  // namespace

// chainSeq is set to the largest 64-bit value, 2^64 - 1. A detour through a double, which has 53
// bits of precision, would round it to 2^64 and lose the exact number.
TEST(ShareJson, ReadsEveryKey) {
    const std::string family =
        R"("family":{"id":"AAAAAAAAAAAAAAAAAAAABQ","space":"album","scope":"chosen",)"
        R"("closingUntil":"2027-01-01T00:00:00Z"})";
    auto s = json::read<sw::ShareJson>(view(share_text({{"chainSeq", "18446744073709551615"}},
                                                       family)));
    ASSERT_TRUE(s) << s.error().what;
    EXPECT_EQ(s->id, kId);
    EXPECT_EQ(s->owner, "00010203-0405-0607-0809-0a0b0c0d0e0f");
    EXPECT_EQ(s->root, "AAAAAAAAAAAAAAAAAAAAAg");
    EXPECT_EQ(s->role, "editor");
    EXPECT_EQ(s->view, "accepted");
    EXPECT_EQ(s->state, "active");
    EXPECT_TRUE(s->available);
    EXPECT_EQ(s->key_version, 3u);
    EXPECT_EQ(s->chain_seq, UINT64_MAX);
    EXPECT_EQ(s->last, 41u);
    EXPECT_EQ(s->member_count, 2u);
    EXPECT_EQ(s->updated_at, "2026-12-01T10:00:00Z");
    ASSERT_TRUE(s->family);
    EXPECT_EQ(*s->family, (sw::FamilyTag{"AAAAAAAAAAAAAAAAAAAABQ", "album", "chosen",
                                         "2027-01-01T00:00:00Z"}));
}

// Numbers have to be whole, fit their type and be written without fraction or exponent. keyVersion
// takes 4294967295 but not 4294967296, which would become 0 if cut to 32 bits, and not 1e2,
// although that equals 100. The optional view and family may be absent or null, while null for the
// required available is refused. Unknown keys are passed over, whatever they hold.
TEST(ShareJson, ReadingRules) {
    struct Case {
        const char* name;
        std::string text;
        bool ok;
    };
    // The second id in the row "id twice" equals the first, so a repeat is refused even when both
    // values agree. In the row with the capital, role is dropped and Role counts as unknown, so
    // the text fails for the missing key and not for the added one.
    const Case cases[] = {
        {"plain", share_text(), true},
        {"view absent", share_text({{"view", ""}}), true},
        {"view null", share_text({{"view", "null"}}), true},
        {"unknown keys of any value", share_text({}, R"("x":{"a":[1,{"b":null}]},"y":[1.5,-2])"),
         true},
        {"keys in another order", object(Members(kShare.rbegin(), kShare.rend())), true},
        {"keyVersion at its widest", share_text({{"keyVersion", "4294967295"}}), true},
        {"family null", share_text({}, R"("family":null)"), true},
        {"family without scope and closing", share_text({}, R"("family":{"id":"f","space":"x"})"),
         true},
        {"keyVersion -1", share_text({{"keyVersion", "-1"}}), false},
        {"keyVersion 2^32", share_text({{"keyVersion", "4294967296"}}), false},
        {"keyVersion 1.5", share_text({{"keyVersion", "1.5"}}), false},
        {"keyVersion 1e2", share_text({{"keyVersion", "1e2"}}), false},
        {"keyVersion as text", share_text({{"keyVersion", "\"3\""}}), false},
        {"memberCount 2^32", share_text({{"memberCount", "4294967296"}}), false},
        {"chainSeq 2^64", share_text({{"chainSeq", "18446744073709551616"}}), false},
        {"id twice", share_text({}, R"("id":"AAAAAAAAAAAAAAAAAAAAAQ")"), false},
        {"updatedAt missing", share_text({{"updatedAt", ""}}), false},
        {"available null", share_text({{"available", "null"}}), false},
        {"available as number", share_text({{"available", "1"}}), false},
        {"Role with a capital is an unknown key", share_text({{"role", ""}}, R"("Role":"owner")"),
         false},
        {"family without space", share_text({}, R"("family":{"id":"f"})"), false},
        {"family as text", share_text({}, R"("family":"album")"), false},
        {"not an object", "[" + share_text() + "]", false},
    };
    for (const auto& c : cases) {
        auto s = json::read<sw::ShareJson>(view(c.text));
        EXPECT_EQ(s.has_value(), c.ok) << c.name;
        // Picks the rows by the start of their names, here "view absent" and "view null". A new
        // readable row whose name begins with view would also have to expect no view.
        if (s && std::string_view(c.name).starts_with("view")) {
            EXPECT_FALSE(s->view) << c.name;
        }
        if (s && std::string_view(c.name) == "family null") {
            EXPECT_FALSE(s->family);
        }
    }
}

// A page is read as a whole, so one bad share fails it even after a good one. If the bad share
// were skipped instead, the caller would get a page that looks complete but is not.
TEST(ShareList, OneUnreadableShareSpoilsThePage) {
    struct Case {
        const char* name;
        std::string body;
        bool ok;
    };
    // The tail goes after the closing brace, to test what may follow the value: white space may, a
    // second value or loose text may not.
    const auto page = [](const std::string& shares, const std::string& tail = "") {
        return R"({"seq":7,"shares":[)" + shares + R"(],"more":false})" + tail;
    };
    const Case cases[] = {
        {"two shares", page(share_text() + "," + share_text()), true},
        {"white space after the value", page(share_text(), " \t\r\n"), true},
        {"keyVersion 2^32", page(share_text() + "," + share_text({{"keyVersion", "4294967296"}})),
         false},
        {"keyVersion 1.5", page(share_text({{"keyVersion", "1.5"}})), false},
        {"keyVersion -1", page(share_text({{"keyVersion", "-1"}})), false},
        {"id twice", page(share_text({}, R"("id":"x")")), false},
        {"a second value after the first", page(share_text(), " {}"), false},
        {"text after the value", page(share_text(), "x"), false},
        {"shares missing", R"({"seq":7,"more":false})", false},
        {"shares null", R"({"seq":7,"shares":null,"more":false})", false},
    };
    for (const auto& c : cases) {
        auto l = reply_of<sw::ShareList>(c.body);
        EXPECT_EQ(l.has_value(), c.ok) << c.name;
        if (!l) {
            // The reason is not passed on: a number out of range, a repeated key and text after
            // the value give the caller the same error.
            EXPECT_EQ(l.error(), api::ApiError::unexpected()) << c.name;
        }
    }
}

// An empty list is a good answer and still carries seq. It differs from a page where shares is
// missing or null, which the test above refuses.
TEST(ShareList, EmptyLastPageKeepsItsCursor) {
    auto l = reply_of<sw::ShareList>(R"({"seq":7,"shares":[],"more":false})");
    ASSERT_TRUE(l);
    EXPECT_EQ(l->seq, 7u);
    EXPECT_TRUE(l->shares.empty());
    EXPECT_FALSE(l->more);
}

// The rows show which keys a record needs. An optional key may be missing, but if it is there, its
// value still has to read: {} passes as CardChanged, while a card that has only an account fails
// the whole answer. A bad element fails the list around it in the same way, as the row for changes
// with a record without change shows.
TEST(ShareWireRecords, OptionalKeysAndRequiredKeys) {
    const std::string share = share_text();
    const std::string card =
        R"({"account":"00010203-0405-0607-0809-0a0b0c0d0e0f","revision":2,"sealed":"c2VhbGVk",)"
        R"("signature":"c2ln"})";
    const std::string node = object(kRoot);
    struct Case {
        const char* name;
        bool (*read)(std::string_view);
        std::string text;
        bool ok;
    };
// Wraps json::read for one type in a lambda without captures, which converts to a plain function
// pointer, so records of different types fit into one table. The result says only whether the text
// was read, not what came out.
#define READER(T) [](std::string_view t) { return json::read<T>(view(t)).has_value(); }
    // The three members in the details row leave out usedBytes and pending, set them, and give
    // them as null. The role "x" is read like the others, so reading does not compare roles with a
    // list of known ones.
    const Case cases[] = {
        {"share answer", READER(sw::ShareAnswer), R"({"share":)" + share + "}", true},
        {"share answer without share", READER(sw::ShareAnswer), "{}", false},
        {"share answer with share null", READER(sw::ShareAnswer), R"({"share":null})", false},
        {"details", READER(sw::Details),
         R"({"share":)" + share +
             R"(,"members":[{"account":"a","role":"viewer"},)"
             R"({"account":"b","role":"editor","usedBytes":5,"pending":true},)"
             R"({"account":"c","role":"x","usedBytes":null,"pending":null}]})",
         true},
        {"details without members", READER(sw::Details), R"({"share":)" + share + "}", false},
        {"member usedBytes negative", READER(sw::MemberJson),
         R"({"account":"a","role":"viewer","usedBytes":-1})", false},
        {"member without role", READER(sw::MemberJson), R"({"account":"a"})", false},
        {"links", READER(sw::Links), R"({"links":[{"seq":0,"link":"AQ"}]})", true},
        {"link without seq", READER(sw::Links), R"({"links":[{"link":"AQ"}]})", false},
        {"key", READER(sw::KeyAnswer), R"({"keyVersion":4294967295,"sealedKey":"AQ"})", true},
        {"key version 2^32", READER(sw::KeyAnswer), R"({"keyVersion":4294967296,"sealedKey":"AQ"})",
         false},
        {"key without sealed key", READER(sw::KeyAnswer), R"({"keyVersion":1})", false},
        {"cards", READER(sw::Cards), R"({"cards":[)" + card + "]}", true},
        {"card revision 1.5", READER(sw::CardJson),
         R"({"account":"a","revision":1.5,"sealed":"","signature":""})", false},
        {"card changed with a card", READER(sw::CardChanged), R"({"card":)" + card + "}", true},
        {"card changed empty", READER(sw::CardChanged), "{}", true},
        {"card changed with a broken card", READER(sw::CardChanged), R"({"card":{"account":"a"}})",
         false},
        {"directory entry", READER(sw::DirectoryEntry),
         R"({"account":"a","signingKey":"k","receivingKey":"r","card":"c"})", true},
        {"directory entry without card", READER(sw::DirectoryEntry),
         R"({"account":"a","signingKey":"k","receivingKey":"r"})", false},
        {"contacts with a book", READER(sw::ContactsAnswer), R"({"revision":3,"sealed":"AQ"})",
         true},
        {"contacts with only revision", READER(sw::ContactsAnswer), R"({"revision":3})", true},
        {"contacts without revision", READER(sw::ContactsAnswer), R"({"sealed":"AQ"})", false},
        {"changes", READER(sw::ShareChanges),
         R"({"nodes":[)" + object(kRoot, {}, R"("entered":true)") + R"(],"last":12,"more":true})",
         true},
        {"changes with a record without change", READER(sw::ShareChanges),
         R"({"nodes":[)" + object(kRoot, {{"change", ""}}) + R"(],"last":12,"more":true})", false},
        {"changes without more", READER(sw::ShareChanges), R"({"nodes":[],"last":12})", false},
        {"children", READER(sw::Children), R"({"nodes":[)" + node + R"(],"more":false})", true},
        {"children without more", READER(sw::Children), R"({"nodes":[]})", false},
        {"node answer", READER(sw::SharedNodeAnswer), R"({"node":)" + node + "}", true},
        {"node answer empty", READER(sw::SharedNodeAnswer), "{}", true},
        {"node answer null", READER(sw::SharedNodeAnswer), R"({"node":null})", true},
        {"node answer with a node without id", READER(sw::SharedNodeAnswer),
         R"({"node":{"change":1}})", false},
    };
#undef READER
    for (const auto& c : cases) EXPECT_EQ(c.read(c.text), c.ok) << c.name;

    // The table sees only that a text reads. Here the missing card and the missing sealed text
    // have to come out as empty optionals and not as default values, so that a caller can tell
    // absent from empty.
    auto changed = json::read<sw::CardChanged>(view("{}"));
    ASSERT_TRUE(changed);
    EXPECT_FALSE(changed->card);
    auto book = json::read<sw::ContactsAnswer>(view(R"({"revision":3})"));
    ASSERT_TRUE(book);
    EXPECT_EQ(book->revision, 3u);
    EXPECT_FALSE(book->sealed);
}

// Each text here can be read as Links; numbering and encoding are checked only by bytes(). The
// links have to be numbered 0, 1, 2 and so on without a gap. With seq 0 followed by 2 there is no
// result at all, not even the first link, so a broken chain is not handed on in part.
TEST(Links, BytesInChainOrder) {
    struct Case {
        const char* name;
        std::string text;
        std::optional<std::vector<std::string>> hex;
    };
    // "AQI" gives the bytes 01 02, and an empty link stays in the list as an empty byte string.
    // Padding with = is refused, and so are + and /, which belong to the standard base64 alphabet
    // and not to base64url.
    const Case cases[] = {
        {"empty", R"({"links":[]})", std::vector<std::string>{}},
        {"0 and 1", R"({"links":[{"seq":0,"link":"AQI"},{"seq":1,"link":""}]})",
         std::vector<std::string>{"0102", ""}},
        {"numbered from 1", R"({"links":[{"seq":1,"link":"AQ"},{"seq":2,"link":"Ag"}]})",
         std::nullopt},
        {"a gap", R"({"links":[{"seq":0,"link":"AQ"},{"seq":2,"link":"Ag"}]})", std::nullopt},
        {"not base64url", R"({"links":[{"seq":0,"link":"AQ"},{"seq":1,"link":"A+/"}]})",
         std::nullopt},
        {"padded", R"({"links":[{"seq":0,"link":"AQ=="}]})", std::nullopt},
    };
    for (const auto& c : cases) {
        auto links = json::read<sw::Links>(view(c.text));
        ASSERT_TRUE(links) << c.name;
        auto bytes = links->bytes();
        // After this line both sides hold a value or neither does. The continue below therefore
        // takes out just the refused rows, and *c.hex is valid after it.
        ASSERT_EQ(bytes.has_value(), c.hex.has_value()) << c.name;
        if (!bytes) continue;
        std::vector<std::string> hex;
        for (const auto& b : *bytes) hex.push_back(kovra_ridez_core::to_hex(b));
        EXPECT_EQ(hex, *c.hex) << c.name;
    }
}

// The text needs hex digits, in either case, grouped as 8-4-4-4-12, and the bytes are taken in the
// order of the text. The row that starts with 0001020-30405 has the right 36 characters and the
// right digits, but its first dash comes one place early, so neither a check of the length nor one
// that only drops dashes would refuse it. The all-zero account gives no id.
TEST(Account, UuidTextToId) {
    const kovra_ridez_core::Id expected = {0x00, 0x01, 0x02, 0x03, 0x04, 0x05, 0x06, 0x07,
                                           0x08, 0x09, 0x0a, 0x0b, 0x0c, 0x0d, 0x0e, 0x0f};
    const kovra_ridez_core::Id upper = {0xab, 0xcd, 0xef, 0x01, 0, 0, 0, 0,
                                        0,    0,    0,    0,    0, 0, 0, 0x9f};
    struct Case {
        const char* text;
        std::optional<kovra_ridez_core::Id> id;
    };
    const Case cases[] = {
        {"00010203-0405-0607-0809-0a0b0c0d0e0f", expected},
        {"00010203-0405-0607-0809-0A0B0C0D0E0F", expected},
        {"ABCDEF01-0000-0000-0000-00000000009F", upper},
        {"abcdef01-0000-0000-0000-00000000009f", upper},
        {"00000000-0000-0000-0000-000000000000", std::nullopt},
        {"000102030405060708090a0b0c0d0e0f", std::nullopt},
        {"0001020-30405-0607-0809-0a0b0c0d0e0f", std::nullopt},
        {"00010203-0405-0607-0809-0a0b0c0d0e0g", std::nullopt},
        {"00010203-0405-0607-0809-0a0b0c0d0e0f-", std::nullopt},
        {"{00010203-0405-0607-0809-0a0b0c0d0e0f}", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(sw::account(c.text), c.id) << c.text;
}

// The root of a share can be a single file: kind is replaced by file and currentVersion is added,
// while parent and wrappedKey stay absent. The missing wrapped key comes out as empty bytes, the
// missing parent as an empty optional.
TEST(SharedRemote, RootWithoutParentOrWrappedKey) {
    auto r = shared_remote_of(object(kRoot, {{"kind", "\"file\""}},
                                     std::string(R"("currentVersion":")") + kVersion + "\""));
    ASSERT_TRUE(r);
    EXPECT_EQ(r->id[15], 1);
    EXPECT_FALSE(r->parent);
    EXPECT_TRUE(r->wrapped_key.empty());
    EXPECT_FALSE(r->folder);
    EXPECT_EQ(r->meta_version[15], 3);
    EXPECT_EQ(kovra_ridez_core::to_hex(r->metadata),
              kovra_ridez_core::to_hex(kovra_ridez_core::to_bytes("meta")));
    EXPECT_EQ(r->current_version.value()[15], 4);
    EXPECT_FALSE(r->trashed);
    EXPECT_EQ(r->change, 12u);
    EXPECT_EQ(r->changed_by[0], 7);
    // A createdAt written as a number is taken over unchanged; the next test covers one written as
    // text.
    EXPECT_EQ(r->created_ms, 1714557600000u);
}

// A node with neither parent nor wrapped key follows the rules of a root. As soon as one of the
// two is present, shared_remote has to give the same result as NodeJson::remote, which is why a
// parent alone fails while a wrapped key alone passes. Null counts as absent, so the row with both
// set to null still follows the rules of a root.
TEST(SharedRemote, RulesOfTheRoot) {
    struct Case {
        const char* name;
        std::map<std::string, std::string> set;
        std::string extra;
        bool ok;
    };
    const std::string wrapped = R"("wrappedKey":"d3JhcHBlZA")";
    // Missing and empty are different things here: metadata may be empty but not missing, and
    // currentVersion may be missing but not empty. For id and metaVersion an id of 16 zero bytes
    // is refused like one that is too short. kind is compared with its case, so "File" fails.
    const Case cases[] = {
        {"folder", {}, "", true},
        {"empty metadata", {{"metadata", "\"\""}}, "", true},
        {"trashed", {{"trashed", "true"}}, "", true},
        {"deleted and author are not looked at", {}, R"("deleted":true,"author":"x")", true},
        {"createdAt as text", {{"createdAt", "\"2024-05-01\""}}, "", true},
        {"parent and wrappedKey null", {}, R"("parent":null,"wrappedKey":null)", true},
        {"kind File", {{"kind", "\"File\""}}, "", false},
        {"kind missing", {{"kind", ""}}, "", false},
        {"zero id", {{"id", std::string("\"") + kZeroId + "\""}}, "", false},
        {"15-byte id", {{"id", std::string("\"") + kId15 + "\""}}, "", false},
        {"metaVersion missing", {{"metaVersion", ""}}, "", false},
        {"zero metaVersion", {{"metaVersion", std::string("\"") + kZeroId + "\""}}, "", false},
        {"metadata missing", {{"metadata", ""}}, "", false},
        {"metadata not base64url", {{"metadata", "\"a=\""}}, "", false},
        {"empty currentVersion", {}, R"("currentVersion":"")", false},
        {"trashed missing", {{"trashed", ""}}, "", false},
        {"changedBy missing", {{"changedBy", ""}}, "", false},
        {"changedBy of 31 bytes", {{"changedBy", "\"" + std::string(41, 'B') + "\""}}, "", false},
        // A drive node: the drive record's conversion, which needs the wrapped key.
        {"with parent and wrappedKey", {}, std::string(R"("parent":")") + kMeta + "\"," + wrapped,
         true},
        {"only wrappedKey", {}, wrapped, true},
        {"only parent", {}, std::string(R"("parent":")") + kMeta + "\"", false},
    };
    for (const auto& c : cases) {
        const std::string text = object(kRoot, c.set, c.extra);
        auto r = shared_remote_of(text);
        EXPECT_EQ(r.has_value(), c.ok) << c.name;
        if (!r) continue;
        // Reads the same text again to choose which result to expect. The node can be used without
        // a check, because r has a value only if this text could be read.
        auto node = json::read<sw::NodeJson>(view(text));
        if (node->parent || node->wrapped_key) {
            EXPECT_EQ(r, node->remote()) << c.name;
        } else {
            EXPECT_FALSE(r->parent) << c.name;
            EXPECT_TRUE(r->wrapped_key.empty()) << c.name;
        }
    }
    // A createdAt that is text does not spoil the node; it only leaves created_ms empty.
    auto text_time = shared_remote_of(object(kRoot, {{"createdAt", "\"2024-05-01\""}}));
    ASSERT_TRUE(text_time);
    EXPECT_FALSE(text_time->created_ms);
}

// A record with left set to true becomes Gone, and for that its id and change are enough. With
// left false or absent the whole node is converted into a SharedNode, so the same short record
// with left false can be read but not converted.
TEST(SharedNodeJson, FeedRecordToEntry) {
    const std::string left_only =
        std::string(R"({"id":")") + kId + R"(","change":30,"left":true})";
    auto left = json::read<sw::SharedNodeJson>(view(left_only));
    ASSERT_TRUE(left);
    auto gone = left->entry();
    ASSERT_TRUE(gone);
    EXPECT_EQ(std::get<feed::Gone>(*gone).id[15], 1);
    EXPECT_EQ(std::get<feed::Gone>(*gone).change, 30u);

    auto entered = json::read<sw::SharedNodeJson>(view(object(kRoot, {}, R"("entered":true)")));
    ASSERT_TRUE(entered);
    auto e = entered->entry();
    ASSERT_TRUE(e);
    const auto& shared = std::get<feed::SharedNode>(*e);
    EXPECT_TRUE(shared.entered);
    // The node in a feed record goes through shared_remote as well, so the rules for a root
    // without parent and wrapped key hold here too.
    EXPECT_EQ(shared.node, sw::shared_remote(entered->node).value());

    struct Case {
        const char* name;
        std::string text;
        bool reads;
        bool converts;
        bool entered;
    };
    const auto flags = [](const std::string& more) { return object(kRoot, {}, more); };
    // The rows differ in the step that refuses them. A 15-byte or zero id is still a text to the
    // reader, so only entry() turns it down. A flag given as text, a repeated key or a missing
    // change already stops the reading. In the row "a node key twice" the repeat comes about
    // because kRoot already holds trashed. An entered flag that is absent, null or false gives
    // false.
    const Case cases[] = {
        {"no flags", object(kRoot), true, true, false},
        {"entered false", flags(R"("entered":false)"), true, true, false},
        {"entered null", flags(R"("entered":null)"), true, true, false},
        {"left false converts the node", flags(R"("left":false)"), true, true, false},
        {"left with a 15-byte id", std::string(R"({"id":")") + kId15 + R"(","change":3,"left":true})",
         true, false, false},
        {"left with the zero id",
         std::string(R"({"id":")") + kZeroId + R"(","change":3,"left":true})", true, false, false},
        {"left false needs the node's keys",
         std::string(R"({"id":")") + kId + R"(","change":3,"left":false})", true, false, false},
        {"left as text", flags(R"("left":"yes")"), false, false, false},
        {"left twice", flags(R"("left":true,"left":true)"), false, false, false},
        {"entered twice", flags(R"("entered":true,"entered":false)"), false, false, false},
        {"a node key twice", flags(R"("trashed":true)"), false, false, false},
        {"no change", object(kRoot, {{"change", ""}}), false, false, false},
    };
    for (const auto& c : cases) {
        auto n = json::read<sw::SharedNodeJson>(view(c.text));
        ASSERT_EQ(n.has_value(), c.reads) << c.name;
        if (!n) continue;
        auto entry = n->entry();
        ASSERT_EQ(entry.has_value(), c.converts) << c.name;
        if (!entry) continue;
        // The rows that convert have left false or absent, so each has to give a SharedNode. This
        // check comes before std::get, which throws if the variant holds the other type.
        ASSERT_TRUE(std::holds_alternative<feed::SharedNode>(*entry)) << c.name;
        EXPECT_EQ(std::get<feed::SharedNode>(*entry).entered, c.entered) << c.name;
    }
}

}  // namespace share_wire_test_unit
