#include "syncfolder/pass.hpp"

#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "desktop/support/scripted_pass.hpp"

namespace pass_test_unit {

namespace fs = std::filesystem;
namespace cbor = kovra_ridez_core::cbor;
using namespace ridez_desktop::syncfolder;
using ridez_desktop::testing::PassStep;
using ridez_desktop::testing::ScriptedPasses;

namespace {

// The engine's world reduced to what the seam passes along.
struct World {
    struct Engine {};
    struct Pair {};
    struct Scan {};
    struct Item {};
    using Records = std::map<kovra_ridez_core::Id, int>;
    struct Snapshot {
        int items = 0;
    };
    struct Changes {};
    struct Entry {};
    using Error = std::string;
};

kovra_ridez_core::Bytes bytes(std::initializer_list<std::uint8_t> b) {
    return kovra_ridez_core::Bytes(b);
}

}  // namespace

TEST(SyncPass, ConflictGoesToThePageWithItsSixKeysInOrder) {
    // The whole text is compared, so key order counts: a container that sorts its keys would put
    // hereMs before hereSize. The negative hereMs shows that times before 1970 stay signed.
    const Conflict c{"c1", "a/b.txt", 10, -5, 20, 1'700'000'000'000};
    EXPECT_EQ(c.to_json().dump(), R"({"id":"c1","path":"a/b.txt","hereSize":10,"hereMs":-5,)"
                                  R"("ridezSize":20,"ridezMs":1700000000000})");
}

TEST(SyncPass, AnswersAreTheirThreeTexts) {
    for (Answer a : {Answer::Here, Answer::Ridez, Answer::Both})
        EXPECT_EQ(read_answer(answer_text(a)), a);
    EXPECT_EQ(answer_text(Answer::Ridez), "ridez");
    // Reading is exact: a capital letter, a trailing blank or an empty text gives no answer
    // instead of a near match.
    for (const char* other : {"", "Here", "both ", "local", "delete"})
        EXPECT_EQ(read_answer(other), std::nullopt) << other;
}

TEST(SyncPass, ProviderIsWrittenAsItsTextAndReadStrictly) {
    // The first byte is the CBOR head of a text string, 0x60 plus the length: 0x66 for the six
    // letters here, 0x68 for the eight of "onedrive".
    EXPECT_EQ(cbor::encode(provider_cbor(Provider::Icloud)),
              bytes({0x66, 'i', 'c', 'l', 'o', 'u', 'd'}));
    EXPECT_EQ(cbor::encode(provider_cbor(Provider::Onedrive)),
              bytes({0x68, 'o', 'n', 'e', 'd', 'r', 'i', 'v', 'e'}));

    struct Row {
        const char* name;
        cbor::Value value;
        std::optional<Provider> read;
    };
    // The same six letters as a CBOR byte string: right content, wrong type, so the read must
    // refuse it.
    const kovra_ridez_core::Bytes raw = bytes({'i', 'c', 'l', 'o', 'u', 'd'});
    const Row rows[] = {
        {"icloud", cbor::Value::text("icloud"), Provider::Icloud},
        {"onedrive", cbor::Value::text("onedrive"), Provider::Onedrive},
        {"other case", cbor::Value::text("iCloud"), std::nullopt},
        {"trailing blank", cbor::Value::text("icloud "), std::nullopt},
        {"another provider", cbor::Value::text("dropbox"), std::nullopt},
        {"empty text", cbor::Value::text(""), std::nullopt},
        {"byte string", cbor::Value::bytes(raw), std::nullopt},
        {"null", cbor::Value::null(), std::nullopt},
        {"number", cbor::Value::uint(0), std::nullopt},
    };
    for (const Row& row : rows) EXPECT_EQ(read_provider(row.value), row.read) << row.name;
}

TEST(SyncPass, SafeRootIsARealFolderNamedKovraRidezWithoutProvider) {
    // The process id keeps test runs at the same time out of each other's folders; what an earlier
    // run with the same id left is removed first.
    const fs::path dir = fs::temp_directory_path() / ("pass-test-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "real" / "kovra Ridez");
    // Each variant gets its own parent, because on a case-insensitive volume "kovra ridez" and
    // "kovra Ridez" side by side would be one folder.
    fs::create_directories(dir / "case" / "kovra ridez");
    fs::create_directories(dir / "link");
    // The link points at the folder that passes, so only being a link can make this row fail.
    fs::create_directory_symlink(dir / "real" / "kovra Ridez", dir / "link" / "kovra Ridez");
    fs::create_directories(dir / "file");
    std::ofstream(dir / "file" / "kovra Ridez") << "x";

    struct Row {
        const char* name;
        fs::path local;
        std::optional<Provider> cloud;
        bool safe;
    };
    // The provider row uses the good path again, so the provider alone decides it. With a trailing
    // slash the last component of an fs::path is empty, yet the folder must still be recognised.
    const Row rows[] = {
        {"real folder", dir / "real" / "kovra Ridez", std::nullopt, true},
        {"trailing slash", dir / "real" / "kovra Ridez/", std::nullopt, true},
        {"with a provider", dir / "real" / "kovra Ridez", Provider::Icloud, false},
        {"a link to it", dir / "link" / "kovra Ridez", std::nullopt, false},
        {"other case", dir / "case" / "kovra ridez", std::nullopt, false},
        {"a file", dir / "file" / "kovra Ridez", std::nullopt, false},
        {"missing", dir / "gone" / "kovra Ridez", std::nullopt, false},
        {"another name", dir / "real", std::nullopt, false},
    };
    for (const Row& row : rows)
        EXPECT_EQ(release::safe_root(row.local, row.cloud), row.safe) << row.name;
    fs::remove_all(dir);
}

TEST(SyncPass, ScriptedPassesServeTheirStepsInOrderAndRecordWhatTheyWereGiven) {
    ScriptedPasses<World> passes;
    // Each step pairs an outcome with an optional effect on the pass input; the second has none,
    // which shows what a pass resets by itself.
    passes.script({
        PassStep<World>{Done{true},
                        [](PassInput<World>& in) {
                            in.run.waiting = 2;
                            in.run.conflicts.push_back(Conflict{"c1", "a", 1, 2, 3, 4});
                            in.issues["a"] = "problem";
                        }},
        PassStep<World>{std::unexpected(std::string("failed")), {}},
        PassStep<World>{Done{true}, [](PassInput<World>& in) { in.run.resume = "b/c"; }},
    });

    auto engine = std::make_shared<World::Engine>();
    ridez_desktop::syncfolder::Run<World::Entry> run;
    // A stale count: the first pass ends at 2, not 11, because counting starts again from zero.
    run.waiting = 9;
    run.resume = "a/b";
    Issues issues;
    // Every input refers to the same run and issues, so what one pass writes the next one sees.
    // The cloud count differs per call and marks which input was recorded.
    const auto input = [&](std::uint64_t cloud) {
        return PassInput<World>{
            engine, run, {}, true, {}, {}, {}, {}, issues, {Migration{"p.app", "p.app"}}, cloud};
    };

    EXPECT_EQ(passes.make(input(1))->run({}), Done{true});
    EXPECT_EQ(run.waiting, 2u);  // counted afresh by the pass
    EXPECT_EQ(run.conflicts.size(), 1u);
    EXPECT_EQ(issues.at("a"), "problem");
    EXPECT_EQ(passes.make(input(2))->run({}), (Outcome<World>(std::unexpected("failed"))));
    // No effect ran here, so the 2 of the first pass was cleared even though this pass failed.
    EXPECT_EQ(run.waiting, 0u);
    // The release pass takes the resume point and may leave a new one.
    EXPECT_EQ(passes.make(input(3))->upload_and_release({}), Done{true});
    EXPECT_EQ(run.resume, "b/c");
    // Past the script every pass is settled.
    EXPECT_EQ(passes.make(input(4))->upload_and_release({}), Done{false});
    EXPECT_EQ(run.resume, std::nullopt);

    const auto given = passes.given();
    ASSERT_EQ(given.size(), 4u);
    EXPECT_FALSE(given[0].release);
    EXPECT_TRUE(given[2].release);
    // The resume point is recorded as the pass found it. It is still "a/b" for the third pass,
    // since a plain run leaves it alone; the fourth finds the "b/c" that the third left.
    EXPECT_EQ(given[0].resume, "a/b");
    EXPECT_EQ(given[2].resume, "a/b");
    EXPECT_EQ(given[3].resume, "b/c");
    EXPECT_EQ(given[1].cloud_count, 2u);
    EXPECT_TRUE(given[1].case_insensitive);
    EXPECT_EQ(given[3].migrations, (std::vector<Migration>{{"p.app", "p.app"}}));
}

TEST(SyncPass, ScriptedHelpersAnswerWhatTheTestSet) {
    ScriptedPasses<World> passes;
    World::Engine engine;
    const World::Pair pair;
    const World::Scan scan;

    // Answers are used up one per call: true, then the error, then false once the list is empty.
    // The counter includes that third call.
    passes.staged = {true, std::unexpected(std::string("cannot put back"))};
    EXPECT_EQ(passes.recover_staged(engine, pair, scan), true);
    EXPECT_EQ(passes.recover_staged(engine, pair, scan),
              (std::expected<bool, std::string>(std::unexpected("cannot put back"))));
    EXPECT_EQ(passes.recover_staged(engine, pair, scan), false);
    EXPECT_EQ(passes.staged_recoveries(), 3u);

    passes.before_detach = std::unexpected(std::string("stuck"));
    // An expected holding an error converts to false, which is all this checks. These calls have a
    // counter of their own, apart from the three staged recoveries.
    EXPECT_FALSE(passes.recover_before_detach(engine, pair, {}));
    EXPECT_EQ(passes.detach_recoveries(), 1u);

    passes.root_safe = false;
    EXPECT_FALSE(passes.safe_root(pair));
}

}  // namespace pass_test_unit
