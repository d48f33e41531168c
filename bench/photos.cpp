// The photo screens' records over an index written straight: 50,000 photos
// in the Photos root and 200 albums, the first holding 5,000 of them.
// `photos::own` and `albums::list`, and `albums::members` of the large album,
// each against a bare copy of the Photos root's children under the index
// lock. Prints photo_views_vs_children_ratio (the larger of own's and list's,
// goal <= 3) and album_members_vs_children_ratio (goal <= 3).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>

#include "desktop/support/tree_world.hpp"
#include "index/index.hpp"
#include "memory_session.hpp"
#include "photos/albums.hpp"
#include "photos/mod.hpp"
#include "ratio.hpp"
#include "roots.hpp"
#include "session/session.hpp"

namespace fs = std::filesystem;
using namespace kovra_ridez_core;
namespace rd = ridez_desktop;
using rd::index::Index;
using rd::index::NodeRow;
using rd::testing::TreeWorld;

namespace {

constexpr std::uint32_t photo_count = 50'000;
// Together with `first_album` this gives the albums the numbers 10 to 209. More than 990 albums
// would run into the photos, which start at 1,000.
constexpr std::uint32_t album_count = 200;
// Must stay below `photo_count`, or the other albums get no photos of their own.
constexpr std::uint32_t large_album = 5'000;

constexpr std::uint32_t drive = 1, photos_root = 2, albums_root = 3;
constexpr std::uint32_t first_album = 10, first_photo = 1'000;

// Makes a row from its number alone: the node id, the two version ids and the creation time all
// follow from `n`, so different numbers give different rows. The caller supplies the metadata,
// which is moved in.
NodeRow row(std::uint32_t n, std::optional<std::uint32_t> parent, bool folder,
            meta::Metadata m) {
    NodeRow r;
    r.id = TreeWorld::id(n);
    if (parent) r.parent = TreeWorld::id(*parent);
    r.folder = folder;
    // Only the low byte of `n` is used, so these 72 bytes are filler and repeat every 256 rows.
    r.wrapped_key = Bytes(72, static_cast<std::uint8_t>(n));
    r.meta_version = TreeWorld::id(n + 0x10000000);
    r.metadata = std::move(m);
    // A folder has no content, hence no current version.
    if (!folder) r.current_version = TreeWorld::id(n + 0x20000000);
    r.change = n;
    r.changed_by.fill(0xCB);
    r.created_ms = 1'600'000'000'000 + n;
    return r;
}

// One index for all four benchmarks, which only read from it, so their order does not change what
// they measure.
struct Fixture {
    fs::path data = fs::temp_directory_path() / ("bench-photos-" + std::to_string(::getpid()));
    std::shared_ptr<rd::session::RidezSession> session;
    Id album{};
    Id photos{};

