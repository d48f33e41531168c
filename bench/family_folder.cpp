// The page's "family_folder" command on the owner's family album of 10,000
// files whose authors are recorded, through the dispatcher with the answer's
// text as the bridge gets it, against the space's own listing of the same
// folder. Prints the ratio of the two.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <fstream>
#include <future>
#include <string>

#include "account.hpp"
#include "family/families.hpp"
#include "family/owner.hpp"
#include "family/owning.hpp"
#include "main/dispatch.hpp"
#include "ratio.hpp"
#include "shell/app.hpp"
#include "shell/phase.hpp"
#include "shell/shell.hpp"
#include "spaces/folder.hpp"
#include "spaces/open.hpp"
#include "upload/engine.hpp"

using namespace ridez_desktop;
namespace core = kovra_ridez_core;
namespace main_ = kovra_ridez::main;

namespace {

// Both benchmarks run on one World that world() builds on first use: an enrolled account with the
// family set up, the album filled by real uploads, and a Shell in the Ready phase behind the page.
// Setup failures are left as text in World::error, and both benchmarks skip with that text before
// they touch the session. family_folder times a call from dispatch to the size of the enveloped
// answer, space_folder times the listing alone, and main prints their ratio and closes the world.
constexpr int file_count = 10'000;

// Drops whatever is emitted and answers true, so the commands have an app to run against without a
// window.
class QuietPage final : public kovra_ridez::shell::AppHandle {
  public:
    bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }
};

struct World : bench::Account {
    std::shared_ptr<QuietPage> page = std::make_shared<QuietPage>();
    main_::Commands table = main_::command_table();
};

// The static pointer makes the setup run once, and the World is never deleted, so main has to call
// close() on it.
World& world() {
    static World* w = [] {
        auto* w = new World;
        if (!w->enrol()) return w;
        auto& s = *w->session;
        auto access = family::owner_access(s);
        if (!family::setup(access)) {
            w->error = "setup";
            return w;
        }
        const auto album = s.families().checked().space(true);
        if (!album) {
            w->error = "album";
            return w;
        }
        const auto file = w->dir.path / "tiny.txt";
        // The temporary stream closes at the end of this statement, so the byte is in the file
        // before the first copy is made.
        std::ofstream(file, std::ios::binary) << "x";
        for (int i = 0; i < file_count; ++i) {
            upload::Options options;
            // Every upload needs a name of its own, photo 0.txt to photo 9999.txt; the copy is
            // removed after its upload, so only one lies in the directory at a time.
            const auto named = w->dir.path / ("photo " + std::to_string(i) + ".txt");
            std::filesystem::copy_file(file, named);
            if (!upload::upload_new(w->session, named, album->root, nullptr, options)) {
                w->error = "upload";
                return w;
            }
            std::filesystem::remove(named);
        }
        // The refresh relists the spaces and notes every author.
        if (!s.sync() || !family::refresh(s)) {
            w->error = "refresh";
            return w;
        }
        auto shell = std::make_shared<kovra_ridez::shell::Shell>(s.connection().env_ptr());
        {
            // The phase is changed with phase_m held, and the block releases it before the page is
            // given the shell.
            std::lock_guard g(shell->phase_m);
            shell->change_phase(kovra_ridez::shell::phase::Ready{s.connection_ptr(), w->session});
        }
        w->page->manage(shell);
        return w;
    }();
    return *w;
}

void family_folder(benchmark::State& state) {
    auto& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    for (auto _ : state) {
        main_::Call call;
        call.name = "family_folder";
        call.args = main_::Json::object();
        call.args["space"] = "album";
        call.app = w.page;
        std::promise<std::size_t> answered;
        // The envelope is built inside the callback so that making the text is part of the
        // measured time; get() below waits until the size is set, keeping the captured promise
        // alive.
        w.table.dispatch(std::move(call), [&](main_::Answer a) {
            answered.set_value(main_::envelope(std::move(a)).size());
        });
        const auto size = answered.get_future().get();
        // Ten bytes a file is a low floor: an answer under 100,000 bytes cannot hold the 10,000
        // entries, so an error answer is not timed as a listing.
        if (size < file_count * 10) return state.SkipWithError("short answer");
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(family_folder)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void space_folder(benchmark::State& state) {
    auto& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    // Looked up once, outside the timed loop, while the command is given the space's name on every
    // call.
    auto album = family::space::named(*w.session, "album");
    if (!album) return state.SkipWithError("space");
    for (auto _ : state) {
        auto listed = family::space::folder(*w.session, "album", *album, std::nullopt);
        if (!listed || listed->view.entries.size() != file_count)
            return state.SkipWithError("listing");
        benchmark::DoNotOptimize(listed);
    }
}
BENCHMARK(space_folder)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(RatioReporter::Time::Real);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (auto r = reporter.ratio("family_folder", "space_folder"))
        std::printf("family_folder_vs_view_ratio %.3f (goal <= 2)\n", *r);
    world().close();
    return 0;
}
