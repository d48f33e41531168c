// The update service against the test server's update host over real https,
// trusted through a test authority made here: the failures that the exchange
// produces, a slow download seen by the commands, and whole installs by a
// copy of the update driver that ends with the new program in place and run.
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <nlohmann/json.hpp>
#include <sstream>

#include "net/system_transport.hpp"
#include "shell/updates_fixture.hpp"

// Starts a test server process and has it offer updates over https, then checks what the update
// service makes of them, first inside the test process and later in a separate driver process. A
// test posts a release to the server, builds a service or runs the driver, and reads the outcome
// from the returned view, the driver's printed lines and the files on disk. The certificates must
// exist before the server starts, and the server must have printed its ports before the transport
// can fetch the signing key. The fixture holds the server's pid, port, key and transport for the
// steps that follow.
extern char** environ;

namespace updates_test::update_host_test_unit {
namespace {

namespace net = ridez_desktop::net;
namespace i18n = ridez_desktop::i18n;
using updates::Phase;

// Runs a program and gives its standard output and exit status.
// Starts a program whose standard output is read from the returned pipe
// end; `pid` is 0 when it could not start.
int spawn(const std::vector<std::string>& args, const std::vector<std::string>& env, pid_t& pid) {
    int fds[2];
    pid = 0;
    if (pipe(fds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, fds[1], 1);
    posix_spawn_file_actions_addclose(&actions, fds[0]);
    std::vector<std::string> envs = env;
    // The caller's entries come first and the inherited ones after them, so a name in both lists
    // appears twice, the caller's value ahead.
    for (char** e = environ; *e; ++e) envs.emplace_back(*e);
    std::vector<char*> argv, envp;
    // The spawn call wants writable char pointers, so the arguments are copied. Pointers are taken
    // only once a list is complete, since a growing vector may move its strings.
    auto copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : envs) envp.push_back(e.data());
    envp.push_back(nullptr);
    // argv[0] is used as a path as it stands, with no PATH search. A failed spawn leaves pid
    // unspecified, so it is set back to 0.
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = 0;
    posix_spawn_file_actions_destroy(&actions);
    // The parent has to drop its own write end, or reading the pipe would never reach the end of
    // the file after the child exits.
    close(fds[1]);
    return fds[0];
}

// Runs a program to its end and gives its standard output and exit status.
struct Ran {
    std::string out;
    // The raw wait status, to be taken apart with WIFEXITED and WEXITSTATUS; it stays -1 when
    // nothing was started.
    int status = -1;
};
Ran run(const std::vector<std::string>& args, const std::vector<std::string>& env = {}) {
    pid_t pid = 0;
    const int out = spawn(args, env, pid);
    Ran r;
    if (out < 0) return r;
    char buf[4096];
    // Output is drained before the wait: a child that fills the pipe blocks until someone reads,
    // and waiting for it first would hang both.
    for (ssize_t n; (n = read(out, buf, sizeof buf)) > 0;) r.out.append(buf, std::size_t(n));
    close(out);
    if (pid > 0) waitpid(pid, &r.status, 0);
    return r;
}

std::vector<Json> lines_of(const std::string& out) {
    std::vector<Json> lines;
    std::istringstream in(out);
    // With exceptions off, a line that is not JSON becomes a discarded value and still counts, so
    // a test can compare the number of lines. The final newline adds no extra entry.
    for (std::string l; std::getline(in, l);) lines.push_back(Json::parse(l, nullptr, false));
    return lines;
}

// The test authority and the host's certificate for 127.0.0.1, made once.
class Certificates {
  public:
    static const Certificates& get() {
        static Certificates c;
        return c;
    }
    fs::path ca, cert, key;