    Fixture() {
        fs::create_directories(data);
        const TreeWorld world;
        auto index = Index::memory(world.account, world.account_key);
        index.put(row(drive, std::nullopt, true, roots::Root(roots::Root::Ridez).metadata(1)));
        index.put(row(photos_root, std::nullopt, true, roots::Root(roots::Root::Photos).metadata(1)));
        index.put(row(albums_root, std::nullopt, true, roots::Root(roots::Root::Albums).metadata(1)));
        for (std::uint32_t a = 0; a < album_count; ++a) {
            auto m = TreeWorld::metadata(first_album + a, true);
            // Replaces the name made by `TreeWorld::metadata`, so that album 0 is "Album 0", and
            // gives each album its own modification time.
            m.name = "Album " + std::to_string(a);
            m.modified_ms = 1'700'000'000'000 + a;
            index.put(row(first_album + a, albums_root, true, std::move(m)));
        }
        for (std::uint32_t i = 0; i < photo_count; ++i) {
            const std::uint32_t n = first_photo + i;
            auto m = TreeWorld::metadata(n, false);
            m.captured_ms = 1'650'000'000'000 + static_cast<std::int64_t>(i) * 1'000;
            // The first 5,000 in the large album, the others spread over the rest.
            m.albums = {TreeWorld::id(first_album + (i < large_album ? 0 : 1 + i % (album_count - 1)))};
            // Every tenth photo gets a second album, one of the seven after the large one, so the
            // large album still holds exactly 5,000. Photo i = 5,000 goes into album number 10 + 1
            // + 5,000 % 199 = 36, and here also into 10 + 1 + 5,000 % 7 = 13.
            if (i % 10 == 0) m.albums.push_back(TreeWorld::id(first_album + 1 + i % 7));
            // Sorted first, because `unique` drops only equal neighbours. Both picks can be the
            // same album: i = 6,970 leaves 5 both by 199 and by 7, so album 16 comes up twice and
            // is kept once.
            std::sort(m.albums.begin(), m.albums.end());
            m.albums.erase(std::unique(m.albums.begin(), m.albums.end()), m.albums.end());
            index.put(row(n, photos_root, false, std::move(m)));
        }
        // The first album is the large one, the one `Members` asks for.
        album = TreeWorld::id(first_album);
        photos = TreeWorld::id(photos_root);

        // The session takes the index over, so this comes after the last `put`.
        session = bench::memory_session(data, world, std::move(index));
    }
    ~Fixture() { fs::remove_all(data); }
};

// The 50,000 rows are put once, on the first call. Every benchmark calls this before its loop, so
// the building is not timed.
Fixture& fixture() {
    static Fixture f;
    return f;
}

// The baseline of all three ratios. It reads every photo's row and does nothing more with them, so
// the ratios show what the views add to that.
void Children(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto nodes = f.session->with_index([&](const Index& index) { return index.children(f.photos); });
        // Checks that the lookup succeeded and that the baseline covers the whole library; a
        // shorter list would make every ratio look worse.
        if (!nodes || nodes->size() != photo_count) state.SkipWithError("children");
        benchmark::DoNotOptimize(nodes);
    }
}

void Own(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto own = rd::photos::own(*f.session);
        // The large album's photos are in no hidden album: all are listed.
        if (!own || own->size() != photo_count) state.SkipWithError("own");
        benchmark::DoNotOptimize(own);
    }
}

void AlbumList(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto list = rd::photos::albums::list(*f.session);
        // All 200 albums must be listed, the large one as well as those of about 226 photos each.
        if (!list || list->size() != album_count) state.SkipWithError("list");
        benchmark::DoNotOptimize(list);
    }
}

// Asks for 5,000 photos, yet is measured against reading all 50,000, so the ratio is not a cost
// per member.
void Members(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        auto members = rd::photos::albums::members(*f.session, f.album);
        // The photos are the second part of the result. The count is exact because the extra
        // albums given to every tenth photo are never the large one.
        if (!members || members->second.size() != large_album) state.SkipWithError("members");
        benchmark::DoNotOptimize(members);
    }
}

// Registered without real time, so CPU time is what the library reports by default. The function
// names are the keys by which `main` asks for the ratios.
BENCHMARK(Children)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(Own)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(AlbumList)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(Members)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Each view is divided by the same `Children` run.
    auto own = reporter.ratio("Own", "Children"), list = reporter.ratio("AlbumList", "Children");
    auto members = reporter.ratio("Members", "Children");
    // The larger ratio stands for both, so one slow view cannot hide behind a fast one: 2.40 and
    // 1.10 print 2.40. If either is absent the line is left out, while the album line below
    // depends only on its own ratio.
    if (own && list)
        std::printf("photo_views_vs_children_ratio (goal <= 3) = %.2f (own %.2f, list %.2f)\n",
                    std::max(*own, *list), *own, *list);
    if (members)
        std::printf("album_members_vs_children_ratio (goal <= 3) = %.2f\n", *members);
    benchmark::Shutdown();
    return 0;
}
