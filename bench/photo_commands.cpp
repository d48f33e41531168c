// The photos screen's commands through the dispatcher, the answer's text as
// the bridge gets it, over an index written straight: "photos_library" of
// 20,000 photos against `photos::own` of the same library, and
// "photo_placeholders" of 500 photos against 500 calls of
// `placeholder::data_url` on their hashes. Prints
// photos_library_vs_own_ratio (goal <= 2) and
// placeholders_vs_data_url_ratio (goal <= 1.2).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "b64/b64.hpp"
#include "desktop/support/tree_world.hpp"
#include "index/index.hpp"
#include "page.hpp"
#include "main/dispatch.hpp"
#include "photos/mod.hpp"
#include "photos/placeholder.hpp"
#include "ratio.hpp"
#include "roots.hpp"
#include "session/session.hpp"
#include "thumbhash.hpp"

namespace fs = std::filesystem;
using namespace kovra_ridez_core;
namespace rd = ridez_desktop;
namespace main_ = kovra_ridez::main;
using rd::index::Index;
using rd::index::NodeRow;
using rd::testing::TreeWorld;

namespace {

// The photos take the numbers 1,000 to 20,999, clear of the two roots at 1 and 2. Every id in the
// index comes from such a number, so the ranges must not meet.
constexpr std::uint32_t photo_count = 20'000;
constexpr std::size_t placeholder_count = 500;
constexpr std::uint32_t drive = 1, photos_root = 2, first_photo = 1'000;

// A thumbhash of a small picture whose colours follow `n`, so the hashes differ.
Bytes hash_of(std::uint32_t n) {
    // ThumbHash encodes pictures of at most 100 by 100 pixels; this one is 3,072 bytes of RGBA.
    constexpr std::uint32_t w = 32, h = 24;
    Bytes rgba(w * h * 4);
    for (std::uint32_t y = 0; y < h; ++y)
        for (std::uint32_t x = 0; x < w; ++x) {
            // Pixels lie row by row, four bytes each: x = 1, y = 2 starts at byte (2 * 32 + 1) * 4
            // = 260.
            auto* p = &rgba[(y * w + x) * 4];
            // The cast keeps the low eight bits of each sum: n = 100 at x = 0 gives 700, stored as
            // 188.
            p[0] = static_cast<std::uint8_t>(n * 7 + x * 5);
            p[1] = static_cast<std::uint8_t>(n * 3 + y * 9);
            p[2] = static_cast<std::uint8_t>(n + x * y);
            p[3] = 255;
        }
    return thumbhash::encode(w, h, rgba).value();
}

// Builds an index row straight from the number `n`, with no upload behind it. The large offsets
// keep the numbers for the metadata and content versions apart from those of the nodes, which stay
// below 21,000.
NodeRow row(std::uint32_t n, std::optional<std::uint32_t> parent, bool folder, meta::Metadata m) {
    NodeRow r;
    r.id = TreeWorld::id(n);
    if (parent) r.parent = TreeWorld::id(*parent);
    r.folder = folder;
    // Filler of a fixed length, not a key wrapped by anything: n = 1,000 gives 72 bytes of 232.
    r.wrapped_key = Bytes(72, static_cast<std::uint8_t>(n));
    r.meta_version = TreeWorld::id(n + 0x10000000);
    r.metadata = std::move(m);
    // Only files have content, so a folder's row goes without a current version.
    if (!folder) r.current_version = TreeWorld::id(n + 0x20000000);
    r.change = n;
    r.changed_by.fill(0xCB);
    r.created_ms = 1'600'000'000'000 + n;
    return r;
}

struct Fixture {
    fs::path data = fs::temp_directory_path() / ("bench-photo-cmds-" + std::to_string(::getpid()));
    std::optional<bench::PageSession> page;
    // `hashes` and `items` are filled together, so entry k of both belongs to the same photo and
    // the two placeholder benchmarks work on the same 500.
    std::vector<Bytes> hashes;  // of the first 500 photos, in order
    main_::Json items = main_::Json::array();

