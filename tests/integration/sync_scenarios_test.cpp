// Golden scenarios of a sync pair against the test server: each folder of
// tests/sync/scenarios holds "scenario.txt", one step a line, and the goldens
// "check-1.txt", ... that its "check" steps compare with. KOVRA_GOLDEN=update
// writes the goldens again from what the run found.
//
// Steps (paths relative to the pair's folder, "." for the folder itself, %XX
// for a byte; content is the rest of the line, or "#N" for N bytes):
//   local write|save|mkdir|mv|rm|link|fifo|touch <path> [<content>|<to>|<target>|+s|-s]
//                               (save: an editor's save, a new file renamed over)
//   local chmod <path> <mode>   the permissions, in octal
//   local mount|unmount <path>  an empty tmpfs over the folder (the scenario
//                               is skipped where mounting is refused)
//   ridez write|mkdir|mv|rm <path> [<content>|<to>]   (the other computer)
//   clock +<s>                  skips seconds of the session's clock
//   fault <path> <status> [n]   the next n answers there (1), or "fault clear"
//   forget state                the pair's state files deleted, its settings kept
//   restart                     the program started again: a new session and
//                               engine over what the pair stored
//   ask on|off                  whether the pair puts conflicts to the user
//   answer here|ridez|both      answers every waiting conflict
//   decide delete|restore|later answers every held batch of deletions
//   crash at <n>                the next settle runs in a child that ends at step n
//   at <label> <step>           the step (local, ridez, ...) is made in the settle,
//                               just before its next durable step of that label
//                               (%20 for a space)
//   settle                      one settle of the pair with the production passes
//   settle unprivileged         the same in a child that cannot read past
//                               permissions, as a user other than root; the
//                               next check shows the child's status
//   check                       compares with the next golden
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "sync/harness.hpp"

namespace integration::sync_scenarios_test_unit {
namespace {

using namespace sync_harness;

fs::path scenarios_dir() {
    return fs::path(KOVRA_SYNC_DIR) / "scenarios";
}

// The scenario folders present when the tests are listed, by name.
std::vector<std::string> scenario_names() {
    std::vector<std::string> names;
    std::error_code ec;
    for (auto it = fs::directory_iterator(scenarios_dir(), ec);
         !ec && it != fs::directory_iterator(); it.increment(ec))
        if (fs::exists(it->path() / "scenario.txt")) names.push_back(it->path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

std::string read_text(const fs::path& path) {
    std::ifstream in(path);
    std::stringstream out;
    out << in.rdbuf();
    return out.str();
}

class Scenario : public SyncWorld, public ::testing::WithParamInterface<std::string> {
  protected:
    // Both trees, both trashes, the status and the pair's requests since the
    // last check.
    std::string reading(const std::vector<Seen>& requests,
                        const nlohmann::ordered_json* shown = nullptr) {
        EXPECT_TRUE(other->sync());
        Namer namer;
        name_ids(namer, *other);
        std::string out = "# local\n" + lines(local_items(local_root));
        out += lines(local_items(world / "outside", "../outside/"));
        out += "# local trash\n" + lines(bin_items(bin));
        const auto [live, trashed] = drive_trees(*other, true);
        out += "# ridez\n" + lines(live);
        out += "# ridez trash\n" + lines(trashed);
        out += "# status\n" + status_text(namer, shown) + '\n';
        out += "# requests\n";
        for (const auto& line : request_lines(namer, requests)) out += line + '\n';
        (void)read_log();  // the reading's own requests
        return with_today(out);
    }

    // Today's date as set-aside names carry it (UTC, day.month.year) reads
    // "{today}", so that the goldens do not change from day to day.
    std::string with_today(std::string text) const {
        const std::time_t now = static_cast<std::time_t>(clock->now_ms() / 1000);
        std::tm utc{};
        ::gmtime_r(&now, &utc);
        char date[40];
        std::snprintf(date, sizeof date, "%02d.%02d.%04d", utc.tm_mday, utc.tm_mon + 1,
                      utc.tm_year + 1900);
        for (auto at = text.find(date); at != std::string::npos; at = text.find(date, at))
            text.replace(at, std::strlen(date), "{today}");
        return text;
    }
};

TEST_P(Scenario, MatchesItsGoldens) {
    const fs::path folder = scenarios_dir() / GetParam();
    std::ifstream in(folder / "scenario.txt");
    const auto steps = read_steps(in);
    ASSERT_FALSE(steps.empty());
    const bool crashes =
        std::any_of(steps.begin(), steps.end(), [](const Step& s) { return s.verb == "crash"; });
    if (crashes && !kovra_ridez_core::crash::counted()) GTEST_SKIP() << "needs the counting crash points";
    const char* golden = std::getenv("KOVRA_GOLDEN");
    const bool update = golden && std::string_view(golden) == "update";

    std::vector<Seen> requests;
    std::optional<std::string> crash_at;
    std::optional<nlohmann::ordered_json> child_status;  // of an unprivileged settle
    int checks = 0;
    for (const Step& step : steps) {
        SCOPED_TRACE("line " + std::to_string(step.line));
        if (step.verb == "settle") {
            std::vector<Seen> seen;
            child_status.reset();
            if (step.arg(0) == "unprivileged") {
                const auto end = settle_in_child({}, 1, {}, true);
                EXPECT_TRUE(end.exited && end.code != could_not_open)
                    << "the child could not start";
                child_status = child_status_in_order();
                EXPECT_TRUE(child_status);
                seen = end.requests;
            } else if (crash_at) {
                const auto end = settle_in_child({{"KOVRA_CRASH_AT", *crash_at}});
                EXPECT_TRUE(end.exited);
                crash_at.reset();
                seen = end.requests;
            } else {
                engine->settle();
                seen = read_log();
            }
            requests.insert(requests.end(), seen.begin(), seen.end());
        } else if (step.verb == "crash" && step.arg(0) == "at") {
            crash_at = step.arg(1);
        } else if (step.verb == "check") {
            const fs::path file = folder / ("check-" + std::to_string(++checks) + ".txt");
            const std::string now = reading(requests, child_status ? &*child_status : nullptr);
            requests.clear();
            if (update)
                std::ofstream(file) << now;
            else
                EXPECT_EQ(read_text(file), now) << file << " (KOVRA_GOLDEN=update writes it)";
        } else if (!change(step)) {
            return;
        }
    }
    EXPECT_GT(checks, 0) << "a scenario without a check shows nothing";
}

INSTANTIATE_TEST_SUITE_P(Sync, Scenario, ::testing::ValuesIn(scenario_names()),
                         [](const ::testing::TestParamInfo<std::string>& info) {
                             std::string name = info.param;
                             for (char& c : name)
                                 if (!std::isalnum(static_cast<unsigned char>(c))) c = '_';
                             return name;
                         });
GTEST_ALLOW_UNINSTANTIATED_PARAMETERIZED_TEST(Scenario);

}  // namespace
}  // namespace integration::sync_scenarios_test_unit
