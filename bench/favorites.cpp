// Marking one favourite beside 15,000 others: `Favorites::set`, which seals
// the local copy into the index's record and writes the index, against
// `Index::persist` of that same index alone. Both wait on the disk, so wall
// time is compared. Prints favorites_set_vs_persist_ratio (goal <= 1.2).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "api/ridez_api.hpp"
#include "favorites/favorites.hpp"
#include "index/index.hpp"
#include "lanes/clock.hpp"
#include "manifest.hpp"
#include "net/http.hpp"
#include "ratio.hpp"

namespace fs = std::filesystem;
using namespace kovra_ridez_core;
namespace rd = ridez_desktop;

namespace {

// One Fixture, made on first use, holds an index file in a temporary directory, a Favorites opened
// on that index, and an API object whose transport fails every send. Its constructor marks ids 1
// to 14,999 in a single set, leaving id 15,000 for Set_Favorite to turn on and off. Persist_Index
// writes the same index under the same mutex, so the two differ in the work of the set and by at
// most one favourite. main divides the two medians.
constexpr std::uint32_t favorite_count = 15'000;

// Repeats one byte through the whole key, so the keys are the same in every run and differ from
// each other by that byte.
Key key_of(std::uint8_t b) {
    Key k;
    for (std::size_t i = 0; i < 32; ++i) k[i] = b;
    return k;
}

// Writes n big-endian into the last four bytes, so different numbers give different ids: 15,000 is
// 0x3A98 and ends in 0x3A, 0x98.
Id nth(std::uint32_t n) {
    Id id{};
    id[0] = 0x5f;
    id[12] = static_cast<std::uint8_t>(n >> 24);
    id[13] = static_cast<std::uint8_t>(n >> 16);
    id[14] = static_cast<std::uint8_t>(n >> 8);
    id[15] = static_cast<std::uint8_t>(n);
    return id;
}

// Never asked: nothing here talks to a server.
class NoIssuer final : public rd::api::AssertionIssuer {
  public:
    std::expected<rd::accounts::Assertion, rd::accounts::AccountError> ridez_assertion(
        std::string_view, const rd::api::DeviceKey&, std::uint64_t, std::stop_token) override {
        return std::unexpected(rd::accounts::AccountError{});
    }
};

// A request that did get this far would fail at once instead of adding network time. The using
// line keeps any other send overloads of the base visible, which the override would otherwise
// hide.
class NoTransport final : public rd::net::Transport {
  public:
    using rd::net::Transport::send;
    rd::net::NetResult<rd::net::HttpResponse> send(rd::net::HttpRequest, std::stop_token) override {
        return std::unexpected(rd::net::NetError::Failed);
    }
};

// Members are destroyed in reverse order, so favorites goes before the index it was opened on;
// keep it declared after index.
struct Fixture {
    // The process id keeps two runs at the same time out of each other's files.
    fs::path dir =
        fs::temp_directory_path() / ("ridez-bench-favorites-" + std::to_string(getpid()));
    Key account_key = key_of(0x41);
    Id account{0x01, 0x02};
    std::shared_ptr<rd::lanes::Clock> clock = std::make_shared<rd::lanes::SystemClock>();
    std::shared_ptr<rd::api::RidezApi> api;
    std::mutex index_mutex;
    // Empty until the constructor has made the directory and opened the file in it.
    std::optional<rd::index::Index> index;
    std::unique_ptr<rd::favorites::Favorites> favorites;
    bool on = true;  // the next set marks the last id; kept across repetitions

    Fixture() {
        fs::create_directories(dir);
        auto identity = std::make_shared<const manifest::SigningIdentity>(
            manifest::SigningIdentity::from_seed(key_of(0x42)));
        auto assertions = std::make_shared<rd::api::Assertions>(
            std::make_shared<NoIssuer>(), "token", identity->public_key(), clock);
        api = std::make_shared<rd::api::RidezApi>(
            "https://ridez.invalid", std::make_shared<NoTransport>(), identity, assertions, clock);
        index.emplace(rd::index::Index::open(dir / "index.qel", account, key_of(0x43)).value());
        favorites.reset(new rd::favorites::Favorites(
            rd::favorites::Favorites::open(*index, account_key, account)));
        std::vector<Id> ids;
        for (std::uint32_t n = 1; n < favorite_count; ++n) ids.push_back(nth(n));
        (void)favorites->set(access(), ids, true, std::nullopt);
    }
    // The error_code overload reports a failed removal without throwing, which a destructor must
    // not do.
    ~Fixture() {
        std::error_code ec;
        fs::remove_all(dir, ec);
    }

    // Lends the index to the caller's function with index_mutex held. That function must not lock
    // the mutex again, as std::mutex is not recursive, and the Access must not outlive the fixture
    // it points into.
    rd::favorites::Access access() {
        return rd::favorites::Access{*api, [this](const std::function<void(rd::index::Index&)>& f) {
                                         std::lock_guard held(index_mutex);
                                         f(*index);
                                         return true;
                                     }};
    }
};

Fixture& fixture() {
    static Fixture f;
    return f;
}

void Set_Favorite(benchmark::State& state) {
    auto& f = fixture();
    const auto a = f.access();
    const std::vector<Id> one{nth(favorite_count)};
    for (auto _ : state) {
        // On and off in turn: 15,000 and 14,999 favourites.
        const auto answer = f.favorites->set(a, one, f.on, std::nullopt);
        if (answer != rd::favorites::Change::Changed) state.SkipWithError("nothing changed");
        // Asking for the same state twice would change nothing, so the flag flips after each set.
        // A local flag would start over whenever the library calls this function again, and after
        // an odd number of iterations it would be out of step with the index.
        f.on = !f.on;
    }
}

void Persist_Index(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        // Taken inside the timed loop because the set also pays for this lock, through Access.
        std::lock_guard held(f.index_mutex);
        if (!f.index->persist()) state.SkipWithError("the index was not written");
    }
}

BENCHMARK(Set_Favorite)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();
BENCHMARK(Persist_Index)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Repetitions(5)
    ->ReportAggregatesOnly();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter(RatioReporter::Time::Real);
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // Both medians are in milliseconds, the unit set on both benchmarks; if either is absent,
    // nothing is printed.
    auto o = reporter.median("Set_Favorite"), b = reporter.median("Persist_Index");
    if (o && b)
        std::printf(
            "favorites_set_vs_persist_ratio (goal <= 1.2) = %.2f (ours %.2f ms, persist %.2f ms)\n",
            *o / *b, *o, *b);
    benchmark::Shutdown();
    return 0;
}
