// The icon command's request checks and its arguments through the
// dispatcher; it needs no sign-in.
#include <gtest/gtest.h>

#include <future>

#include "i18n/i18n.hpp"
#include "main/dispatch.hpp"
#include "shell/commands/open.hpp"

namespace open_icons_test_unit {
namespace {

namespace main = kovra_ridez::main;
namespace commands = kovra_ridez::shell::commands;
namespace i18n = ridez_desktop::i18n;
using Json = nlohmann::ordered_json;

TEST(FileIcon, RequestsAreCheckedAndLowerCased) {
    const std::string bad = std::string(i18n::t("common.bad_item"));
    struct Row {
        const char* what;
        std::optional<std::string> ext;
        bool folder;
        std::uint32_t size, scale;
        std::optional<std::string> wanted;  // the extension asked for; none: refused
        bool is_folder = false;
    };
    const Row rows[] = {
        {"upper case is lowered", "PDF", false, 32, 2, "pdf"},
        {"no extension", std::nullopt, false, 16, 1, ""},
        {"16 characters", "abcdefghijklmnop", false, 128, 1, "abcdefghijklmnop"},
        {"17 characters", "abcdefghijklmnopq", false, 32, 1, std::nullopt},
        {"a dot", "tar.gz", false, 32, 1, std::nullopt},
        {"size 40", "pdf", false, 40, 1, std::nullopt},
        {"scale 3", "pdf", false, 32, 3, std::nullopt},
        {"scale 0", "pdf", false, 32, 0, std::nullopt},
        {"a folder ignores its extension", "not ok!", true, 48, 2, std::nullopt, true},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.what);
        const auto request = commands::icon_request(row.ext, row.folder, row.size, row.scale);
        if (row.is_folder) {
            ASSERT_TRUE(request);
            EXPECT_EQ(request->ext, std::nullopt);
            continue;
        }
        if (!row.wanted) {
            ASSERT_FALSE(request);
            EXPECT_EQ(request.error(), bad);
            continue;
        }
        ASSERT_TRUE(request);
        EXPECT_EQ(request->ext, row.wanted);
        EXPECT_EQ(request->size, row.size);
        EXPECT_EQ(request->scale, row.scale);
    }
}

Json run(const main::Commands& table, Json args) {
    main::Call c;
    c.name = "file_icon";
    c.args = std::move(args);
    std::promise<std::string> answered;
    EXPECT_TRUE(table.dispatch(
        std::move(c), [&](main::Answer a) { answered.set_value(std::string(main::envelope(a))); }));
    return Json::parse(answered.get_future().get());
}

TEST(FileIcon, ThroughTheDispatcherBadRequestsAreRefused) {
    const main::Commands table = main::command_table();
    const Json bad = {{"err", std::string(i18n::t("common.bad_item"))}};
    EXPECT_EQ(run(table, Json{{"ext", "pdf"}, {"size", 40}, {"scale", 1}}), bad);
    EXPECT_EQ(run(table, Json{{"ext", "pdf"}, {"size", 32}, {"scale", 3}}), bad);
    EXPECT_EQ(run(table, Json{{"ext", "abcdefghijklmnopq"}, {"size", 32}, {"scale", 1}}), bad);
    // Numbers that do not fit are refused, never wrapped into a good size.
    for (const Json& size : {Json(-16), Json(4294967312ull), Json(32.5), Json("32")}) {
        SCOPED_TRACE(size.dump());
        EXPECT_TRUE(run(table, Json{{"ext", "pdf"}, {"size", size}, {"scale", 1}}).contains("err"));
    }
    // Nothing here draws an icon: the desktop's icon theme reads GLib's
    // user folders once per process, which other tests of the process set.
}

}  // namespace
}  // namespace open_icons_test_unit
