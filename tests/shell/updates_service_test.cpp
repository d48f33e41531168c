// The update service against a scripted update host on the fake clock: when
// it checks, how it reports progress, how failures are recorded, and the
// commands' answers.
#include "desktop/support/scripted_transport.hpp"
#include <nlohmann/json.hpp>

#include "shell/updates_fixture.hpp"

namespace updates_test::updates_service_test_unit {
namespace {

namespace st = ridez_desktop::testing;
namespace i18n = ridez_desktop::i18n;
using updates::Code;
using updates::Inner;
using updates::Phase;

// Drives the update service through checks, downloads, installs and restarts, and compares the
// page's recorded views, updates.json, the program file and the number of requests sent. A test
// queues the host's answers in the order they will be asked for, manifest before package, attaches
// a service to `page` with made() or start(), and calls the functions of `updates` on that page.
// After made() the test takes each step itself; after start() a periodic task does, moved by the
// fake clock. Downloads run beside the test, so their outcome is awaited through the page's views.
constexpr const char* endpoint = "https://updates.test/updates/latest.json";
constexpr const char* package_url = "https://updates.test/updates/package/0.1.11";

class UpdateService : public ::testing::Test {
  public:
    void SetUp() override {
        i18n::set(i18n::Lang::English);
        exe = fake_program(dir.path);
    }
    void TearDown() override {
        // The service's threads end before the folders go.
        page.reset();
    }

    // Reads `exe` at the time of the call, so a test that wants another program path sets it
    // before made() or start(). The clock and transport are shared with the service, which lets
    // the test move the one and count requests on the other.
    updates::Platform platform() {
        updates::Platform p;
        p.updater.endpoint = endpoint;
        p.updater.public_key = signer::base64(key.public_key_file());
        p.updater.current_version = "0.1.10";
        p.updater.executable = exe;
        p.updater.transport = transport;
        p.clock = clock;
        return p;
    }
    // The service with its periodic task.
    void start() { updates::start(page, dir.path, platform()); }
    // The service alone; the test runs its steps.
    std::shared_ptr<updates::Updates> made() {
        // The settings are read from the file here, so a test writes or removes updates.json
        // before it calls made().
        auto u = std::make_shared<updates::Updates>(
            dir.path / "updates.json", updates::Settings::read(dir.path / "updates.json"),
            platform());
        page->manage(u);
        return u;
    }

    // The signature is made over `package` and a comment naming the version. The default empty
    // package is enough for tests that stop at the manifest; a test that expects an install must
    // pass the same bytes here as to serve_package().
    std::string manifest(std::string version = "0.1.11", std::string url = package_url,
                         std::string_view package = {},
                         const std::string& platform_key = "linux-x86_64") {
        const auto sig = signer::sign(key, bytes_of(package), "timestamp:1\tversion:" + version);
        Json m{{"version", version}, {"notes", "New things"}};
        m["platforms"][platform_key] = {{"url", url}, {"signature", signer::base64(sig)}};
        return m.dump();
    }
    void serve_manifest(std::string body) { transport->push(st::Answer::of(200, body)); }
    // The package in pieces of `piece` bytes, announcing its size or not.
    void serve_package(const std::string& package, std::size_t piece, bool announce = true) {
        st::Answer a;
        for (std::size_t off = 0; off < package.size(); off += piece)
            a.pieces.push_back(bytes_of(std::string_view(package).substr(off, piece)));
        // Without this header the views carry a null total, and progress is counted in mebibytes
        // instead of hundredths.
        if (announce) a.headers.emplace_back("content-length", std::to_string(package.size()));
        transport->push(std::move(a));
    }
    std::vector<Json> downloading_views() {
        std::vector<Json> out;
        // Downloading views with nothing done yet are left out, so the tests count only steps that
        // brought bytes.
        for (const auto& v : page->views())
            if (v["phase"] == "downloading" && v["done"] != 0) out.push_back(v);
        return out;
    }
    Phase phase() {
        return page->updates()->with([](Inner& in) { return in.phase; });
    }

