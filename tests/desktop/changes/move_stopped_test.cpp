// A move of several items that fails after it began: what it did up to the
// failing item, and which items it left, against a stand-in server.
#include "desktop/changes/held_world.hpp"

namespace ridez_desktop::changes::move_stopped_test_unit {
namespace {

using namespace held_world;

TEST_F(Held, AMoveThatFailsMidwayKeepsWhatItDidAndNamesWhatItLeft) {
    // The second item takes a free name, then the server fails its move.
    answer = [&](const net::HttpRequest& r) {
        if (r.method == "POST" && r.url.ends_with(path_of(10) + "/move")) return Answer::of(500);
        return Answer::of(200, "{}");
    };
    const auto moved = run([&] { return s->move_items(std::vector{id(9), id(10), id(4)}, id(H)); });
    ASSERT_FALSE(moved);
    const auto& stopped = moved.error();
    EXPECT_TRUE(stopped.began);
    ASSERT_TRUE(stopped.error.api());
    EXPECT_EQ(stopped.moved, (std::vector<Moved>{
                                 {id(9), "dup.jpg", "dup (2).jpg", Submitted::done()},
                             }));
    EXPECT_EQ(stopped.left, (std::vector<Moved>{
                                {id(10), "dup.jpg", "dup (3).jpg", {}},
                                {id(4), "IMG_4.jpg", std::nullopt, {}},
                            }));
    EXPECT_FALSE(asked_about(4)) << "the items after the failing one are not tried";
}

TEST_F(Held, AMoveRefusedByItsChecksBeganNothing) {
    const auto moved = s->move_items(std::vector{id(9), id(G)}, id(G));
    ASSERT_FALSE(moved);
    EXPECT_FALSE(moved.error().began);
    EXPECT_TRUE(moved.error().moved.empty());
    EXPECT_TRUE(moved.error().left.empty());
    EXPECT_TRUE(asked.empty());
}

}  // namespace
}  // namespace ridez_desktop::changes::move_stopped_test_unit
