// The restore command against the loopback test server: its answers and
// errors, the "tree" event on every answer, and the progress events of a
// rebuild, at most one per 100 ms on the clock plus the final one.
#include <fstream>

#include "b64/b64.hpp"
#include "i18n/i18n.hpp"
#include "shell/commands/versions.hpp"
#include "shell/page_fixture.hpp"
#include "tree.hpp"
#include "upload/engine.hpp"

namespace shell_test::versions_test_unit {
namespace {

namespace commands = shell::commands;
using core::Id;

std::string text_of(std::string_view key) {
    return std::string(i18n::t(key));
}

// Copies the matching events in the order they were recorded. Nothing is removed from the page, so
// the sizes the tests compare are running totals since the last clear().
std::vector<RecordingPage::Event> named(RecordingPage& page, std::string_view name) {
    std::vector<RecordingPage::Event> out;
    for (auto& e : page.events())
        if (e.name == name) out.push_back(e);
    return out;
}

TEST(VersionProgress, OnePerGapCountedFromTheStartAndAlwaysTheLast) {
    auto page = std::make_shared<RecordingPage>();
    lanes::FakeClock clock;
    commands::VersionProgress progress(page, clock);
    struct Step {
        std::uint64_t advance_ms, done, total;
        bool emitted;
    };
    // Each row moves the clock first and reports second. After the event at 200, 50 + 49 = 99 ms
    // stay silent and 1 ms more makes 100, so 500 is emitted. The last row comes 0 ms later and is
    // still emitted, because done equals total.
    const Step steps[] = {
        {0, 0, 1000, false},     // the download's first call, at the start
        {99, 100, 1000, false},  // not yet 100 ms
        {1, 200, 1000, true},    // 100 ms since the start
        {50, 300, 1000, false}, {49, 400, 1000, false},
        {1, 500, 1000, true},   {0, 1000, 1000, true},  // the last one, however soon
    };
    // Counts on across the rows, as the page is not cleared between them. An event too many or too
    // few therefore fails at the row that caused it.
    std::size_t want = 0;
    for (const auto& s : steps) {
        SCOPED_TRACE(s.done);
        clock.advance(s.advance_ms);
        progress(s.done, s.total);
        if (s.emitted) ++want;
        const auto events = named(*page, "version-progress");
        ASSERT_EQ(events.size(), want);
        if (s.emitted) {
            EXPECT_EQ(events.back().payload, (Json{{"done", s.done}, {"total", s.total}}));
        }
    }
}

class VersionCommands : public ShellTest {
  protected:
    std::filesystem::path file(const std::string& name, const core::Bytes& bytes) {
        return write_file(files.path / name, bytes);
    }
    TempDir files;
};

TEST_F(VersionCommands, RestoreAnswersItsOutcomeAndRefreshesTheTree) {
    Computer here;
    auto page = start(here);
    // A well-formed id, so the error below can only come from the missing sign-in and not from the
    // id check.
    const std::string some = b64::encode(core::tree::new_id().value());
    EXPECT_EQ(commands::version_restore(page, some, some).error(), text_of("common.sign_in_first"));
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    auto session = session_of(*page->shell());
    ASSERT_TRUE(session && session->sync());
    const auto root = session->ridez_root();
    ASSERT_TRUE(root);
    upload::Options options;
    const auto uploaded =
        upload::upload_new(session, file("a.txt", content(5000, 1)), *root, nullptr, options);
    ASSERT_TRUE(uploaded) << upload::explain(uploaded.error());
    const Id node = *uploaded;
    // Must be read before the next upload, which makes its own version the current one.
    const Id first = session->local(node).value().current_version.value();
    ASSERT_TRUE(upload::upload_version(session, file("b.txt", content(6000, 2)),
                                       session->local(node).value(), nullptr, options));
    const Id second = session->local(node).value().current_version.value();

    // Only the commands speak from here on: the live loop's events stop.
    {
        // The threads are handed over and joined before clear(), so that no late event can land in
        // the emptied record and upset the counts below.
        std::vector<std::jthread> stopped;
        page->shell()->stop_background(&stopped);
        for (auto& t : stopped) t.join();
    }
    page->clear();

    // A malformed node id and a default-constructed version id get the same text. Neither refusal
    // emits a "tree" event.
    EXPECT_EQ(commands::version_restore(page, "not an id", b64::encode(first)).error(),
              text_of("common.bad_item"));
    EXPECT_EQ(commands::version_restore(page, b64::encode(node), b64::encode(Id{})).error(),
              text_of("common.bad_item"));
    EXPECT_TRUE(named(*page, "tree").empty());

    // Asking for the version that is already current counts as an answer, not as an error, so it
    // emits "tree" like a real restore.
    auto current = commands::version_restore(page, b64::encode(node), b64::encode(second));
    ASSERT_TRUE(current) << current.error();
    EXPECT_EQ(current->dump(), R"({"outcome":"already_current"})");
    EXPECT_EQ(named(*page, "tree").size(), 1u);

    // The old metadata does not open: rebuilt from a download, with progress.
    test_switch("/test/versions",
                Json{{"version", b64::encode(first)}, {"metadataOf", b64::encode(second)}});
    auto done = commands::version_restore(page, b64::encode(node), b64::encode(first));
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(done->dump(), R"({"outcome":"done"})");
    EXPECT_EQ(named(*page, "tree").size(), 2u);
    const auto progress = named(*page, "version-progress");
    ASSERT_FALSE(progress.empty());
    // The rebuild reports 5016 for a file of 5000 bytes: its progress is not counted in the file's
    // own bytes. Only the last event is pinned, with done equal to total.
    EXPECT_EQ(progress.back().payload, (Json{{"done", 5016}, {"total", 5016}}));

    // A refusal reaches the page as its text.
    test_switch("/test/faults", Json{{"path", "/v1/nodes/" + b64::encode(node) + "/versions/" +
                                                  b64::encode(second)},
                                     {"status", 403},
                                     {"error", "forbidden"}});
    // The same version answered "already_current" above. After the restore it is no longer
    // current, so this call reaches the server and meets the 403. The "tree" count stays at 2.
    auto refused = commands::version_restore(page, b64::encode(node), b64::encode(second));
    ASSERT_FALSE(refused);
    EXPECT_FALSE(refused.error().empty());
    EXPECT_EQ(named(*page, "tree").size(), 2u);
}

}  // namespace
}  // namespace shell_test
