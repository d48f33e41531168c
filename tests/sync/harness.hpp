// The world the sync harnesses drive: a sync pair on temp folders over the
// test server, the other computer that changes the drive, the steps of a
// scenario, and the readings the checks compare (both trees, the trashes, the
// pair's status and the request log with ids replaced by names).
//
// Shared by the golden scenarios (integration_tests) and the crash loop
// (crash_tests, which link the counting crash points).
#pragma once

#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "b64/b64.hpp"
#include "crash.hpp"
#include "desktop/support/language.hpp"
#include "desktop/support/permissions.hpp"
#include "download/fetch.hpp"
#include "index/index.hpp"
#include "integration/fixture.hpp"
#include "sync/crash/points.hpp"
#include "prim/hash.hpp"
#include "session/session.hpp"
#include "syncfolder/apply.hpp"
#include "syncfolder/engine.hpp"
#include "syncfolder/plan.hpp"
#include "syncfolder/scan.hpp"
#include "syncfolder/store.hpp"
#include "syncfolder/trash.hpp"
#include "upload/engine.hpp"
#include "upload/records.hpp"
#include "versions/history.hpp"

namespace sync_harness {

namespace fs = std::filesystem;
namespace sf = ridez_desktop::syncfolder;
namespace core = kovra_ridez_core;
using core::Id;
using integration::json;

// ---- names and contents -----------------------------------------------------------

// A name as the goldens show it: bytes outside printable ASCII, the space
// and "%" as %XX, so that NFC and NFD twins tell apart.
inline std::string escaped(std::string_view name) {
    static const char hex[] = "0123456789ABCDEF";
    std::string out;
    for (const char ch : name) {
        const auto c = static_cast<unsigned char>(ch);
        if (c > 0x20 && c < 0x7f && c != '%') {
            out.push_back(ch);
        } else {
            out += '%';
            out += hex[c >> 4];
            out += hex[c & 15];
        }
    }
    return out;
}

// The other way: %XX back to its byte, everything else as it stands.
inline std::string unescaped(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size() && std::isxdigit(text[i + 1]) &&
            std::isxdigit(text[i + 2])) {
            out.push_back(
                static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16)));
            i += 2;
        } else {
            out.push_back(text[i]);
        }
    }
    return out;
}

inline core::Bytes read_bytes(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return core::Bytes(std::istreambuf_iterator<char>(in), {});
}

inline std::string sha_hex(core::ByteView bytes) {
    const auto digest = core::prim::sha256(bytes);
    return ridez_desktop::b64::hex(digest);
}

// The golden's short form of a content hash.
inline std::string short_sha(const std::string& hex) {
    return hex.substr(0, 12);
}

// ---- trees ------------------------------------------------------------------------

// One line a tree item: "d path", "f path size sha", "l path -> target".
struct Item {
    char kind = 'f';
    std::string path;  // "/"-separated, unescaped
    std::uint64_t size = 0;
    std::string sha;             // whole hex; files only
    std::string target;          // links only
    std::uint64_t versions = 0;  // drive files only

    std::string line() const {
        std::string out = std::string(1, kind) + ' ' + escaped(path);
        if (kind == 'f') out += ' ' + std::to_string(size) + ' ' + short_sha(sha);
        if (kind == 'l') out += " -> " + escaped(target);
        if (versions) out += " versions " + std::to_string(versions);
        return out;
    }
};

