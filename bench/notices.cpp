// Opening received notices: 1,000 sealed notices through the notice
// service's `open_notice` (the cached key pairs and the directory under their
// locks) against the core's opening with the same pairs and directory in
// hand. Prints notice_open_vs_core_ratio (goal <= 1.2).
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <span>
#include <string>
#include <vector>

#include "keys.hpp"
#include "notify/directory.hpp"
#include "notify/key.hpp"
#include "notify/notifications.hpp"
#include "notify/open.hpp"
#include "notify/seal.hpp"
#include "ratio.hpp"

namespace fs = std::filesystem;
using namespace kovra_ridez_core;
namespace rn = ridez_desktop::notify;

namespace {

// Both benchmarks compare their count of opened notices with this number, so an opening that fails
// cannot pass for a fast one.
constexpr std::size_t notice_count = 1000;
// A fixed clock for sealing and opening alike: each notice is sealed at 1,699,999,999,000, one
// second before the time handed to `open_notice`, whatever the machine's own time is.
constexpr std::uint64_t now_ms = 1'700'000'000'000;

// Fills all 32 bytes with `b`. The fixture passes four different bytes, so the two identity seeds,
// the account key and the store key all differ.
Key key_of(std::uint8_t b) {
    Key k;
    for (std::size_t i = 0; i < 32; ++i) k[i] = b;
    return k;
}

struct Fixture {
    fs::path dir = fs::temp_directory_path() / ("ridez-bench-notices-" + std::to_string(getpid()));
    Key account_key = key_of(0x31);
    Key store_key = key_of(0x32);
    Id own{0x01, 0x02};
    Id sender{0x42};
    std::vector<notify::NotifyKey> keys;
    std::optional<notify::directory::NotifyDirectory> directory;
    std::vector<Bytes> sealed;
    std::optional<rn::Notifications> service;

    Fixture() {
        const auto sender_identity = manifest::SigningIdentity::from_seed(key_of(0x21));
        const auto own_identity = manifest::SigningIdentity::from_seed(key_of(0x22));
        // The core opens with this pair directly. The service is given the same account key, in
        // `ensure_keys` and again with every `open_notice`.
        keys.push_back(notify::NotifyKey::derive(account_key, own, 1).value());
        directory.emplace(own);
        (void)directory->set_account(sender, sender_identity.public_key(), "bob", true);
        (void)directory->set_space(Id{7}, "Trip", 1, notify::directory::origin_share, 0);

        // The service reads the same directory from its file.
        const fs::path folder = rn::Notifications::dir_for(dir, "acct");
        // An ofstream creates the file but not its folder, so the folder has to exist first.
        fs::create_directories(folder);
        // Derived from the same store key that `Notifications::open` gets below. A file sealed
        // under another key would leave the service without the sender's entry that the core has
        // in hand.
        const Key directory_key =
            keys::derive(store_key, std::nullopt, view(rn::directory_key_label));
        const auto file = directory->seal(directory_key).value();
        // The stream is a temporary, so the file is flushed and closed at the end of this
        // statement, before the service is opened.
        std::ofstream(folder / "directory.qel", std::ios::binary)
            .write(reinterpret_cast<const char*>(file.data()), static_cast<std::streamsize>(file.size()));
        service.emplace(rn::Notifications::open(dir, "acct", store_key, own));
        (void)service->ensure_keys(account_key, now_ms);

        const auto card = notify::key::read_card(keys[0].card(own_identity)).value();
        for (std::size_t i = 0; i < notice_count; ++i) {
            notify::body::NoticeBody body;
            body.share = Id{7};
            body.space_kind = 1;
            // Runs from 1 to 9 and is never 0: i = 8 gives 9 and i = 9 gives 1 again.
            body.photos = static_cast<std::uint32_t>(i % 9 + 1);
            Id batch{};
            // The low two bytes of `i` make every batch id different: i = 999 is 0x03E7, stored as
            // 0xE7 and 0x03. One byte would repeat after 256 notices.
            batch[0] = static_cast<std::uint8_t>(i);
            batch[1] = static_cast<std::uint8_t>(i >> 8);
            batch[15] = 1;
            sealed.push_back(notify::seal_notice(sender_identity, sender, card, body, batch, 1,
                                                 now_ms - 1000)
                                 .value());
        }
    }
    ~Fixture() {
        // The error_code overload reports a failed removal instead of throwing, which would end
        // the process from inside a destructor.
        std::error_code ignored;
        fs::remove_all(dir, ignored);
    }
};

// Built on the first call and shared by both benchmarks and all their repetitions. Both call it
// ahead of their loops, so the sealing is not timed.
Fixture& fixture() {
    static Fixture f;
    return f;
}

void Open_Service(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        std::size_t opened = 0;
        // `has_value()` adds 1 for each notice opened. An iteration covers the whole batch, so the
        // reported time is for 1,000 notices, not for one.
        for (const auto& s : f.sealed) opened += f.service->open_notice(f.account_key, s, now_ms).has_value();
        if (opened != notice_count) state.SkipWithError("a notice did not open");
        benchmark::DoNotOptimize(opened);
    }
}

void Open_Core(benchmark::State& state) {
    auto& f = fixture();
    for (auto _ : state) {
        std::size_t opened = 0;
        // The same sealed notices and the same time as in `Open_Service`, so the two differ only
        // in the way to the opening.
        for (const auto& s : f.sealed)
            opened += notify::open::open_notice(std::span<const notify::NotifyKey>(f.keys),
                                                *f.directory, s, now_ms)
                          .has_value();
        if (opened != notice_count) state.SkipWithError("a notice did not open");
        benchmark::DoNotOptimize(opened);
    }
}

BENCHMARK(Open_Service)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();
BENCHMARK(Open_Core)->Unit(benchmark::kMillisecond)->Repetitions(5)->ReportAggregatesOnly();

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    // The names must match the registered functions. Without both medians there is no ratio to
    // print; 6.0 ms against 5.0 ms would print 1.20.
    auto o = reporter.median("Open_Service"), b = reporter.median("Open_Core");
    if (o && b)
        std::printf("notice_open_vs_core_ratio (goal <= 1.2) = %.2f (ours %.1f ms, core %.1f ms)\n",
                    *o / *b, *o, *b);
    benchmark::Shutdown();
    return 0;
}
