// The backup's run loop as the ready step starts it: its statuses reach the
// page as the event "backup".
#include <algorithm>
#include <filesystem>
#include <string>

#include "backup/engine.hpp"
#include "shell/backup.hpp"
#include "shell/page_fixture.hpp"
#include "shell/shell.hpp"

namespace shell_test::backup_run_test_unit {
namespace {

namespace backup = ridez_desktop::backup;

class BackupRunShell : public ShellTest {};

TEST_F(BackupRunShell, TheReadyStepRunsTheLoopAndItsStatusesReachThePage) {
    Computer c;
    auto page = start(c);
    ASSERT_NO_FATAL_FAILURE(sign_up_ready(page));
    // The outer lambda turns a phase into a predicate, so the same test serves both wait_for and
    // find_if. The returned lambda holds only a view of the text; string literals outlive it, a
    // temporary string would not.
    auto is = [](std::string_view phase) {
        return [phase](const RecordingPage::Event& e) {
            return e.name == "backup" && e.payload["phase"] == phase;
        };
    };
    // Waiting here before the folder is chosen pins down the order: the off status is already
    // recorded when the settings change, so it can be expected as the first phase below.
    ASSERT_TRUE(page->wait_for(is("off"))) << "nothing chosen yet";

    auto engine = shell::backup::engine(*page->shell());
    ASSERT_TRUE(engine);
    const auto folder = c.data->path / "Pictures";
    std::filesystem::create_directories(folder);
    // Changing the settings is all the test does to set the loop going. The folder exists but is
    // empty, so the run ends in done with every count at 0.
    ASSERT_TRUE((*engine)->change([&](backup::Settings& s) { s.folders = {folder}; }));
    ASSERT_TRUE(page->wait_for(is("done")));

    const auto events = page->events();
    std::vector<std::string> phases;
    for (const auto& e : events)
        if (e.name == "backup") phases.push_back(e.payload["phase"].get<std::string>());
    EXPECT_EQ(phases.front(), "off");
    EXPECT_NE(std::ranges::find(phases, "scanning"), phases.end());
    const auto done = std::ranges::find_if(events, is("done"));
    ASSERT_NE(done, events.end());
    // Comparing the dumped text rather than parsed values also fixes the order of the keys, and
    // tells a null field from one left out.
    EXPECT_EQ(done->payload.dump(),
              R"({"phase":"done","counts":{"done":0,"total":0,"failed":0,"waiting":0},"current":null,)"
              R"("going":0,"cloudPercent":null,"failures":[],"message":null})");
}

}  // namespace
}  // namespace shell_test::backup_run_test_unit
