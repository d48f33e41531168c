// The page's "folder" command on a folder of 10,000 items, through the
// dispatcher with the answer's text as the bridge gets it, against the
// session's own view of the same folder. Prints the ratio of the two.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <future>
#include <string>

#include "account.hpp"
#include "main/dispatch.hpp"
#include "shell/app.hpp"
#include "shell/phase.hpp"
#include "shell/shell.hpp"

using namespace ridez_desktop;
namespace core = kovra_ridez_core;
namespace main_ = kovra_ridez::main;

namespace {

// world() enrols an account once, makes a folder, fills it with 10,000 subfolders by direct API
// requests, syncs the session and puts a Shell in the Ready phase behind the page. folder_command
// then sends the command through the table and waits for the size of the enveloped answer, while
// folder_view asks the session directly. Both skip with World::error if the setup failed, and both
// check that the result is large enough to be the whole folder.
constexpr int item_count = 10'000;

// Stands in for the window: emitted events are discarded and reported as taken.
class QuietPage final : public kovra_ridez::shell::AppHandle {
  public:
    bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }
};

struct World : bench::Account {
    core::Id folder{};
    std::shared_ptr<QuietPage> page = std::make_shared<QuietPage>();
    main_::Commands table = main_::command_table();
};

World& world() {
    static World* w = [] {
        auto* w = new World;
        if (!w->enrol()) return w;
        auto& s = *w->session;
        const auto made = s.create_folder(w->root, "big");
        if (!made) {
            w->error = "folder";
            return w;
        }
        w->folder = *made;
        // The parent's key is fetched once and used for all the items made in it.
        const auto key = s.node_key(w->folder).value();
        for (int i = 0; i < item_count; ++i) {
            // Name and time both follow i, so no two items are alike: item 0 gets
            // 1'700'000'000'000 and item 9999 gets 1'700'000'009'999.
            auto change = core::changes::Pending::create_folder(key, "item " + std::to_string(i),
                                                                1'700'000'000'000 + i);
            if (!change) {
                w->error = "change";
                return w;
            }
            const auto request = change->request();
            auto reply = s.api().exchange(request.method, request.path,
                                          integration::bytes_of(request.body), 3);
            // Only 201 Created counts; one refused item would leave the folder short of the count
            // that folder_view checks.
            if (!reply || reply->status != 201) {
                w->error = "create";
                return w;
            }
        }
        // The items were sent through the API and not through the session's own create_folder, so
        // the session has to sync before its view can list them.
        if (!s.sync()) {
            w->error = "sync";
            return w;
        }
        auto shell = std::make_shared<kovra_ridez::shell::Shell>(s.connection().env_ptr());
        {
            std::lock_guard g(shell->phase_m);
            shell->change_phase(kovra_ridez::shell::phase::Ready{s.connection_ptr(), w->session});
        }
        w->page->manage(shell);
        return w;
    }();
    return *w;
}

void folder_command(benchmark::State& state) {
    auto& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    // Encoded before the loop, so the timed part does not include it.
    const std::string id = b64::encode(w.folder);
    for (auto _ : state) {
        main_::Call call;
        call.name = "folder";
        call.args = main_::Json::object();
        call.args["id"] = id;
        call.app = w.page;
        std::promise<std::size_t> answered;
        w.table.dispatch(std::move(call),
                         [&](main_::Answer a) { answered.set_value(main_::envelope(std::move(a)).size()); });
        // Waits for the callback, whether it runs during dispatch or later, so the time covers the
        // whole answer.
        const auto size = answered.get_future().get();
        if (size < item_count * 10) return state.SkipWithError("short answer");
        benchmark::DoNotOptimize(size);
    }
}
BENCHMARK(folder_command)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

void folder_view(benchmark::State& state) {
    auto& w = world();
    if (!w.error.empty()) return state.SkipWithError(w.error.c_str());
    for (auto _ : state) {
        auto view = w.session->folder_view(w.folder);
        // The exact count guards the baseline: a partial view would be quicker and make the
        // command look slower than it is.
        if (!view || view->entries.size() != item_count) return state.SkipWithError("view");
        benchmark::DoNotOptimize(view);
    }
}
BENCHMARK(folder_view)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(5);

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(RatioReporter::Time::Real);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    if (auto r = reporter.ratio("folder_command", "folder_view"))
        std::printf("folder_command_vs_view_ratio %.3f (goal <= 2)\n", *r);
    // Comes after the benchmarks because they use the session. If none of them ran, this call to
    // world() does the setup first.
    world().close();
    return 0;
}