    Fixture() {
        fs::create_directories(data);
        const TreeWorld world;
        auto index = Index::memory(world.account, world.account_key);
        index.put(row(drive, std::nullopt, true, roots::Root(roots::Root::Ridez).metadata(1)));
        index.put(row(photos_root, std::nullopt, true, roots::Root(roots::Root::Photos).metadata(1)));
        for (std::uint32_t i = 0; i < photo_count; ++i) {
            const std::uint32_t n = first_photo + i;
            auto m = TreeWorld::metadata(n, false);
            // Each photo is taken one second after the one before, so no two share a capture time.
            m.captured_ms = 1'650'000'000'000 + static_cast<std::int64_t>(i) * 1'000;
            m.thumbhash = hash_of(i);
            // The hash has to be copied here, before `m` is moved into its row below.
            if (i < placeholder_count) {
                hashes.push_back(*m.thumbhash);
                items.push_back(main_::Json{{"id", rd::b64::encode(TreeWorld::id(n))}});
            }
            index.put(row(n, photos_root, false, std::move(m)));
        }

        // The page session takes the index over, so every row must be in it by now.
        page.emplace(data, world, std::move(index));
        // Hands the shell to the page. It has to come before the first `dispatch`, which passes
        // this page along with the call.
        page->show();
    }
    ~Fixture() { fs::remove_all(data); }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

// Times the command up to its finished envelope, since `dispatch` waits for the answer and turns
// it into text.
void photos_library(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        const auto text = f.page->dispatch("photos_library", main_::Json::object());
        // At least 100 bytes a photo, 2,000,000 in all. A short error envelope is thereby told
        // from a real library and stops the run.
        if (text.size() < photo_count * 100) return state.SkipWithError("short answer");
        benchmark::DoNotOptimize(text.data());
    }
}

// The baseline for `photos_library`: the same session and the same photos, without the dispatcher
// or the text of the answer.
void photos_own(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto own = rd::photos::own(*f.page->session);
        if (!own || own->size() != photo_count) return state.SkipWithError("own");
        benchmark::DoNotOptimize(own);
    }
}

void photo_placeholders(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        // The arguments are built anew in each iteration because `dispatch` takes them by value,
        // so copying the 500 items is part of the measured time.
        const auto text = f.page->dispatch("photo_placeholders", main_::Json{{"items", f.items}});
        if (text.size() < placeholder_count * 100) return state.SkipWithError("short answer");
        benchmark::DoNotOptimize(text.data());
    }
}

// The baseline for `photo_placeholders`: one direct call for each hash, with no ids to look up.
// One iteration covers all 500, as one command does.
void placeholder_data_url(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        for (const auto& hash : f.hashes) {
            auto url = rd::photos::placeholder::data_url(hash);
            if (!url) return state.SkipWithError("data_url");
            benchmark::DoNotOptimize(url);
        }
    }
}

// Real time, because `dispatch` waits on a future: the CPU time of the waiting thread would leave
// out work done on another. The reporter in `main` is set to real time to match.
BENCHMARK(photos_library)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7);
BENCHMARK(photos_own)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7);
BENCHMARK(photo_placeholders)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7);
BENCHMARK(placeholder_data_url)->Unit(benchmark::kMillisecond)->UseRealTime()->Repetitions(7);

}  // namespace

int main(int argc, char** argv) {
    // `Initialize` gets the arguments held by `args`, not those of `main`, so `args` must be made
    // first and stay in scope.
    InterleavedArgs args(argc, argv);
    benchmark::Initialize(args.argc(), args.argv());
    RatioReporter reporter(RatioReporter::Time::Real);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Each ratio is printed on its own, so a pair that gave no result, such as one left out by a
    // filter, does not hold back the other.
    if (auto r = reporter.ratio("photos_library", "photos_own"))
        std::printf("photos_library_vs_own_ratio %.3f (goal <= 2)\n", *r);
    if (auto r = reporter.ratio("photo_placeholders", "placeholder_data_url"))
        std::printf("placeholders_vs_data_url_ratio %.3f (goal <= 1.2)\n", *r);
    benchmark::Shutdown();
    return 0;
}
