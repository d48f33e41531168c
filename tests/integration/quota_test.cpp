// The account's used bytes as the client reads them from the loopback test
// server: every stored version counts, the trash too, until it is deleted for
// good or emptied.
#include "integration/fixture.hpp"
#include "upload/engine.hpp"
#include "wire/quota.hpp"

namespace integration::quota_test_unit {
namespace {

using core::Id;

class Quota : public InDrive {
  protected:
    std::uint64_t used() {
        auto quota = session->quota();
        EXPECT_TRUE(quota);
        return quota ? quota->used : ~std::uint64_t{0};
    }

    Id put(const std::string& name, std::uint64_t size) {
        upload::Options options;
        auto node = upload::upload_new(session, file(name, content(size, size)), root, nullptr,
                                       options);
        EXPECT_TRUE(node) << (node ? "" : upload::explain(node.error()));
        return node ? *node : Id{};
    }
};

TEST_F(Quota, UsedCountsVersionsAndTheTrashUntilDeletedForGood) {
    EXPECT_EQ(used(), 0u);
    const Id report = put("report.txt", 1000);
    EXPECT_EQ(used(), 1000u);

    // A new version adds its size; the old one is still stored.
    upload::Options options;
    ASSERT_TRUE(upload::upload_version(session, file("report v2", content(300, 7)),
                                       session->local(report).value(), nullptr, options));
    EXPECT_EQ(used(), 1300u);

    const Id notes = put("notes.txt", 50);
    EXPECT_EQ(used(), 1350u);

    ASSERT_TRUE(session->move_to_trash(report));
    ASSERT_TRUE(session->move_to_trash(notes));
    EXPECT_EQ(used(), 1350u);

    step_up();
    ASSERT_EQ(session->delete_forever(report), true);
    EXPECT_EQ(used(), 50u);
    const std::vector<Id> trash{notes};
    ASSERT_EQ(session->empty_trash(trash), 1u);
    EXPECT_EQ(used(), 0u);
}

// A figure a test sets stands as given.
TEST_F(Quota, AFigureSetByATestStands) {
    put("a.txt", 10);
    test_switch("/test/quota",
                json{{"username", context.username}, {"quota", {{"limit", 100}, {"used", 99}}}});
    EXPECT_EQ(used(), 99u);
}

}  // namespace
}  // namespace integration::quota_test_unit