  private:
    Certificates() {
        std::string templ = (fs::temp_directory_path() / "kovra-tls-XXXXXX").string();
        // mkdtemp replaces the X's in the string itself and makes the folder with mode 0700. The
        // wider mode set next lets a driver running as another user reach ca.pem.
        dir_ = ::mkdtemp(templ.data());
        ::chmod(dir_.c_str(), 0755);
        ca = dir_ / "ca.pem";
        cert = dir_ / "host.pem";
        key = dir_ / "host.key";
        spill(dir_ / "host.ext", "subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\n");
        // Opens a single quote that each use closes after the file name: d + "ca.key'" gives
        // '/tmp/kovra-tls-abc123/ca.key' when that is the folder.
        const std::string d = "'" + dir_.string() + "/";
        const std::string ec = " -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes";
        // Makes the self-signed authority, then the host's key and request, then the host
        // certificate signed by that authority. Each step needs the files of the one before, so &&
        // stops at the first failure.
        const std::string script =
            "openssl req -x509" + ec + " -keyout " + d + "ca.key' -out " + d +
            "ca.pem' -days 2 -subj /CN=kovra-test-authority -addext "
            "basicConstraints=critical,CA:TRUE"
            " -addext keyUsage=critical,keyCertSign,cRLSign && "
            "openssl req" +
            ec + " -keyout " + d + "host.key' -out " + d +
            "host.csr' -subj /CN=127.0.0.1 && "
            "openssl x509 -req -in " +
            d + "host.csr' -CA " + d + "ca.pem' -CAkey " + d + "ca.key' -CAcreateserial -out " + d +
            "host.pem' -days 2 -extfile " + d + "host.ext' && chmod 0644 " + d + "ca.pem'";
        // The parentheses make the redirection cover the whole chain and not just its last
        // command.
        made = std::system(("(" + script + ") >/dev/null 2>&1").c_str()) == 0;
    }
    ~Certificates() {
        std::error_code e;
        fs::remove_all(dir_, e);
    }
    fs::path dir_;

  public:
    bool made = false;
};

// Gives each test its own server process, folder and program file, while the authority is shared
// by the whole run.
class UpdateHost : public ::testing::Test {
  protected:
    void SetUp() override {
        i18n::set(i18n::Lang::English);
        ASSERT_TRUE(Certificates::get().made) << "openssl could not make the test authority";
        start_server();
        // A failed assertion inside start_server returns only from that method. The port is then
        // still 0, and this line stops the setup.
        ASSERT_GT(tls_port, 0);
        transport = net::SystemTransport::create(Certificates::get().ca.string()).value();
        // This first request also shows that the transport accepts the host certificate through
        // the test authority.
        auto key = transport->send(net::HttpRequest("GET", base() + "/test/updates/key"));
        ASSERT_TRUE(key);
        ASSERT_EQ(key->status, 200);
        auto body = std::move(*key).bytes(1 << 16);
        public_key = Json::parse(body->begin(), body->end())["publicKey"];
        ASSERT_EQ(public_key.size(), 152u);
        exe = fake_program(dir.path);
    }
    void TearDown() override {
        page.reset();
        // The guard matters: kill with pid 0 would signal the whole process group, the test
        // included. The wait afterwards reaps the killed server.
        if (pid > 0) {
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, 0);
        }
    }

    void start_server() {
        const int out = spawn(
            {KOVRA_TESTSERVER, "--port", "0", "--exit-with-parent", std::to_string(::getpid()),
             "--tls", Certificates::get().cert.string(), Certificates::get().key.string()},
            {}, pid);
        ASSERT_GE(out, 0);
        std::string text;
        char c;
        // Reads single bytes until two newlines or the end of the output, because the server keeps
        // running and reading to the end would block. "5001\n5002\n" gives plain 5001 and tls_port
        // 5002; a server that dies early leaves tls_port at 0.
        int newlines = 0;
        // The plain port, then the https port.
        while (newlines < 2 && read(out, &c, 1) == 1) {
            text.push_back(c);
            newlines += c == '\n';
        }
        close(out);
        std::istringstream in(text);
        int plain = 0;
        in >> plain >> tls_port;
    }
    std::string base() const { return "https://127.0.0.1:" + std::to_string(tls_port); }
    std::string endpoint() const { return base() + "/updates/latest.json"; }