    // Declared first and so destroyed last, after the members that may still refer to files in it.
    TempDir dir;
    fs::path exe;
    signer::SigningKey key = signer::SigningKey::generate();
    std::shared_ptr<ridez_desktop::lanes::FakeClock> clock =
        std::make_shared<ridez_desktop::lanes::FakeClock>();
    std::shared_ptr<st::ScriptedTransport> transport = std::make_shared<st::ScriptedTransport>();
    std::shared_ptr<Page> page = std::make_shared<Page>();
};

TEST_F(UpdateService, FirstCheckAfterTwentySecondsThenOnTicksWhenSixHoursPassed) {
    // A check a minute old does not hold back the first one.
    spill(dir.path / "updates.json",
          R"({"auto":true,"lastCheckMs":)" + std::to_string(clock->now_ms() - 60'000) + "}");
    // Both manifests name the version already running, so each check ends idle and asks for no
    // package.
    serve_manifest(manifest("0.1.10"));
    serve_manifest(manifest("0.1.10"));
    start();
    // The task must be asleep before the clock moves, or the step would not count towards its
    // sleep. The same wait stands before every advance below.
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    clock->advance(19'999);
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    EXPECT_EQ(transport->count(), 0u);
    clock->advance(1);
    ASSERT_TRUE(page->wait_for_phase("idle"));
    // The fake clock stands still while the check runs, so the stamp can be compared exactly.
    const auto checked = clock->now_ms();
    EXPECT_EQ(page->updates()->view().last_check_ms, checked);
    EXPECT_EQ(transport->count(), 1u);
    EXPECT_EQ(transport->sent()[0].url, endpoint);
    EXPECT_EQ(transport->sent()[0].timeout_ms, updates::request_timeout_ms);

    // 35 ticks of 600,000 ms make 21,000,000 ms, still short of the six hours; the 36th reaches
    // 21,600,000 ms and brings the second check.
    for (int tick = 1; tick <= 35; ++tick) {
        ASSERT_TRUE(clock->wait_for_sleepers(1));
        clock->advance(updates::tick_ms);
    }
    ASSERT_TRUE(clock->wait_for_sleepers(1));
    EXPECT_EQ(transport->count(), 1u) << "21,000,000 ms after the check";
    clock->advance(updates::tick_ms);
    // Each check here emits two views, so the fourth marks the end of the second check. Waiting
    // for "idle" would return at once on the first check's view.
    ASSERT_TRUE(page->wait_for_views(4));
    EXPECT_EQ(transport->count(), 2u);
    EXPECT_GT(page->updates()->view().last_check_ms, checked);
}

// No answer is queued, which the service reports as an offline host. The stamp stays null, so
// every following tick finds a check due instead of waiting six hours.
TEST_F(UpdateService, UnreachableHostIsTriedOnEveryTickWithoutStamp) {
    start();
    for (int check = 1; check <= 3; ++check) {
        ASSERT_TRUE(clock->wait_for_sleepers(1));
        clock->advance(check == 1 ? updates::first_check_ms : updates::tick_ms);
        // Two views per check: after the third check the page holds six.
        ASSERT_TRUE(page->wait_for_views(2u * check));
        EXPECT_EQ(transport->count(), std::size_t(check));
        EXPECT_EQ(page->views().back()["error"], "Could not reach the update server.");
        EXPECT_EQ(page->updates()->view().last_check_ms, std::nullopt);
    }
    EXPECT_FALSE(fs::exists(dir.path / "updates.json.tmp"));
    // The failure itself is saved even though the time is not.
    EXPECT_EQ(slurp(dir.path / "updates.json"),
              R"({"auto":true,"lastCheckMs":null,"lastError":{"code":"offline"}})");
}

TEST_F(UpdateService, DueTest) {
    const std::uint64_t now = 1'800'000'000'000;
    // Builds the state that due() judges; each case changes only what it is about.
    auto with = [](std::optional<std::uint64_t> last, Phase phase = Phase::Idle, bool on = true,
                   std::optional<Code> error = std::nullopt) {
        Inner in;
        in.settings.last_check_ms = last;
        in.settings.auto_update = on;
        if (error) in.settings.last_error = updates::Failure{*error, std::nullopt};
        in.phase = phase;
        return in;
    };
    struct Case {
        const char* name;
        Inner inner;
        bool due;
    };
    // The limit is inclusive: exactly 21,600,000 ms is due, one less is not. A stamp in the future
    // counts as due, so a clock set back cannot hold checks off. A known update whose last error
    // is offline is due even when just stamped, but only with auto on; another error, or no known
    // update, waits as usual.
    const Case cases[] = {
        {"never checked", with(std::nullopt), true},
        {"just checked", with(now), false},
        {"21,599,999 ms ago", with(now - 21'599'999), false},
        {"21,600,000 ms ago", with(now - 21'600'000), true},
        {"in the future", with(now + 1), true},
        {"known update, offline, auto on", with(now, Phase::Available, true, Code::Offline), true},
        {"known update, offline, auto off", with(now, Phase::Available, false, Code::Offline),
         false},
        {"known update, other error", with(now, Phase::Available, true, Code::Signature), false},
        {"no known update, offline", with(now, Phase::Idle, true, Code::Offline), false},
    };
    for (const auto& c : cases) EXPECT_EQ(updates::due(c.inner, now), c.due) << c.name;
}

// One hundredth of 1,000,000 bytes is 10,000. Pieces of 3,000 bring done to 3,000, 6,000 and 9,000
// without a view, then 12,000 gives the first. No piece is long enough to jump over a hundredth,
// so there are 100 views, the last at the full size.
TEST_F(UpdateService, ProgressOncePerHundredthAndAtTheEnd) {
    const auto package = program(1'000'000);
    serve_manifest(manifest("0.1.11", package_url, package));
    serve_package(package, 3'000);
    made();
    updates::check(page);
    ASSERT_TRUE(page->wait_for_phase("installed"));
    const auto views = downloading_views();
    ASSERT_EQ(views.size(), 100u);
    std::uint64_t last = 0;
    for (const auto& v : views) {
        // Whole division gives the hundredth a count lies in; two views in the same one would mean
        // a view too many. Starting from 0, it also requires the first view to have reached
        // 10,000.
        EXPECT_NE(v["done"].get<std::uint64_t>() / 10'000, last / 10'000);
        EXPECT_EQ(v["total"], 1'000'000);
        last = v["done"].get<std::uint64_t>();
    }
    EXPECT_EQ(last, 1'000'000u);
    EXPECT_EQ(slurp(exe), package);
    // The new file must stay executable, or the restarted program could not run.
    EXPECT_EQ(fs::status(exe).permissions() & fs::perms::all, fs::perms(0755));
    const auto sent = transport->sent();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_EQ(sent[1].url, package_url);
    EXPECT_EQ(sent[1].timeout_ms, updates::download_timeout_ms);
}

TEST_F(UpdateService, ProgressWithoutSizeOncePerMebibyteAndTinyDownloadsEveryByte) {
    // 3.5 MiB in pieces of 65,536 bytes, 16 to the mebibyte, so a piece ends exactly on each whole
    // one. The last half gives no view, as without a total there is no known end to report.
    const auto big = program(3 * 1'048'576 + 524'288);
    serve_manifest(manifest("0.1.11", package_url, big));
    serve_package(big, 65'536, false);
    made();
    updates::check(page);
    ASSERT_TRUE(page->wait_for_phase("installed"));
    const auto views = downloading_views();
    ASSERT_EQ(views.size(), 3u);
    for (std::size_t i = 0; i < views.size(); ++i) {
        EXPECT_EQ(views[i]["done"], (i + 1) * 1'048'576);
        EXPECT_TRUE(views[i]["total"].is_null());
    }

    // A new page starts with no views; otherwise the "installed" view of the first download would
    // satisfy the wait below.
    page = std::make_shared<Page>();
    const auto tiny = program(40);
    // program() never cuts its 26-byte script, so a size below that would not be honoured.
    ASSERT_EQ(tiny.size(), 40u);
    serve_manifest(manifest("0.1.11", package_url, tiny));
    serve_package(tiny, 10);
    made();
    updates::check(page);
    ASSERT_TRUE(page->wait_for_phase("installed"));
    // A hundredth of 40 bytes is less than one byte, so each of the four pieces passes a new one.
    EXPECT_EQ(downloading_views().size(), 4u);
}

TEST_F(UpdateService, FailedChecksStampOnlyWhenTheHostAnswered) {
    struct Case {
        const char* name;
        std::function<void(UpdateService&)> serve;
        Code code;
        bool stamped;
    };
    // A stamp means the next check may wait six hours. A host that answered with something
    // unusable is stamped; an unreachable one is not, and neither is a manifest that names a
    // package over plain http, although the manifest itself arrived.
    const Case cases[] = {
        {"offline",
         [](UpdateService& t) { t.transport->push(ridez_desktop::net::NetError::Failed); },
         Code::Offline, false},
        {"manifest status", [](UpdateService& t) { t.transport->push(st::Answer::of(500)); },
         Code::Manifest, true},
        {"manifest not json", [](UpdateService& t) { t.serve_manifest("{\"version\""); },
         Code::Manifest, true},
        {"version not semantic", [](UpdateService& t) { t.serve_manifest(t.manifest("0.1")); },
         Code::Manifest, true},
        {"no package",
         [](UpdateService& t) {
             // The manifest is sound and newer but lists another platform only.
             t.serve_manifest(t.manifest("0.1.11", package_url, "", "darwin-x86_64"));
         },
         Code::NoPackage, true},
        {"package over http",
         [](UpdateService& t) { t.serve_manifest(t.manifest("0.1.11", "http://updates.test/p")); },
         Code::Insecure, false},
    };
    for (const auto& c : cases) {
        page = std::make_shared<Page>();
        // made() would otherwise load the stamp of the case before and spoil the check of
        // `stamped`.
        fs::remove(dir.path / "updates.json");
        c.serve(*this);
        made();
        updates::check(page);
        // A check that starts no download is over when check() returns, so the view can be read
        // without waiting.
        const auto v = page->updates()->view();
        EXPECT_EQ(v.phase, Phase::Idle) << c.name;
        EXPECT_EQ(v.error, (updates::Failure{c.code, std::nullopt}.message())) << c.name;
        EXPECT_EQ(v.last_check_ms.has_value(), c.stamped) << c.name;
    }
}

TEST_F(UpdateService, HttpEndpointIsInsecureWithoutARequest) {
    made();
    auto p = platform();
    p.updater.endpoint = "http://127.0.0.1:1/updates/latest.json";
    page = std::make_shared<Page>();
    page->manage(
        std::make_shared<updates::Updates>(dir.path / "updates.json", updates::Settings{}, p));
    updates::check(page);
    EXPECT_EQ(page->updates()->view().error,
              "The update address does not use a secure connection.");
    // The address is refused by its scheme before anything is sent, even for a loopback host.
    EXPECT_EQ(transport->count(), 0u);
}

TEST_F(UpdateService, NewerVersionWithAutoOffOnlyBecomesAvailable) {
    spill(dir.path / "updates.json", R"({"auto":false})");
    serve_manifest(manifest());
    made();
    updates::check(page);
    const auto v = page->updates()->view();
    EXPECT_EQ(v.phase, Phase::Available);
    EXPECT_EQ(v.version, "0.1.11");
    EXPECT_EQ(v.notes, "New things");
    // Only the manifest was fetched; with auto off the package waits for an install.
    EXPECT_EQ(transport->count(), 1u);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path), fs::directory_iterator()), 2)
        << "only the program and updates.json; the probe is gone";

    // A later check that finds nothing newer drops the record.
    serve_manifest(manifest("0.1.10"));
    // The clock has not moved since the first check, so check() itself does not apply the six-hour
    // wait.
    updates::check(page);
    EXPECT_EQ(page->updates()->view().phase, Phase::Idle);
    EXPECT_EQ(page->updates()->view().version, std::nullopt);
}

TEST_F(UpdateService, BusyOrHeldPackageSkipsTheCheck) {
    made();
    {
        // The lock is held by this same thread, so check() must give up at once rather than wait
        // for it. The block releases it before the next part.
        auto busy = page->updates()->try_busy();
        ASSERT_TRUE(busy);
        updates::check(page);
    }
    // In these phases a package is already held, and a new check could replace the record that
    // belongs to it. check_now() answers with the present view instead.
    for (Phase held : {Phase::Ready, Phase::Installed}) {
        page->updates()->with([&](Inner& in) { in.phase = held; });
        EXPECT_EQ(updates::check_now(page).phase, held);
    }
    EXPECT_EQ(transport->count(), 0u);
    EXPECT_TRUE(page->views().empty());
}

TEST_F(UpdateService, StagedWhenTheProbeExistsAndPutInPlaceAtRestart) {
    // Occupies the name the service uses for its write probe, made from this process's id. The
    // probe then fails, and the package is kept aside as "ready" instead of replacing the program.
    spill(dir.path / (".kovra-drive-update-" + std::to_string(::getpid())), "");
    const auto package = program(5'000);
    serve_manifest(manifest("0.1.11", package_url, package));
    serve_package(package, 1'000);
    made();
    updates::check(page);
    ASSERT_TRUE(page->wait_for_phase("ready"));
    // The "ready" view comes before the download task gives up the busy lock, and restart()
    // refuses while that is held.
    ASSERT_TRUE(wait_until_free(*page->updates()));
    EXPECT_EQ(slurp(exe), "old program");
    fs::remove(dir.path / (".kovra-drive-update-" + std::to_string(::getpid())));

    auto done = updates::restart(page);
    ASSERT_TRUE(done) << done.error();
    EXPECT_EQ(page->restarts(), 1);
    EXPECT_EQ(slurp(exe), package);
}

TEST_F(UpdateService, FailedVerifyAtRestartLeavesAvailableAndDropsThePackage) {
    spill(dir.path / (".kovra-drive-update-" + std::to_string(::getpid())), "");
    const auto package = program(5'000);
    // Same length and same script start as the served package, so nothing but the signature can
    // tell them apart.
    const auto signed_for = program(5'000, 'y');
    serve_manifest(manifest("0.1.11", package_url, signed_for));
    serve_package(package, 1'000);
    made();
    updates::check(page);
    // A staged package reaches "ready" with a signature that does not fit: the verification that
    // counts here happens at restart.
    ASSERT_TRUE(page->wait_for_phase("ready"));
    ASSERT_TRUE(wait_until_free(*page->updates()));
    auto done = updates::restart(page);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error(), "The update’s signature could not be verified; it was not installed.");
    EXPECT_EQ(phase(), Phase::Available);
    EXPECT_EQ(page->restarts(), 0);
    EXPECT_EQ(slurp(exe), "old program");
    // The package is gone and the phase is back to available, so a second restart has nothing to
    // put in place.
    EXPECT_EQ(updates::restart(page).error(),
              "There is no update to install. Check for updates first.");
}

TEST_F(UpdateService, InstallAndRestartRefuseWithoutAnUpdate) {
    made();
    // install() starts only from available, and restart() only from ready or installed; each phase
    // here is set by hand to reach the refusals.
    for (Phase p : {Phase::Idle, Phase::Ready, Phase::Installed}) {
        page->updates()->with([&](Inner& in) { in.phase = p; });
        EXPECT_EQ(updates::install(page).error(),
                  "There is no update to install. Check for updates first.");
    }
    page->updates()->with([&](Inner& in) { in.phase = Phase::Available; });
    EXPECT_EQ(updates::restart(page).error(),
              "There is no update to install. Check for updates first.");
    {
        auto busy = page->updates()->try_busy();
        // While another operation runs, install() answers with the present view and no error,
        // whereas restart() fails.
        EXPECT_EQ(updates::install(page)->phase, Phase::Available)
            << "the running operation goes on";
        EXPECT_FALSE(updates::restart(page));
    }
    // Installed: the restart needs no network.
    page->updates()->with([&](Inner& in) { in.phase = Phase::Installed; });
    EXPECT_TRUE(updates::restart(page));
    EXPECT_EQ(page->restarts(), 1);
    EXPECT_EQ(transport->count(), 0u);
}

TEST_F(UpdateService, InstallOutsideAnAppRecordsNotAnApp) {
    // A program file that is not ours: the system's package manager updates it.
    if (::geteuid() == 0) {
        // Root owns what it creates, so the file is given to another user; an ordinary user takes
        // a system program instead. Either way `exe` must be settled before made() copies it into
        // the platform.
        ASSERT_EQ(::chown(exe.c_str(), 65534, 65534), 0);
    } else {
        exe = "/bin/sh";
    }
    EXPECT_EQ(ridez_desktop::selfupdate::placement(exe), updates::Placement::NotAnApp);
    serve_manifest(manifest());
    made();
    updates::check(page);
    EXPECT_EQ(page->updates()->view().phase, Phase::Available);
    EXPECT_EQ(page->updates()->view().error, std::nullopt) << "auto delivery leaves it alone";

    // The refusal comes back as a view that carries the error, not as a failed result, and the
    // update stays available.
    auto v = updates::install(page);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->phase, Phase::Available);
    EXPECT_EQ(v->error,
              "This copy does not run from an app bundle; the update cannot be installed.");
    // Still only the manifest: the placement is judged before the package is asked for.
    EXPECT_EQ(transport->count(), 1u);
}

TEST_F(UpdateService, SetAutoSavesFirstAndDeliversAKnownUpdate) {
    spill(dir.path / "updates.json", R"({"auto":false})");
    const auto package = program(2'000);
    serve_manifest(manifest("0.1.11", package_url, package));
    made();
    updates::check(page);
    ASSERT_EQ(phase(), Phase::Available);

    // Saving the same "off" again must not start a delivery.
    auto off = updates::set_auto(page, false);
    ASSERT_TRUE(off);
    EXPECT_EQ(off->phase, Phase::Available);
    EXPECT_EQ(transport->count(), 1u);

    serve_package(package, 500);
    // Only a package answer is queued, so the delivery must work from the record of the earlier
    // check, without a new manifest.
    ASSERT_TRUE(updates::set_auto(page, true));
    ASSERT_TRUE(page->wait_for_phase("installed"));
    EXPECT_EQ(slurp(exe), package);
    EXPECT_EQ(updates::Settings::read(dir.path / "updates.json").auto_update, true);
}

TEST_F(UpdateService, SetAutoThatCannotSaveChangesNothing) {
    made();
    fs::create_directories(dir.path / "updates.json.tmp");  // the write cannot open it
    const auto before = page->views().size();
    auto v = updates::set_auto(page, false);
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error(), "The update setting could not be saved.");
    // The setting in memory changes only after the file is written, so the page is never shown a
    // choice that would be lost at the next start.
    EXPECT_TRUE(page->updates()->view().auto_update);
    EXPECT_EQ(page->views().size(), before);
}

}  // namespace
}  // namespace updates_test
