// Clicks on the program's desktop notifications, from the handler set-up
// registers to the window and the page.
#include <gtest/gtest.h>

#include <memory>

#include "main/setup.hpp"
#include "shell/notices/click.hpp"
#include "shell/page_fixture.hpp"

namespace notice_click_test_unit {

namespace {

using shell_test::RecordingNotifier;
using shell_test::RecordingPage;
using Json = nlohmann::ordered_json;

bool opened(RecordingPage& page, const Json& route) {
    return page.wait_for([&](const RecordingPage::Event& e) {
        return e.name == "notice-open" && e.payload == route;
    });
}

}  // namespace

// Before set-up's handler nothing hears a click; after it, a click brings
// the window forward and tells the page, without a `Shell` or signed out.
TEST(NoticeClick, SetUpHandlesClicksWithTheWindowRoute) {
    for (const bool with_shell : {false, true}) {
        SCOPED_TRACE(with_shell ? "signed out" : "no shell yet");
        auto page = std::make_shared<RecordingPage>();
        auto notifier = std::make_shared<RecordingNotifier>();
        page->manage(std::static_pointer_cast<kovra_ridez::shell::Notifier>(notifier));
        if (with_shell)
            page->manage(std::make_shared<kovra_ridez::shell::Shell>(
                std::make_shared<ridez_desktop::setup::Env>()));
        EXPECT_FALSE(notifier->click(3));

        kovra_ridez::setup::handle_clicks(page);
        ASSERT_TRUE(notifier->click(3));
        EXPECT_TRUE(opened(*page, Json{{"to", "window"}}));
        EXPECT_EQ(page->forwarded(), 1);
        ASSERT_EQ(page->events().size(), 1u);
    }
}

// A click without a notification id (an action that names none) still
// brings the window forward.
TEST(NoticeClick, WithoutAnIdTheWindowComesForward) {
    auto page = std::make_shared<RecordingPage>();
    page->set_window(std::nullopt);
    kovra_ridez::shell::notices::on_click(page, std::nullopt);
    EXPECT_EQ(page->forwarded(), 1);
    ASSERT_EQ(page->events().size(), 1u);
    EXPECT_EQ(page->events()[0].name, "notice-open");
    EXPECT_EQ(page->events()[0].payload, (Json{{"to", "window"}}));
}

}  // namespace notice_click_test_unit