    // The release the host offers, with its faults.
    void release(Json r) {
        // emplace adds the version only when the key is absent, so a release that names its own
        // keeps it.
        r.emplace("version", "0.1.11");
        net::HttpRequest req("POST", base() + "/test/updates");
        req.header("Content-Type", "application/json");
        const auto text = r.dump();
        req.with_body(bytes_of(text));
        auto res = transport->send(std::move(req));
        ASSERT_TRUE(res);
        ASSERT_EQ(res->status, 204);
    }
    static Json with_package(const std::string& package, Json more = Json::object()) {
        // A package is arbitrary bytes, which a JSON string cannot hold, so it travels as base64
        // beside the faults in `more`.
        more["package"] = signer::base64(package);
        return more;
    }

    void make_service(std::string url = {}) {
        updates::Platform p;
        p.updater.endpoint = url.empty() ? endpoint() : url;
        p.updater.public_key = public_key;
        // Given here and not read from the program file, so it stays below the offered 0.1.11 even
        // after an earlier round has replaced exe.
        p.updater.current_version = "0.1.10";
        p.updater.executable = exe;
        p.updater.transport = transport;
        p.clock = std::make_shared<ridez_desktop::lanes::FakeClock>();
        page = std::make_shared<Page>();
        // Starts from default settings instead of reading updates.json, so a failure saved by an
        // earlier round is not carried over.
        page->manage(
            std::make_shared<updates::Updates>(dir.path / "updates.json", updates::Settings{}, p));
    }
    // One check to its end, the download and install it starts included:
    // they hold the busy lock until they end.
    updates::View check_through() {
        updates::check(page);
        // At most 6000 waits of 10 ms, about a minute. If the lock is still held then, the view is
        // returned as it is and shows the unfinished phase.
        for (int i = 0; i < 6000; ++i) {
            if (page->updates()->try_busy()) break;
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return page->updates()->view();
    }

    // Declared first and so destroyed last, after the page and the transport.
    TempDir dir;
    fs::path exe;
    pid_t pid = 0;
    int tls_port = 0;
    std::string public_key;
    std::shared_ptr<net::SystemTransport> transport;
    std::shared_ptr<Page> page;
};

TEST_F(UpdateHost, FailuresOfTheExchange) {
    const auto package = program(20'000);
    // Nothing listens on the discard port.
    const std::string closed_port = "https://127.0.0.1:9/updates/latest.json";
    struct Case {
        const char* name;
        Json release;
        std::string endpoint;
        updates::Code code;
        Phase phase;
    };
    // A failure before a usable package is known ends in Idle; one while fetching, verifying or
    // installing the package ends in Available, with the offer kept. An empty endpoint selects the
    // test server's own manifest.
    const Case cases[] = {
        {"nobody listens", with_package(package), closed_port, updates::Code::Offline, Phase::Idle},
        {"manifest broken",
         with_package(package, {{"manifest", "broken"}}),
         {},
         updates::Code::Manifest,
         Phase::Idle},
        {"wrong platform",
         with_package(package, {{"platform", "darwin-x86_64"}}),
         {},
         updates::Code::NoPackage,
         Phase::Idle},
        {"package over http",
         with_package(package, {{"packageUrl", "http://127.0.0.1:9/updates/package/0.1.11"}}),
         {},
         updates::Code::Insecure,
         Phase::Idle},
        {"bad signature",
         with_package(package, {{"sign", "bad"}}),
         {},
         updates::Code::Signature,
         Phase::Available},
        {"version not named",
         with_package(package, {{"sign", "unversioned"}}),
         {},
         updates::Code::Signature,
         Phase::Available},
        {"another version named",
         with_package(package, {{"sign", "other_version"}}),
         {},
         updates::Code::Signature,
         Phase::Available},
        {"cut download",
         with_package(package, {{"cut", true}}),
         {},
         updates::Code::Offline,
         Phase::Available},
        {"package refused",
         with_package(package, {{"status", 404}}),
         {},
         updates::Code::Offline,
         Phase::Available},
        {"not a program",
         with_package("just some bytes"),
         {},
         updates::Code::Failed,
         Phase::Available},
    };
    for (const auto& c : cases) {
        release(c.release);
        make_service(c.endpoint);
        const auto v = check_through();
        EXPECT_EQ(v.phase, c.phase) << c.name;
        // Has to stop the test here, since the error is dereferenced below.
        ASSERT_TRUE(v.error) << c.name << " " << phase_name(v.phase);
        // This code's message carries a detail of its own, so the full text is spelled out; the
        // others are built from the code alone.
        if (c.code == updates::Code::Failed)
            EXPECT_EQ(*v.error, "The update could not be installed: the package is not a program");
        else
            EXPECT_EQ(*v.error, (updates::Failure{c.code, std::nullopt}.message())) << c.name;
        // The old program must survive each failure, which also gives the next case the same
        // starting point.
        EXPECT_TRUE(slurp(exe) == "old program") << c.name;
    }
}

TEST_F(UpdateHost, InstallsInPlaceWithEitherSignatureForm) {
    for (const char* form : {"good", "legacy"}) {
        // The form's first letter, 'g' or 'l', goes into the package, so the second round cannot
        // pass on the file left by the first.
        const auto package = program(30'000, *form);
        release(with_package(package, {{"sign", form}, {"notes", "Yeni"}, {"notes_en", "New"}}));
        make_service();
        const auto v = check_through();
        EXPECT_EQ(v.phase, Phase::Installed) << form;
        EXPECT_EQ(v.error, std::nullopt);
        EXPECT_EQ(v.version, "0.1.11");
        EXPECT_EQ(v.notes, "New");
        EXPECT_EQ(v.done, 30'000u);
        EXPECT_EQ(v.total, 30'000u);
        EXPECT_TRUE(slurp(exe) == package) << form;
    }
}

// English notes that are not a text are passed over for the notes.
TEST_F(UpdateHost, EnglishNotesOfAnotherTypeGiveTheNotes) {
    release(with_package(program(30'000), {{"notes", "Yeni"}, {"notes_en", 5}}));
    make_service();
    EXPECT_EQ(check_through().notes, "Yeni");
}

TEST_F(UpdateHost, CommandsDuringASlowDownload) {
    // 100,000 bytes in pieces of 4096 make 25 pieces, the last of 1696 bytes, which keeps the
    // download running while the commands below are called.
    release(with_package(program(100'000), {{"slowMs", 40}, {"pieceBytes", 4096}}));
    make_service();
    updates::check(page);
    ASSERT_TRUE(page->wait_for_phase("downloading"));
    const auto views = page->views().size();
    // Asking to install during the download reports the running one and no error; a restart is
    // refused until the update is in place.
    auto v = updates::install(page);
    ASSERT_TRUE(v);
    EXPECT_EQ(v->phase, Phase::Downloading);
    EXPECT_EQ(v->error, std::nullopt);
    EXPECT_EQ(updates::check_now(page).phase, Phase::Downloading);
    EXPECT_FALSE(updates::restart(page));
    EXPECT_GE(page->views().size(), views);
    // The commands in between must not have disturbed the download.
    ASSERT_TRUE(page->wait_for_phase("installed"));
}

class UpdateDriver : public UpdateHost {
  protected:
    void SetUp() override {
        UpdateHost::SetUp();
        ::chmod(dir.path.c_str(), 0755);
        // Program and data lie in separate folders, so that one test can make the program's folder
        // read-only while updates.json can still be written.
        app = dir.path / "app";
        data = dir.path / "data";
        fs::create_directories(app);
        fs::create_directories(data);
        program_file = app / "kovra_ridez";
        // The driver replaces its own file, so it runs from a copy and the built one stays as it
        // is.
        fs::copy_file(KOVRA_UPDATE_DRIVER, program_file);
        ::chmod(program_file.c_str(), 0755);
        marker = dir.path / "marker";
    }
    // Another user when this runs as root, so folder modes are obeyed.
    std::vector<std::string> driver_args() {
        std::vector<std::string> args{program_file.string(),
                                      "--manifest",
                                      endpoint(),
                                      "--ca",
                                      Certificates::get().ca.string(),
                                      "--key",
                                      public_key,
                                      "--data",
                                      data.string()};
        if (::geteuid() == 0) {
            // The driver gives up root for user 65534, who must own these to write in them. EXPECT
            // is used because ASSERT needs a method that returns void.
            for (const auto& p : {dir.path, app, data, program_file})
                EXPECT_EQ(::chown(p.c_str(), 65534, 65534), 0);
            args.insert(args.end(), {"--user", "65534"});
        }
        return args;
    }

    fs::path app, data, program_file, marker;
};

TEST_F(UpdateDriver, FullInstallEndsWithTheNewProgramInPlaceAndRun) {
    // The driver hands its own arguments on, so in the script $1 is --manifest and $2 the
    // endpoint, which the marker file records.
    const std::string package =
        "#!/bin/sh\nprintf 'new program ran with %s\\n' \"$2\" > \"$KOVRA_MARKER\"\n";
    release(with_package(package));
    const auto args = driver_args();
    const auto ran = run(args, {"KOVRA_MARKER=" + marker.string()});
    const auto lines = lines_of(ran.out);
    // One line for each of the driver's three commands: check, state and restart. The script
    // writes to the marker and adds none.
    ASSERT_EQ(lines.size(), 3u) << ran.out;
    EXPECT_EQ(lines[1]["ok"]["phase"], "installed") << ran.out;
    EXPECT_TRUE(lines[2]["ok"].is_null()) << ran.out;
    ASSERT_TRUE(WIFEXITED(ran.status));
    // The driver also exits with 0 when no restart was requested, so only the marker below shows
    // that the new program ran.
    EXPECT_EQ(WEXITSTATUS(ran.status), 0);
    EXPECT_EQ(slurp(program_file), package);
    EXPECT_EQ(fs::status(program_file).permissions() & fs::perms::all, fs::perms(0755));
    EXPECT_EQ(slurp(marker), "new program ran with " + endpoint() + "\n");
    EXPECT_EQ(slurp(data / "updates.json").find("\"lastError\":null") != std::string::npos, true);
    std::size_t left = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(app)) ++left;
    EXPECT_EQ(left, 1u) << "no probe or temporary file stays";
}

TEST_F(UpdateDriver, UnwritableFolderStagesAndTheRestartLacksPermission) {
    const std::string package = "#!/bin/sh\necho new > \"$KOVRA_MARKER\"\n";
    release(with_package(package));
    const auto args = driver_args();
    ::chmod(app.c_str(), 0555);
    // In a folder of mode 0555 no file can be created or renamed, so the package is staged instead
    // of installed. The mode is restored right after the run so the folder can be emptied again.
    const auto ran = run(args, {"KOVRA_MARKER=" + marker.string()});
    ::chmod(app.c_str(), 0755);
    const auto lines = lines_of(ran.out);
    ASSERT_EQ(lines.size(), 3u) << ran.out;
    EXPECT_EQ(lines[1]["ok"]["phase"], "ready") << ran.out;
    EXPECT_EQ(lines[2]["err"],
              "Administrator permission was not given; the update was not installed.");
    // The script would have created the marker, so its absence shows that the new program was not
    // started.
    EXPECT_FALSE(fs::exists(marker));
    EXPECT_NE(slurp(program_file), package);
    EXPECT_NE(slurp(data / "updates.json").find("\"code\":\"permission\""), std::string::npos);
}

}  // namespace
}  // namespace updates_test
