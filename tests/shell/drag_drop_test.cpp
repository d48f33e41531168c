// Files dropped on the window: the events the page gets and the table of
// dropped paths that the upload commands take from.
#include "main/drag_drop.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "shell/shell.hpp"

namespace drag_drop_test_unit {

namespace {

using kovra_ridez::DragDropEvent;
using kovra_ridez::on_drag_drop;
using Json = nlohmann::ordered_json;
using Kind = DragDropEvent::Kind;
namespace fs = std::filesystem;

// Stands in for the window's page and keeps each event as its name, a space and its payload as
// JSON text, so one comparison covers name, values and key order.
class Page : public kovra_ridez::shell::AppHandle {
  public:
    bool emit(std::string_view event, const Json& payload) override {
        events.push_back(std::string(event) + " " + payload.dump());
        return true;
    }
    std::vector<std::string> events;
};

struct Fixture {
    std::shared_ptr<kovra_ridez::shell::Shell> shell =
        std::make_shared<kovra_ridez::shell::Shell>(std::make_shared<ridez_desktop::setup::Env>());
    Page page;
    // on_drag_drop is handed just the page, so the page must know the shell before the first
    // event.
    Fixture() { page.manage(shell); }
    void drop(std::vector<fs::path> paths) {
        on_drag_drop(page, DragDropEvent{Kind::Drop, std::move(paths), 10, 20});
    }
};

TEST(DragDrop, HoverEventsNeverTouchTheTable) {
    Fixture f;
    // Enter and Over both report true and Leave reports false, and a repeated Over is sent on
    // again, so four inputs give four events.
    for (Kind k : {Kind::Enter, Kind::Over, Kind::Over, Kind::Leave})
        on_drag_drop(f.page, DragDropEvent{k, {"/tmp/a.txt"}, 1, 2});
    EXPECT_EQ(f.page.events,
              (std::vector<std::string>{R"(drag {"over":true})", R"(drag {"over":true})",
                                        R"(drag {"over":true})", R"(drag {"over":false})"}));
    // The counter still stands at its first value and token 1 holds nothing, although every hover
    // event carried a path.
    EXPECT_EQ(f.shell->next_drop, 1u);
    EXPECT_TRUE(f.shell->take_dropped(1).empty());
}

// One row per kind of drop: the "dropped" payload, keys in their order.
TEST(DragDrop, ADropEndsTheHoverAndAnnouncesCountNamesAndToken) {
    struct Row {
        const char* name;
        std::vector<fs::path> paths;
        // Left without its closing brace, so that the test can append the token and close the
        // object.
        const char* dropped;  // without the token
    };
    // Names come from the first three paths alone. With "/", "/x/b", "/x/c" and "/x/d" the count
    // is 4, the root uses up one of the three places without giving a name, and "d" lies beyond
    // them.
    const Row rows[] = {
        {"one file", {"/home/u/a.txt"}, R"({"count":1,"names":["a.txt"])"},
        {"five files give three names",
         {"/a/1.jpg", "/a/2.jpg", "/b/3", "/c/4", "/d/5"},
         R"({"count":5,"names":["1.jpg","2.jpg","3"])"},
        {"a folder with a trailing slash", {"/home/u/Photos/"}, R"({"count":1,"names":["Photos"])"},
        {"the root has no name but counts among the three",
         {"/", "/x/b", "/x/c", "/x/d"},
         R"({"count":4,"names":["b","c"])"},
        {"a name that is not UTF-8", {"/t/caf\xe9.txt"}, R"({"count":1,"names":["caf\ufffd.txt"])"},
        {"nothing", {}, R"({"count":0,"names":[])"},
    };
    Fixture f;
    // All rows share one shell, so tokens run 1, 2, 3 and on; the empty drop uses one up as well.
    std::uint64_t token = 1;
    for (const auto& row : rows) {
        f.page.events.clear();
        f.drop(row.paths);
        ASSERT_EQ(f.page.events.size(), 2u) << row.name;
        EXPECT_EQ(f.page.events[0], R"(drag {"over":false})") << row.name;
        const Json expected_tail =
            Json::parse(std::string(row.dropped) + ",\"token\":" + std::to_string(token) + "}");
        EXPECT_EQ(f.page.events[1], "dropped " + expected_tail.dump()) << row.name;
        // The table gives back the paths as they were dropped, with the trailing slash and the
        // byte that is not UTF-8; the tidying is for the names shown.
        EXPECT_EQ(f.shell->take_dropped(token), row.paths) << row.name;
        ++token;
    }
}

TEST(DragDrop, EachDropHasItsOwnTokenAndATokenIsTakenOnce) {
    Fixture f;
    const std::vector<fs::path> files{"/a/x", "/a/y"};
    f.drop(files);
    f.drop(files);
    // Each drop emits two events, the end of the hover and then the announcement, so the
    // announcements sit at 1 and 3.
    EXPECT_EQ(f.page.events[1], R"(dropped {"count":2,"names":["x","y"],"token":1})");
    EXPECT_EQ(f.page.events[3], R"(dropped {"count":2,"names":["x","y"],"token":2})");
    EXPECT_EQ(f.shell->take_dropped(1), files);
    // Taking empties the entry, and a token that was never given out answers the same way: with an
    // empty list.
    EXPECT_TRUE(f.shell->take_dropped(1).empty());
    EXPECT_EQ(f.shell->take_dropped(2), files);
    EXPECT_TRUE(f.shell->take_dropped(3).empty());
}

}  // namespace

}  // namespace drag_drop_test_unit
