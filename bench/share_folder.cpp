// The page's "share_folder" command on a shared folder of 10,000 items, as
// the member sees it, through the dispatcher with the answer's text as the
// bridge gets it, against the sharing service's own view of the same
// folder. Prints the ratio of the two.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <future>
#include <string>

#include "integration/share_fixture.hpp"
#include "main/dispatch.hpp"
#include "ratio.hpp"
#include "share/view.hpp"
#include "shell/app.hpp"
#include "shell/phase.hpp"
#include "shell/shell.hpp"

using namespace ridez_desktop;
namespace core = kovra_ridez_core;
namespace main_ = kovra_ridez::main;

namespace {

// Sets the size of the folder and also what both benchmarks accept as a full answer.
constexpr int item_count = 10'000;

// Stands in for the page: events are dropped and reported as delivered.
class QuietPage final : public kovra_ridez::shell::AppHandle {
  public:
    bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }
};

// What both benchmarks share: the accounts, the share as bob sees it, and the page and command
// table that the dispatched call needs.
struct World {
    integration::ShareWorld* shared = nullptr;
    core::Id share{};
    std::shared_ptr<share::MemberTree> tree;
    std::shared_ptr<QuietPage> page = std::make_shared<QuietPage>();
    main_::Commands table = main_::command_table();
    // Names the setup step that failed; empty when the world is ready. The benchmarks look at it
    // before they touch `shared` or `tree`, which may still be null after a failure.
    std::string error;
};

// Runs the whole setup once, on the first call, outside the timed loops: alice makes and shares
// the folder, bob accepts it and syncs his tree, then a shell is set up for bob. A step that fails
// its check stores its name in `error` and returns at once, leaving the later fields unset. The
// world lives until the process ends.
World& world() {
    static World* w = [] {
        auto* w = new World;
        w->shared = integration::share_world();
        if (!w->shared) {
            w->error = "accounts";
            return w;
        }
        auto& alice = *w->shared->alice.session;
        auto& bob = *w->shared->bob.session;
        const auto big = alice.create_folder(w->shared->alice.root, "big");
        if (!big) {
            w->error = "folder";
            return w;
        }
        const auto key = alice.node_key(*big).value();
        for (int i = 0; i < item_count; ++i) {
            // The last argument grows by one per item, so no two items get the same value.
            auto change = core::changes::Pending::create_folder(key, "item " + std::to_string(i),
                                                                1'700'000'000'000 + i);
            if (!change) {
                w->error = "change";
                return w;
            }
            const auto request = change->request();
            // Each item is a request of its own, and only status 201 (Created) lets the setup go
            // on. One refused item would leave the folder short of the count that the view is
            // checked against.
            auto reply = alice.api().exchange(request.method, request.path,
                                              integration::bytes_of(request.body), 3);
            if (!reply || reply->status != 201) {
                w->error = "create";
                return w;
            }
        }
        if (!alice.sync()) {
            w->error = "sync";
            return w;
        }
        auto book = share::book_access(alice);
        // The time comes from the world's own clock, the same one that bob's tree is given below.
        const auto now = w->shared->clock->now_ms();
        if (!share::find(book, alice.shares().found_people(), "bob", now)) {
            w->error = "find";
            return w;
        }
        const auto made = share::share_with(alice, *big, bob.context().id, share::Role::Viewer);
        if (!made) {
            w->error = "share";
            return w;
        }
        w->share = *made;
        // The order matters and || keeps it: bob refreshes his shares, checks the invite, then
        // accepts. The first failure stops the ones after it.
        if (!share::refresh(bob.api(), bob.shares()) || !share::check_invite(bob, w->share) ||
            !share::set_view(bob.api(), bob.shares(), w->share, "accepted")) {
            w->error = "accept";
            return w;
        }
        const auto kept = bob.shares().share(w->share).value();
        if (!share::write_card(bob, w->share, kept.root_key.value(), kept.key_version)) {
            w->error = "card";
            return w;
        }
        // `tree` is a result around a pointer, hence the two stars to reach the tree itself. It
        // goes into the world only after its sync has succeeded.
        auto tree = bob.shares().tree(*w->shared->clock, w->share);
        if (!tree || !share::sync(**tree, share::tree_link(**tree, bob))) {
            w->error = "tree";
            return w;
        }
        w->tree = *tree;
        auto shell = std::make_shared<kovra_ridez::shell::Shell>(bob.connection().env_ptr());
        {
            // The phase changes under its mutex, and the block ends the lock before the shell is
            // handed to the page. Ready carries bob's connection and session, so the command runs
            // as the member.
            std::lock_guard g(shell->phase_m);
            shell->change_phase(
                kovra_ridez::shell::phase::Ready{bob.connection_ptr(), w->shared->bob.session});
        }
        w->page->manage(shell);
        return w;
    }();
    return *w;
}

// Times the full round trip: building the call, dispatching it, waiting for the answer and turning
// that into text.
void share_folder_command(benchmark::State& state) {
    auto& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    const std::string id = b64::encode(w.share);
    for (auto _ : state) {
        main_::Call call;
        call.name = "share_folder";
        call.args = main_::Json::object();
        call.args["share"] = id;
        call.app = w.page;
        // A promise can be fulfilled only once, so each call gets its own. The callback holds it
        // by reference, which is why the iteration must wait for the answer before it ends.
        std::promise<std::size_t> answered;
        w.table.dispatch(std::move(call), [&](main_::Answer a) {
            // The text is built in full here, so its cost is in the measured time; only its length
            // is passed on.
            answered.set_value(main_::envelope(std::move(a)).size());
        });
        const auto size = answered.get_future().get();
        // 10,000 * 10 = 100,000 bytes is a low bar for a full listing. It keeps a short answer,
        // such as an error, from counting as a fast run.
        if (size < item_count * 10) return state.SkipWithError("short answer");
        benchmark::DoNotOptimize(size);
    }
}
// Wall time, since the loop blocks on a future: work done on another thread would not show in this
// thread's CPU time.
BENCHMARK(share_folder_command)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

// The floor: the same share and the same member, but the view is called directly, with no
// dispatcher and no text. The book and the viewer are made anew in each pass, so they are part of
// the time.
void share_folder_view(benchmark::State& state) {
    auto& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    auto& bob = *w.shared->bob.session;
    for (auto _ : state) {
        share::BookAccess book = share::book_access(bob);
        share::Viewer viewer{book, bob.context().username, {}};
        viewer.device_key = bob.connection().device().signing.public_key();
        auto view = share::folder(*w.tree, viewer, std::nullopt);
        if (!view || view->entries.size() != item_count) return state.SkipWithError("view");
        benchmark::DoNotOptimize(view);
    }
}
BENCHMARK(share_folder_view)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

// Setup errors surface as skipped benchmarks; those leave no median, so the ratio line is then not
// printed. The reporter is set to wall time to agree with UseRealTime above.
int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(RatioReporter::Time::Real);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (auto r = reporter.ratio("share_folder_command", "share_folder_view"))
        std::printf("share_folder_vs_view_ratio %.3f (goal <= 2)\n", *r);
    return 0;
}
