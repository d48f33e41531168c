/*
 * Checks which JSON texts the wire reader accepts for VersionKeys and ListAnswer, and what they
 * become. Both records can come as an object with named keys or as an array with the values in
 * declared order. The tables pair each text with the expected value, or with none where the reader
 * must refuse. They run through check(), which reads the text with read_text() and compares the
 * result.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "family/records.hpp"
#include "spaces/records.hpp"

namespace space_records_test_unit {

using namespace ridez_desktop;
using ridez_desktop::family::space::ListAnswer;
using ridez_desktop::family::space::Listed;
using ridez_desktop::family::space::VersionKeys;

namespace {

template <class T>
json::ReadResult<T> read_text(std::string_view text) {
    return family::wire::read<T>(kovra_ridez_core::ByteView(
        reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

template <class T>
struct Case {
    const char* name;
    std::string body;
    std::optional<T> want;  // none: refused
};

// T is named at each call, since it cannot be deduced from a braced list of rows.
template <class T>
void check(const std::vector<Case<T>>& cases) {
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto got = read_text<T>(c.body);
        // Must stop here on a mismatch, because the next step dereferences both sides. The
        // assertion returns from check(), so later rows of the table do not run. A refusal that
        // was not expected prints the reader's error.
        ASSERT_EQ(got.has_value(), c.want.has_value()) << (got ? "" : got.error().what);
        if (c.want) {
            EXPECT_EQ(*got, *c.want);
        }
    }
}

// The values stand in declared order: content key, preview key, thumbnail key, manifest. The array
// rows rely on the same order.
const VersionKeys kAll{"Y2s", "cGs", "dGs", "bWY"};
// An optional key that is absent and one that is null both read as nullopt, so several rows share
// this value.
const VersionKeys kBare{"Y2s", std::nullopt, std::nullopt, "bWY"};

}  // namespace

TEST(SpaceRecords, VersionKeysReadAsObjectOrArray) {
    // A known key given twice is refused even when both values are equal, while an unknown key may
    // repeat. Names match by case, so "ContentKey" counts as unknown and its number does no harm.
    // An array needs all four places: a missing preview is written as null, and three or five
    // values are refused. Anything after the record refuses the whole text.
    check<VersionKeys>({
        {"every key",
         R"({"contentKey":"Y2s","previewKey":"cGs","thumbKey":"dGs","manifest":"bWY"})", kAll},
        {"keys in another order",
         R"({"manifest":"bWY","thumbKey":"dGs","previewKey":"cGs","contentKey":"Y2s"})", kAll},
        {"no preview or thumbnail", R"({"contentKey":"Y2s","manifest":"bWY"})", kBare},
        {"null preview and thumbnail",
         R"({"contentKey":"Y2s","previewKey":null,"thumbKey":null,"manifest":"bWY"})", kBare},
        {"unknown keys skipped, also repeated",
         R"({"x":1,"contentKey":"Y2s","x":[2],"manifest":"bWY","ContentKey":7})", kBare},
        {"array in declared order", R"(["Y2s","cGs","dGs","bWY"])", kAll},
        {"array with null optional keys", R"(["Y2s",null,null,"bWY"])", kBare},
        {"no content key", R"({"manifest":"bWY"})", std::nullopt},
        {"no manifest", R"({"contentKey":"Y2s"})", std::nullopt},
        {"null content key", R"({"contentKey":null,"manifest":"bWY"})", std::nullopt},
        {"content key twice", R"({"contentKey":"Y2s","contentKey":"Y2s","manifest":"bWY"})",
         std::nullopt},
        {"thumbnail key twice",
         R"({"contentKey":"Y2s","thumbKey":"a","thumbKey":"a","manifest":"m"})", std::nullopt},
        {"thumbnail key a number", R"({"contentKey":"Y2s","thumbKey":5,"manifest":"bWY"})",
         std::nullopt},
        {"manifest an object", R"({"contentKey":"Y2s","manifest":{}})", std::nullopt},
        {"array without its manifest", R"(["Y2s","cGs","dGs"])", std::nullopt},
        {"array of two", R"(["Y2s","bWY"])", std::nullopt},
        {"array one value too long", R"(["Y2s","cGs","dGs","bWY","x"])", std::nullopt},
        {"array with a number in a key's place", R"(["Y2s",1,"dGs","bWY"])", std::nullopt},
        {"a text in place of the record", R"("Y2s")", std::nullopt},
        {"a second value after it", R"(["Y2s",null,null,"bWY"] {})", std::nullopt},
    });
}

TEST(SpaceRecords, VersionListsReadAsObjectsOrArraysAtEveryLevel) {
    // The outer braces are the answer, the next ones its list, and the inner ones the versions.
    const ListAnswer two{{Listed{"djE", "bTE"}, Listed{"djI", "bTI"}}};
    // In array form the outermost array is the answer and its single value is the list of
    // versions. So [[]] is an answer with no versions, [] lacks the list and is refused, and
    // [[],[]] has one value too many. Each version picks its own form, independent of the answer
    // around it. One unreadable version refuses the whole answer instead of being dropped.
    check<ListAnswer>({
        {"objects", R"({"versions":[{"id":"djE","manifest":"bTE"},{"id":"djI","manifest":"bTI"}]})",
         two},
        {"arrays", R"([[["djE","bTE"],["djI","bTI"]]])", two},
        {"mixed forms, order kept", R"({"versions":[["djE","bTE"],{"manifest":"bTI","id":"djI"}]})",
         two},
        {"empty list", R"({"versions":[]})", ListAnswer{}},
        {"empty list as an array", R"([[]])", ListAnswer{}},
        {"unknown keys skipped",
         R"({"more":true,"versions":[{"id":"djE","manifest":"bTE","n":1}]})",
         ListAnswer{{Listed{"djE", "bTE"}}}},
        {"no versions", R"({})", std::nullopt},
        {"empty array", R"([])", std::nullopt},
        {"null versions", R"({"versions":null})", std::nullopt},
        {"versions twice", R"({"versions":[],"versions":[]})", std::nullopt},
        {"versions an object", R"({"versions":{}})", std::nullopt},
        {"a version without a manifest", R"({"versions":[{"id":"djE"}]})", std::nullopt},
        {"a version's id twice", R"({"versions":[{"id":"a","id":"a","manifest":"m"}]})",
         std::nullopt},
        {"a version's id a number", R"({"versions":[[1,"bTE"]]})", std::nullopt},
        {"a version array too long", R"({"versions":[["djE","bTE","x"]]})", std::nullopt},
        {"a version array too short", R"({"versions":[["djE"]]})", std::nullopt},
        {"one bad version refuses the list",
         R"({"versions":[{"id":"djE","manifest":"bTE"},["djI"]]})", std::nullopt},
        {"answer array too long", R"([[],[]])", std::nullopt},
    });
}

}  // namespace space_records_test_unit
