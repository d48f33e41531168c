/*
 * Checks how file versions are described to the page and how the server's answers about them are
 * read. The first test builds manifests by hand and passes them with a listing to shared_view,
 * which works out whether a version is a restore and of when. The second fixes the exact JSON of a
 * row, the third the line between accepted and refused answers. The manifests need no signature or
 * real content, since the view is told from outside whether a version is verified.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "json/strict.hpp"
#include "stream.hpp"
#include "versions/answer.hpp"
#include "versions/history.hpp"
#include "versions/list_answer.hpp"

namespace history_test_unit {

using namespace ridez_desktop;
namespace core = kovra_ridez_core;
using core::Id;
using core::manifest::Manifest;
using versions::VersionView;

namespace {

Id id(std::uint8_t n) {
    Id out{};
    out.fill(n);
    return out;
}

// Version `v` made at `ms`, describing the content of version `content`.
Manifest manifest(std::uint8_t v, std::uint8_t content, std::uint64_t ms) {
    // The stream header carries the content's id, and comparing it with version_id is what tells
    // an upload from a restore: manifest(1, 1, ...) is an upload, manifest(3, 1, ...) brings back
    // version 1. The size of 100 + v differs per version, so a size taken from the wrong row shows
    // up.
    Manifest m;
    m.account_id = id(0xa0);
    m.node_id = id(0xb0);
    m.version_id = id(v);
    core::stream::Header h;
    h.id = id(content);
    h.nonce_prefix.fill(0x5a);
    m.header = h.bytes();
    m.size = 100u + v;
    m.parts = 1;
    m.device_id = id(0xd0);
    m.created_ms = ms;
    return m;
}

}  // namespace

TEST(VersionHistory, SharedViewTellsRestoredVersionsAndWhenTheirContentWasMade) {
    // The listing in the server's order: 1 and 2 uploaded, 3 restores 1, 4
    // restores 2 but 2 is unverified here, 5 restores a version not listed, 6
    // restores 1 again while a later row also carries 1's id.
    const Manifest one = manifest(1, 1, 1000), three = manifest(3, 1, 3000),
                   four = manifest(4, 2, 4000), five = manifest(5, 9, 5000),
                   six = manifest(6, 1, 6000);
    // Has the same version id as the first row but a later time. If the lookup took the last
    // match, version 6 would report 7000 and not 1000.
    Manifest late_one = manifest(1, 1, 7000);
    Manifest bad_header = manifest(7, 1, 8000);
    // The content id in this header is still 1, so version 7 would count as a restore of version 1
    // if the header parsed. The changed first byte stops that.
    bad_header.header[0] ^= 0x01;
    // The empty slot is version 2, listed but unverified. Version 4 is still known to be a restore
    // from its own header, but the time it was restored from stays unknown.
    const std::vector<std::optional<Manifest>> listing = {one,  std::nullopt, three,    four,
                                                          five, six,          late_one, bad_header};
    struct Case {
        std::string name;
        Manifest m;
        bool restored;
        std::optional<std::uint64_t> from;
    };
    const std::vector<Case> cases = {
        {"an upload reuses nothing", one, false, std::nullopt},
        {"a restore takes the time of the version it brings back", three, true, 1000},
        {"the version brought back is unverified", four, true, std::nullopt},
        {"the version brought back is not listed", five, true, std::nullopt},
        {"the first verified row with that id counts", six, true, 1000},
        {"a header that does not parse is no restore", bad_header, false, std::nullopt},
    };
    for (const auto& c : cases) {
        // The id, the current flag and the manifest are separate arguments; the view must carry
        // the listed id through and not derive one from the manifest.
        const VersionView v = versions::shared_view("listed-id", true, c.m, listing);
        EXPECT_EQ(v.restored, c.restored) << c.name;
        EXPECT_EQ(v.restored_from_ms, c.from) << c.name;
        EXPECT_EQ(v.id, "listed-id") << c.name;
        EXPECT_TRUE(v.current && v.verified) << c.name;
        EXPECT_EQ(v.changed_at_ms, c.m.created_ms) << c.name;
        EXPECT_EQ(v.size, c.m.size) << c.name;
        // These facts are not known from a manifest and a listing alone, so shared_view has to
        // leave them unset.
        EXPECT_FALSE(v.device || v.device_kind || v.person) << c.name;
        EXPECT_FALSE(v.this_device || v.removed_device || v.person_checked) << c.name;
    }
}

TEST(VersionHistory, RowsReachThePageWithEveryKeyInOrder) {
    // Everything but the id keeps its default, which pins that unknown values are written as null
    // and flags as false, with no key left out.
    VersionView unverified;
    unverified.id = "AAAA";
    EXPECT_EQ(*json::write(unverified.to_json()),
              R"({"id":"AAAA","current":false,"verified":false,"changedAtMs":null,"size":null,)"
              R"("device":null,"deviceKind":null,"thisDevice":false,"removedDevice":false,)"
              R"("person":null,"personChecked":false,"restored":false,"restoredFromMs":null})");
    // Initialised by position, so the members' declaration order matters here: moving one would
    // shift the values or stop the build.
    VersionView full{"BBBB", true,  true, 12,   34, "Deniz's phone", "phone", true,
                     true,   "Ece", true, true, 5};
    EXPECT_EQ(*json::write(full.to_json()),
              R"({"id":"BBBB","current":true,"verified":true,"changedAtMs":12,"size":34,)"
              R"("device":"Deniz's phone","deviceKind":"phone","thisDevice":true,)"
              R"("removedDevice":true,"person":"Ece","personChecked":true,"restored":true,)"
              R"("restoredFromMs":5})");
}

TEST(VersionHistory, AnswersAreReadStrictly) {
    struct Case {
        const char* body;
        std::optional<std::size_t> listed;  // none: the list is refused
    };
    // Unknown keys are ignored and a null share counts as none, but a missing or mistyped field in
    // a single entry refuses the whole list. A repeated key is refused too, even when both values
    // are equal.
    const Case lists[] = {
        {R"({"versions":[]})", 0},
        {R"({"versions":[{"id":"a","manifest":"b"},{"id":"c","manifest":"d","share":"e"}]})", 2},
        {R"({"versions":[{"id":"a","manifest":"b","share":null,"extra":1}]})", 1},
        {R"({"versions":[{"id":"a"}]})", std::nullopt},
        {R"({"versions":[{"id":1,"manifest":"b"}]})", std::nullopt},
        {R"({"versions":null})", std::nullopt},
        {R"({})", std::nullopt},
        {R"({"versions":[],"versions":[]})", std::nullopt},
        {R"([])", std::nullopt},
    };
    for (const auto& c : lists) {
        auto got = versions::read_list(core::view(c.body));
        // Turns both outcomes into one optional, so a single comparison covers the count and the
        // refusal. An empty list gives 0, which differs from no value.
        EXPECT_EQ(got ? std::optional(got->versions.size()) : std::nullopt, c.listed) << c.body;
        if (!got) {
            // Complete JSON of the wrong shape is an Unexpected error; the truncated text below
            // gives a network error, so callers can tell the two apart.
            EXPECT_TRUE(std::holds_alternative<api::ApiError::Unexpected>(got.error().kind()));
        }
    }
    // A list cut short did not come whole: the request failed.
    EXPECT_EQ(versions::read_list(core::view(R"({"versions":[{"id":"a","man)")).error(),
              api::ApiError::network());
    auto two = versions::read_list(core::view(
        R"({"versions":[{"id":"a","manifest":"b"},{"id":"c","manifest":"d","share":"e"}]})"));
    ASSERT_TRUE(two);
    EXPECT_EQ(two->versions[1].id, "c");
    EXPECT_EQ(two->versions[1].manifest, "d");
    EXPECT_EQ(two->versions[1].share, "e");
    EXPECT_EQ(two->versions[0].share, std::nullopt);

    auto full = versions::read_answer(core::view(
        R"({"share":null,"manifest":"m","metadata":"x","contentKey":"k","metaVersion":"v","urls":{}})"));
    ASSERT_TRUE(full);
    EXPECT_EQ(full->manifest, "m");
    EXPECT_EQ(full->metadata, "x");
    EXPECT_EQ(full->content_key, "k");
    EXPECT_EQ(full->meta_version, "v");
    EXPECT_EQ(full->share, std::nullopt);
    // Only the manifest is required; the rest may be missing.
    auto bare = versions::read_answer(core::view(R"({"manifest":"m"})"));
    ASSERT_TRUE(bare);
    EXPECT_FALSE(bare->metadata || bare->content_key || bare->meta_version);
    EXPECT_FALSE(versions::read_answer(core::view(R"({"metadata":"x"})")));
    // An optional field of the wrong type refuses the answer; it is not treated as missing.
    EXPECT_FALSE(versions::read_answer(core::view(R"({"manifest":"m","contentKey":7})")));
}

}  // namespace history_test_unit