// Everything under `top`, links not followed, by path bytes; paths begin with
// `prefix`.
inline std::vector<Item> local_items(const fs::path& top, const std::string& prefix = "") {
    std::vector<Item> out;
    std::error_code ec;
    if (!fs::is_directory(fs::symlink_status(top, ec))) return out;
    for (auto it = fs::recursive_directory_iterator(top, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
        Item item;
        item.path = prefix + it->path().lexically_relative(top).generic_string();
        const auto status = it->symlink_status();
        if (fs::is_symlink(status)) {
            item.kind = 'l';
            item.target = fs::read_symlink(it->path(), ec).string();
        } else if (fs::is_directory(status)) {
            item.kind = 'd';
        } else if (fs::is_regular_file(status)) {
            const auto bytes = read_bytes(it->path());
            item.size = bytes.size();
            item.sha = sha_hex(bytes);
        } else {
            item.kind = '?';
        }
        out.push_back(std::move(item));
    }
    std::sort(out.begin(), out.end(), [](const Item& a, const Item& b) { return a.path < b.path; });
    return out;
}

inline std::string lines(const std::vector<Item>& items) {
    std::string out;
    for (const Item& i : items) out += i.line() + '\n';
    return out;
}

// The names used for hidden work in a pair's folder: halfway renames,
// partial downloads and staged releases.
inline bool hidden_work(std::string_view name) {
    return name.find(".qel-move-") != std::string_view::npos ||
           name.find(".qel-release-") != std::string_view::npos ||
           name.find(".qel-part") != std::string_view::npos;
}

// A trash over a folder whose numbered names survive the process: each
// trashed item goes to "<n>-<name>" with n one more than the bin holds.
class BinTrash final : public sf::trash::Trash {
  public:
    explicit BinTrash(fs::path bin) : bin_(std::move(bin)) { fs::create_directories(bin_); }

    std::expected<void, std::string> trash(const fs::path& path) override {
        struct stat st {};
        if (::lstat(path.c_str(), &st) != 0) return std::unexpected(std::string("missing"));
        std::error_code ec;
        std::size_t n = 0;
        for (auto it = fs::directory_iterator(bin_, ec); !ec && it != fs::directory_iterator();
             it.increment(ec))
            ++n;
        fs::path now;
        do now = bin_ / (std::to_string(n++) + "-" + path.filename().string());
        while (fs::exists(fs::symlink_status(now)));
        fs::rename(path, now, ec);
        if (ec) return std::unexpected(ec.message());
        return {};
    }

  private:
    fs::path bin_;
};

// The bin's items with the numbers taken off the top names.
inline std::vector<Item> bin_items(const fs::path& bin) {
    auto items = local_items(bin);
    for (Item& i : items) {
        const auto dash = i.path.find('-');
        if (dash != std::string::npos) i.path = i.path.substr(dash + 1);
    }
    std::stable_sort(items.begin(), items.end(),
                     [](const Item& a, const Item& b) { return a.path < b.path; });
    return items;
}

// ---- the request log ----------------------------------------------------------------

// Replaces ids in texts by names: known ids by the name given for them,
// others (22 base64url characters, or 16 hexadecimal digits) by "{?}", since
// the order in which parallel requests meet them is not fixed.
class Namer {
  public:
    void name(const std::string& id, std::string as) { known_[id] = std::move(as); }

    std::string operator()(const std::string& text) {
        static const std::regex token("[A-Za-z0-9_-]{22}|[0-9a-f]{16}");
        std::string out;
        auto last = text.cbegin();
        for (std::sregex_iterator it(text.begin(), text.end(), token), end; it != end; ++it) {
            const auto& m = *it;
            // Only whole tokens: not part of a longer run of such characters.
            const auto begin = m[0].first, stop = m[0].second;
            const auto word = [](char c) {
                return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '-';
            };
            if ((begin != text.cbegin() && word(*(begin - 1))) ||
                (stop != text.cend() && word(*stop)))
                continue;
            out.append(last, begin);
            out += of(m.str());
            last = stop;
        }
        out.append(last, text.cend());
        return out;
    }

  private:
    std::string of(const std::string& id) {
        if (auto k = known_.find(id); k != known_.end()) return k->second;
        return "{?}";
    }

    std::map<std::string, std::string> known_;
};

// ---- scenarios ------------------------------------------------------------------------

struct Step {
    // "local", "ridez", "clock", "fault", "crash", "settle", "check", "forget",
    // "restart", "ask", "answer", "at"
    std::string verb;
    std::vector<std::string> words;  // what follows the verb
    std::size_t line = 0;

    std::string arg(std::size_t i) const { return i < words.size() ? words[i] : std::string(); }
    // The words from `i` on, joined by one space.
    std::string rest(std::size_t i) const {
        std::string out;
        for (; i < words.size(); ++i) out += (out.empty() ? "" : " ") + words[i];
        return out;
    }
};

// One step a line; blank lines and lines beginning "#" are left out.
inline std::vector<Step> read_steps(std::istream& in) {
    std::vector<Step> steps;
    std::string text;
    for (std::size_t n = 1; std::getline(in, text); ++n) {
        std::istringstream words(text);
        Step s;
        s.line = n;
        if (!(words >> s.verb) || s.verb.starts_with('#')) continue;
        for (std::string w; words >> w;) s.words.push_back(w);
        steps.push_back(std::move(s));
    }
    return steps;
}

inline std::vector<Step> read_steps(const std::vector<std::string>& lines) {
    std::string all;
    for (const auto& l : lines) all += l + '\n';
    std::istringstream in(all);
    return read_steps(in);
}

// ---- the world ------------------------------------------------------------------------

// How one settle in a child process ended.
struct ChildEnd {
    bool exited = false;
    int code = -1;
    std::vector<integration::Seen> requests;  // the settle's own
};

// A sync pair between the folder "pair" of a temp folder and the drive folder
// "Sync", with its state in the app data folder of this computer and a bin
// for its local trash; the other computer changes the drive and reads it.
class SyncWorld : public integration::InDrive {
  protected:
    // Exit codes of a settle in a child.
    static constexpr int settled_idle = 0;
    static constexpr int settled_busy = 3;  // a settle ended "syncing" or "error"
    static constexpr int could_not_open = 2;

    void SetUp() override {
        InDrive::SetUp();
        if (HasFatalFailure()) return;
        world = files.path / "world";
        local_root = world / "pair";
        bin = world / "bin";
        fs::create_directories(local_root);
        fs::create_directories(bin);
        scratch = files.path / "scratch";
        fs::create_directories(scratch);
        auto made = session->create_folder(root, "Sync");
        ASSERT_TRUE(made);
        pair_folder = *made;
        options = sf::Options::defaults();
        pair.local = local_root;
        pair.ridez = pair_folder;
        open_engine(true);
        ASSERT_TRUE(engine);
        other = open_session(second_computer(there));
        ASSERT_TRUE(other);
        ASSERT_TRUE(other->sync());
        (void)read_log();
    }

    void TearDown() override {
        kovra_ridez_core::crash::before_next({}, {});  // an "at" step its settle never reached
        engine.reset();
        other.reset();
        // A mount a scenario left must not outlive it, whatever its end.
        for (const fs::path& at : mounts_) (void)::umount2(at.c_str(), MNT_DETACH);
        mounts_.clear();
        InDrive::TearDown();
    }

    fs::path state_folder() const { return here.data->path / "sync-harness"; }

    // The engine over the pair's stored state; `fresh` stores the settings
    // first (a new pair, or one whose state files were lost).
    void open_engine(bool fresh) {
        engine.reset();
        auto store = sf::FileStore::open_named(state_folder(), "sync", context.id, account_key);
        if (!store) {
            ADD_FAILURE() << store.error();
            return;
        }
        if (fresh) {
            store->set_pair(pair);
            if (auto saved = store->save(); !saved) ADD_FAILURE() << saved.error();
        }
        engine = sf::SyncFolder::for_pair("main", session,
                                          std::make_unique<sf::FileStore>(std::move(*store)),
                                          std::make_shared<BinTrash>(bin), options);
    }

    // Lets go of this computer's session and engine, so that a child process
    // can open them from disk.
    void close_pair() {
        engine.reset();
        session.reset();
    }

    // This computer's session and the engine, opened again from disk.
    bool reopen_pair() {
        close_pair();
        session = open_session(restore(here));
        if (!session) return false;
        open_engine(false);
        return engine != nullptr;
    }

    // Settles in a forked child with `env` set, up to `rounds` times until
    // the pair is idle. The child opens the session and the engine from disk
    // on a transport of its own before `env` is set, so that crash steps
    // count from the settle's first one, and leaves the status it ended with in
    // `child_status()`; this process opens them again afterwards. The
    // requests of the openings are left out of the log. `prepare` runs in the
    // child after the openings and before `env` is set: what only the
    // engine's memory holds (answers to its questions) is given there.
    // `unprivileged`: the child first gives up overriding permissions.
    ChildEnd settle_in_child(const std::vector<std::pair<std::string, std::string>>& env,
                             int rounds = 1, const std::function<void()>& prepare = {},
                             bool unprivileged = false) {
        std::error_code ec;
        fs::remove(status_file(), ec);
        close_pair();
        const pid_t pid = ::fork();
        if (pid == 0) {
            // Before anything starts a thread, which would keep the rights.
            std::optional<ridez_desktop::testing::WithoutPermissionOverride> plain;
            if (unprivileged && !plain.emplace().dropped()) ::_exit(could_not_open);
            transport = ridez_desktop::net::SystemTransport::create().value();
            session = open_session(restore(here));
            if (!session) ::_exit(could_not_open);
            open_engine(false);
            if (!engine) ::_exit(could_not_open);
            if (prepare) prepare();
            (void)read_log();
            // Steps count from the settle on, in this child alone.
            for (const auto& [name, value] : env) ::setenv(name.c_str(), value.c_str(), 1);
            kovra_ridez_core::crash::restart();
            int code = settled_busy;
            for (int i = 0; i < rounds && code != settled_idle; ++i)
                code = engine->settle().state == sf::PairState::Idle ? settled_idle : settled_busy;
            std::ofstream(status_file()) << engine->status().to_json().dump();
            ::_exit(code);
        }
        ChildEnd end;
        int status = 0;
        if (pid > 0 && ::waitpid(pid, &status, 0) == pid) {
            end.exited = WIFEXITED(status);
            end.code = end.exited ? WEXITSTATUS(status) : -1;
        }
        end.requests = read_log();
        EXPECT_TRUE(reopen_pair());
        (void)read_log();
        return end;
    }

    fs::path status_file() const { return files.path / "child-status.json"; }

    // The status the last child settle ended with; null when it ended
    // before it could tell.
    json child_status() const {
        std::ifstream in(status_file());
        return in ? json::parse(in, nullptr, false) : json();
    }

    // The same in the order the status writes its keys; none when the child
    // ended before it could tell.
    std::optional<nlohmann::ordered_json> child_status_in_order() const {
        std::ifstream in(status_file());
        if (!in) return std::nullopt;
        auto j = nlohmann::ordered_json::parse(in, nullptr, false);
        if (j.is_discarded()) return std::nullopt;
        return j;
    }

    // ---- the drive as a session sees it ----------------------------------------------

    struct DriveItem {
        Id id{};
        std::string path;
        bool folder = false;
        bool trashed = false;  // itself or a folder above it
        std::optional<Id> version;
    };

    // Every item under the pair's drive folder, trashed ones too, by path.
    std::vector<DriveItem> drive_items(ridez_desktop::session::RidezSession& s) {
        std::vector<DriveItem> out;
        std::function<void(const Id&, const std::string&, bool)> walk =
            [&](const Id& folder, const std::string& above, bool trashed) {
                auto kids = s.with_index(
                    [&](ridez_desktop::index::Index& ix) { return ix.children(folder); });
                if (!kids) return;
                for (const auto& c : *kids) {
                    DriveItem d{c.id,
                                above.empty() ? c.metadata.name : above + "/" + c.metadata.name,
                                c.folder, trashed || c.trashed, c.current_version};
                    out.push_back(d);
                    if (c.folder) walk(c.id, d.path, d.trashed);
                }
            };
        walk(pair_folder, "", false);
        std::sort(out.begin(), out.end(),
                  [](const DriveItem& a, const DriveItem& b) { return a.path < b.path; });
        return out;
    }

    // The size and SHA-256 of one version, fetched once.
    std::optional<std::pair<std::uint64_t, std::string>> version_content(
        ridez_desktop::session::RidezSession& s, const Id& node, const Id& version) {
        if (auto c = contents_.find(version); c != contents_.end()) return c->second;
        auto got = ridez_desktop::download::fetch(s, nullptr, node, version, scratch, nullptr, {});
        if (!got) return std::nullopt;
        std::error_code ec;
        const auto size = fs::file_size(got->part.path(), ec);
        return contents_[version] = {size, ridez_desktop::b64::hex(got->sha256)};
    }

    // The versions of a file, current one included, as the server lists them.
    std::vector<Id> version_ids(ridez_desktop::session::RidezSession& s, const Id& node) {
        std::vector<Id> out;
        auto listed = ridez_desktop::versions::list(s, node);
        if (!listed) return out;
        for (const auto& v : *listed)
            if (auto id = ridez_desktop::b64::id(v.id)) out.push_back(*id);
        return out;
    }

    // The drive's items as tree lines: those in place, and those trashed.
    std::pair<std::vector<Item>, std::vector<Item>> drive_trees(
        ridez_desktop::session::RidezSession& s, bool count_versions) {
        std::vector<Item> live, trashed;
        for (const DriveItem& d : drive_items(s)) {
            Item item;
            item.path = d.path;
            item.kind = d.folder ? 'd' : 'f';
            if (!d.folder && d.version)
                if (auto c = version_content(s, d.id, *d.version)) {
                    item.size = c->first;
                    item.sha = c->second;
                }
            if (!d.folder && count_versions) item.versions = version_ids(s, d.id).size();
            (d.trashed ? trashed : live).push_back(std::move(item));
        }
        return {live, trashed};
    }

    // Gives every drive item under the pair its path as its name, and each
    // version of a file its path and its number, the first one made being 1.
    void name_ids(Namer& namer, ridez_desktop::session::RidezSession& s) {
        namer.name(ridez_desktop::b64::encode(root), "{root}");
        namer.name(ridez_desktop::b64::encode(pair_folder), "{pair}");
        for (const DriveItem& d : drive_items(s)) {
            namer.name(ridez_desktop::b64::encode(d.id), "{" + escaped(d.path) + "}");
            if (d.folder) continue;
            const auto versions = version_ids(s, d.id);  // newest first
            for (std::size_t i = 0; i < versions.size(); ++i)
                namer.name(ridez_desktop::b64::encode(versions[i]),
                           "{" + escaped(d.path) + " v" + std::to_string(versions.size() - i) +
                               "}");
        }
    }

    // ---- steps ----------------------------------------------------------------------------

    fs::path local_path(const std::string& rel) const {
        const std::string plain = unescaped(rel);
        return plain == "." ? local_root : local_root / plain;
    }

    // A step's content: "#N" is N bytes made from the path, else the text.
    core::Bytes content_of(const Step& step, std::size_t from) const {
        const std::string text = step.rest(from);
        if (text.size() > 1 && text[0] == '#' &&
            std::all_of(text.begin() + 1, text.end(), [](char c) { return std::isdigit(c); }))
            return integration::content(std::stoull(text.substr(1)),
                                        std::hash<std::string>{}(step.arg(0)));
        return integration::bytes_of(text);
    }

    // The drive folder at `rel` under the pair folder, made where missing.
    std::optional<Id> ridez_folder(const std::string& rel) {
        Id at = pair_folder;
        std::string walked;
        std::istringstream parts(rel);
        for (std::string name; std::getline(parts, name, '/');) {
            if (name.empty()) continue;
            walked += (walked.empty() ? "" : "/") + name;
            if (auto found = ridez_item(walked)) {
                at = *found;
                continue;
            }
            auto made = other->create_folder(at, name);
            if (!made) return std::nullopt;
            at = *made;
        }
        return at;
    }

    std::optional<Id> ridez_item(const std::string& rel) {
        for (const DriveItem& d : drive_items(*other))
            if (d.path == rel && !d.trashed) return d.id;
        return std::nullopt;
    }

    // Runs one step other than settle, check and crash; false with a
    // failure added when it cannot be done.
    bool change(const Step& step) {
        const std::string what = step.arg(0);
        if (step.verb == "local") return local_change(step);
        if (step.verb == "ridez") {
            // The other computer sees what this one sent before it changes it.
            EXPECT_TRUE(other->sync());
            const bool done = ridez_change(step);
            EXPECT_TRUE(other->sync());
            (void)read_log();
            return done;
        }
        if (step.verb == "clock" && what.starts_with('+')) {
            clock->sleep(std::stoull(what.substr(1)) * 1000, {});
            return true;
        }
        if (step.verb == "fault") {
            if (what == "clear")
                test_switch("/test/faults", json{{"clear", true}});
            else
                test_switch("/test/faults",
                            json{{"path", what},
                                 {"status", std::stoi(step.arg(1))},
                                 {"count", step.words.size() > 2 ? std::stoi(step.arg(2)) : 1}});
            (void)read_log();
            return true;
        }
        if (step.verb == "at" && step.words.size() > 1) {
            // The step after the label is made in the settle's own thread,
            // just before its next durable step of that label.
            Step later;
            later.verb = step.arg(1);
            later.words.assign(step.words.begin() + 2, step.words.end());
            later.line = step.line;
            kovra_ridez_core::crash::before_next(unescaped(what),
                                                 [this, later] { (void)change(later); });
            return true;
        }
        if (step.verb == "ask" && (what == "on" || what == "off")) {
            const auto set = engine->set_ask(what == "on");
            EXPECT_TRUE(set) << "line " << step.line;
            return set.has_value();
        }
        if (step.verb == "answer") {
            const auto answer = sf::read_answer(what);
            if (!answer) {
                ADD_FAILURE() << "line " << step.line << ": unknown answer " << what;
                return false;
            }
            const auto given = engine->resolve(std::nullopt, *answer);
            EXPECT_TRUE(given) << "line " << step.line;
            return given.has_value();
        }
        if (step.verb == "decide") {
            const std::map<std::string, sf::guard::Answer> choices = {
                {"delete", sf::guard::Answer::Delete},
                {"restore", sf::guard::Answer::Restore},
                {"later", sf::guard::Answer::Later}};
            const auto choice = choices.find(what);
            if (choice == choices.end()) {
                ADD_FAILURE() << "line " << step.line << ": unknown choice " << what;
                return false;
            }
            const auto held = engine->status().held;
            EXPECT_FALSE(held.empty()) << "line " << step.line << ": nothing is held";
            bool done = !held.empty();
            for (const auto& batch : held) {
                const auto given = engine->decide(batch.side, batch.id, choice->second);
                EXPECT_TRUE(given) << "line " << step.line;
                done = done && given.has_value();
            }
            return done;
        }
        if (step.verb == "restart") {
            // The program started again: nothing of the engine's memory
            // stays, only what the pair stored.
            const bool opened = reopen_pair();
            EXPECT_TRUE(opened) << "line " << step.line;
            (void)read_log();
            return opened;
        }
        if (step.verb == "forget" && what == "state") {
            engine.reset();
            std::error_code ec;
            fs::remove_all(state_folder(), ec);
            open_engine(true);
            return engine != nullptr;
        }
        ADD_FAILURE() << "line " << step.line << ": unknown step " << step.verb << ' ' << what;
        return false;
    }

    bool local_change(const Step& step) {
        const std::string what = step.arg(0);
        const fs::path at = local_path(step.arg(1));
        std::error_code ec;
        if (what == "write") {
            fs::create_directories(at.parent_path(), ec);
            const auto bytes = content_of(step, 2);
            written.insert(sha_hex(bytes));
            integration::write_file(at, bytes);
            return fs::exists(at);
        }
        if (what == "save") {
            // An editor's safe save: a new file beside, renamed over the name.
            const fs::path temp = at.parent_path() / (".~" + at.filename().string());
            const auto bytes = content_of(step, 2);
            written.insert(sha_hex(bytes));
            integration::write_file(temp, bytes);
            fs::rename(temp, at, ec);
            EXPECT_FALSE(ec) << "line " << step.line << ": " << ec.message();
            return !ec;
        }
        if (what == "mkdir") return fs::create_directories(at, ec) || fs::is_directory(at);
        if (what == "mv") {
            const fs::path to = local_path(step.arg(2));
            fs::create_directories(to.parent_path(), ec);
            fs::rename(at, to, ec);
        } else if (what == "rm") {
            fs::remove_all(at, ec);
        } else if (what == "link") {
            fs::create_symlink(unescaped(step.arg(2)), at, ec);
        } else if (what == "fifo") {
            if (::mkfifo(at.c_str(), 0644) != 0) ec.assign(errno, std::generic_category());
        } else if (what == "mount") {
            // An empty file system over the folder; skipped where mounting
            // is not allowed.
            if (::mount("tmpfs", at.c_str(), "tmpfs", 0, "size=1m") != 0) {
                const std::string why = std::strerror(errno);
                [&] { GTEST_SKIP() << "cannot mount a tmpfs here: " << why; }();
                return false;
            }
            mounts_.push_back(at);
            return true;
        } else if (what == "chmod") {
            // The mode in octal.
            const auto mode = static_cast<fs::perms>(std::stoul(step.arg(2), nullptr, 8));
            fs::permissions(at, mode, fs::perm_options::replace, ec);
        } else if (what == "unmount") {
            if (::umount2(at.c_str(), 0) != 0) ec.assign(errno, std::generic_category());
            std::erase(mounts_, at);
        } else if (what == "touch") {
            // Now, or "+s" / "-s" seconds from now.
            const std::string by = step.arg(2);
            const long long shift = by.empty() ? 0 : std::stoll(by);
            timeval now{};
            ::gettimeofday(&now, nullptr);
            now.tv_sec += shift;
            const timeval times[2] = {now, now};
            if (::lutimes(at.c_str(), times) != 0) ec.assign(errno, std::generic_category());
        } else {
            ADD_FAILURE() << "line " << step.line << ": unknown local step " << what;
            return false;
        }
        EXPECT_FALSE(ec) << "line " << step.line << ": " << ec.message();
        return !ec;
    }

    bool ridez_change(const Step& step) {
        const std::string what = step.arg(0);
        const std::string rel = unescaped(step.arg(1));
        const fs::path p(rel);
        const std::string parent = p.parent_path().generic_string();
        const std::string name = p.filename().string();
        if (what == "mkdir") return ridez_folder(rel).has_value();
        if (what == "write") {
            const auto folder = ridez_folder(parent);
            if (!folder) return false;
            const fs::path source = scratch / std::to_string(++uploads_) / name;
            fs::create_directories(source.parent_path());
            const auto bytes = content_of(step, 2);
            written.insert(sha_hex(bytes));
            integration::write_file(source, bytes);
            ridez_desktop::upload::Options up;
            bool done = false;
            if (const auto node = ridez_item(rel)) {
                auto local = other->local(*node);
                done = local &&
                       ridez_desktop::upload::upload_version(other, source, *local, nullptr, up);
            } else {
                done = ridez_desktop::upload::upload_new(other, source, *folder, nullptr, up)
                           .has_value();
            }
            EXPECT_TRUE(done) << "line " << step.line;
            return done;
        }
        const auto node = ridez_item(rel);
        if (!node) {
            ADD_FAILURE() << "line " << step.line << ": nothing at " << rel << " in the drive";
            return false;
        }
        if (what == "rm") return other->move_to_trash(*node).has_value();
        if (what == "mv") {
            const fs::path to(unescaped(step.arg(2)));
            const auto into = ridez_folder(to.parent_path().generic_string());
            if (!into) return false;
            if (to.parent_path().generic_string() != parent && !other->move_to(*node, *into))
                return false;
            if (to.filename().string() != name && !other->rename(*node, to.filename().string()))
                return false;
            return true;
        }
        ADD_FAILURE() << "line " << step.line << ": unknown ridez step " << what;
        return false;
    }

    // ---- readings --------------------------------------------------------------------------

    // The pair's status without times, ids as names: the conflicts' times of
    // the run read "{time}". `shown`: a status other than the engine's.
    std::string status_text(Namer& namer, const nlohmann::ordered_json* shown = nullptr) {
        auto j = shown ? *shown : engine ? engine->status().to_json() : nlohmann::ordered_json();
        j.erase("lastMs");
        if (j.contains("conflicts"))
            for (auto& c : j["conflicts"])
                for (const char* key : {"hereMs", "ridezMs"})
                    if (c.contains(key) && c[key].is_number()) c[key] = "{time}";
        return namer(j.dump(1));
    }

    // Normalised request lines in byte order (the lanes of a pass send in
    // parallel, so their order is not fixed).
    // The tokens of content addresses ("/get/<token>", "/put/<token>") are
    // new on every run and name no item, so they all read "{object}".
    static std::vector<std::string> request_lines(Namer& namer,
                                                  const std::vector<integration::Seen>& seen) {
        static const std::regex content("^/(get|put)/[A-Za-z0-9_-]{43}");
        std::vector<std::string> out;
        for (const auto& s : seen) {
            const std::string path = std::regex_replace(s.path, content, "/$1/{object}",
                                                        std::regex_constants::format_first_only);
            out.push_back(namer(s.method + ' ' + path + ' ' + std::to_string(s.status)));
        }
        std::sort(out.begin(), out.end());
        return out;
    }

    // ---- a fresh plan -----------------------------------------------------------------------

    // The records a new plan does not find Unchanged, as "key: verdict".
    std::vector<std::string> unsettled_records() {
        std::vector<std::string> out;
        auto records = engine->with_store([](sf::SyncStore& s) { return s.records(); });
        if (!records) return {"the store lock"};
        auto scanned = sf::scan::scan(local_root, options.packages);
        if (!scanned) return {"scan failed"};
        sf::Records by_node;
        for (auto& r : *records) by_node.emplace(r.node, r);
        const auto changes = sf::plan::local_changes(
            by_node, *scanned, [](const sf::scan::LocalItem&) { return std::nullopt; });
        for (const auto& [node, verdict] : changes.nodes) {
            if (std::holds_alternative<sf::plan::Unchanged>(verdict)) continue;
            static const char* names[] = {"unchanged", "changed", "gone", "moved"};
            out.push_back(by_node.at(node).key + ": " + names[verdict.index()]);
        }
        for (const auto& added : changes.added) out.push_back(added + ": added");
        std::sort(out.begin(), out.end());
        return out;
    }

    std::shared_ptr<sf::SyncFolder> engine;
    std::shared_ptr<ridez_desktop::session::RidezSession> other;
    integration::Computer there;
    sf::Options options;
    sf::Pair pair;
    Id pair_folder{};
    fs::path world, local_root, bin, scratch;
    std::set<std::string> written;  // every content a step wrote, as SHA-256 hex

  private:
    // The goldens hold the status's texts in English.
    ridez_desktop::testing::ScopedLanguage language_{ridez_desktop::i18n::Lang::English};
    std::map<Id, std::pair<std::uint64_t, std::string>> contents_;
    int uploads_ = 0;
    std::vector<fs::path> mounts_;  // tmpfs mounts of the scenario, still up
};

}  // namespace sync_harness
