/*
 * Keeps the list of sync pairs in memory beside one running engine per usable pair, and writes the
 * list back sealed after a change. Opening reads the sealed list, opens each pair's own store and
 * builds engines from the stores that hold settings. Adding checks the local folder, settles and
 * checks the drive folder, saves the new store, then publishes the engine and the id; removing
 * goes the other way, detaching first. List, engines and the shares callback have a mutex each,
 * held briefly, while a fourth covers a whole add or remove. Index lookups go through the session,
 * and a lookup that yields nothing is reported as locked.
 */
#include "syncfolder/pairs.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <set>
#include <system_error>
#include <utility>

#include "api/explain.hpp"
#include "cbor.hpp"
#include "changes/names.hpp"
#include "changes/text.hpp"
#include "crash.hpp"
#include "device/device.hpp"
#include "i18n/i18n.hpp"
#include "index/index.hpp"
#include "random.hpp"
#include "sealed/sealed.hpp"
#include "secrets/secrets.hpp"
#include "session/session.hpp"
#include "setup/connection.hpp"
#include "setup/env.hpp"
#include "store/account_folder.hpp"
#include "syncfolder/names.hpp"

namespace ridez_desktop::syncfolder::pairs {

namespace fs = std::filesystem;
namespace core = kovra_ridez_core;
using core::cbor::Value;

namespace {

std::string pairs_state_open(const std::string& error) {
    return i18n::tf("sync.state_open", {{"error", error}});
}

std::string pairs_explain(const api::ApiError& error) {
    return api::explain(error);
}

// Exactly 16 values 0 to 255 in an array.
std::optional<Id> pairs_id_of(const Value& v) {
    const auto* items = v.as_array();
    // The length is settled before the loop indexes the array, so a shorter or longer one is
    // refused and never read past its end.
    if (!items || items->size() != 16) return std::nullopt;
    Id out{};
    for (std::size_t i = 0; i < out.size(); ++i) {
        auto n = (*items)[i].as_uint();
        // Without this bound the cast below would wrap: 256 would become 0 and yield a different
        // id instead of a refusal.
        if (!n || *n > 255) return std::nullopt;
        out[i] = static_cast<std::uint8_t>(*n);
    }
    return out;
}

// The first pair's snapshot is there, or cannot be looked up: either way the
// pair "main" is not given up on.
bool pairs_first_may_exist(const fs::path& folder) {
    struct stat st {};
    // errno is read only after stat has failed. ENOENT alone counts as missing; a permission error
    // (EACCES), for example, still answers true.
    return ::stat((folder / "sync.qel").c_str(), &st) == 0 || errno != ENOENT;
}

// The folder, not in the trash, among `parent`'s children named `name`.
std::optional<Id> pairs_child_named(const index::Index& index, const Id& parent,
                                    std::string_view name) {
    // The first match in the index's order wins. Names are compared by the drive's own name rule,
    // not byte by byte, and a plain file of that name does not count.
    for (const auto& child : index.children(parent))
        if (child.folder && !child.trashed &&
            core::changes::names::same_name(child.metadata.name, name))
            return child.id;
    return std::nullopt;
}

}  // namespace

// ---- the list's bytes ----------------------------------------------------------------

std::optional<core::SecretBytes> encode(const List& list) {
    core::SecretBytes out;
    core::cbor::SecretWriter w(out);
    // CBOR announces the number of entries up front, so this 3 has to match the three keys written
    // below. That is also why "computer" is written as null when unknown and not left out.
    w.map(3);
    w.text("format").uint(list.format);
    w.text("pairs").array(list.pairs.size());
    for (const std::string& id : list.pairs) {
        // An id that is not UTF-8 abandons the whole encoding, and the partly filled buffer goes
        // with it; save() then reports an error without touching the file.
        if (!core::changes::text::valid_utf8(id)) return std::nullopt;
        w.text(id);
    }
    w.text("computer");
    if (list.computer)
        w.byte_array(*list.computer);
    else
        w.null();
    // The writer's state is checked once here, after the last value, so a failure in an earlier
    // write is not mistaken for a finished list.
    if (!w.ok()) return std::nullopt;
    return out;
}

// Walks the map once, in whatever order the keys come, and notes which required keys were met.
// {"format": 1, "pairs": []} gives an empty list with no computer folder; the same map without
// "pairs" gives nothing.
std::optional<List> decode(ByteView plain) {
    auto value = core::cbor::decode(plain, core::cbor::Mode::Lenient);
    if (!value) return std::nullopt;
    const auto* map = value->as_map();
    if (!map) return std::nullopt;
    List out;
    bool format = false;
    bool pairs = false;
    std::set<std::string, std::less<>> seen;
    for (const auto& [key, v] : *map) {
        const auto* text = key.as_text();
        // Keys that are not text are passed over before the duplicate check, so that check covers
        // text keys only, unknown ones included.
        if (!text) continue;
        const std::string name(text->begin(), text->end());
        if (!seen.insert(name).second) return std::nullopt;
        if (name == "format") {
            auto n = v.as_uint();
            if (!n) return std::nullopt;
            // Any unsigned number is accepted here; open() is what insists on 1.
            out.format = *n;
            format = true;
        } else if (name == "pairs") {
            const auto* items = v.as_array();
            if (!items) return std::nullopt;
            for (const Value& item : *items) {
                const auto* id = item.as_text();
                if (!id) return std::nullopt;
                out.pairs.emplace_back(id->begin(), id->end());
            }
            pairs = true;
        } else if (name == "computer") {
            // Null leaves the id unset. A value that is present but not a proper id refuses the
            // list and is not treated as unknown.
            if (v.is_absent()) continue;
            auto id = pairs_id_of(v);
            if (!id) return std::nullopt;
            out.computer = *id;
        }
    }
    // Flags are needed because the defaults in List, format 1 and no pairs, look the same as
    // values that were really read.
    if (!format || !pairs) return std::nullopt;
    return out;
}

// ---- helpers ---------------------------------------------------------------------------

core::Result<std::string> new_id() {
    std::array<std::uint8_t, 4> bytes{};
    if (auto filled = core::random::fill(bytes); !filled) return std::unexpected(filled.error());
    // Eight digits and the terminator snprintf adds. Leading zeros are kept by %02x: the bytes 10,
    // 255, 0, 60 give "0aff003c".
    char text[9];
    std::snprintf(text, sizeof text, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
    return std::string(text, 8);
}

std::string file_name(std::string_view id) {
    return FileStore::base_name(id);
}

// For a folder B inside A inside the root R the result is {R, A, B}: front() is the root and
// back() the node itself. Callers rely on the result never being empty.
std::vector<Id> chain(const index::Index& index, const Id& id) {
    auto path = index.path(id);
    // An unknown path falls back to the id alone, so a caller comparing front() with the root
    // finds no match for a folder whose place is not known.
    if (!path || path->empty()) return {id};
    std::vector<Id> out;
    out.reserve(path->size());
    for (const auto& node : *path) out.push_back(node.id);
    return out;
}

std::string locked() {
    return std::string(i18n::t("common.lock"));
}

// ---- opening and saving ------------------------------------------------------------------

Pairs::Pairs(Made, std::shared_ptr<session::RidezSession> session,
             std::shared_ptr<trash::Trash> trash, Options options, core::Key key, fs::path folder)
    : session_(std::move(session)),
      trash_(std::move(trash)),
      options_(std::move(options)),
      key_(std::move(key)),
      folder_(std::move(folder)) {}

// Runs in a fixed order: key, private folder, leftovers, list, stores, engines. The object is
// filled without taking its mutexes, since no other thread can hold it before it is returned.
std::expected<std::shared_ptr<Pairs>, std::string> Pairs::open(
    std::shared_ptr<session::RidezSession> session, std::shared_ptr<trash::Trash> trash,
    Options options) {
    const setup::Env& env = session->connection().env();
    auto key = secrets::read_key(*env.secrets, secrets::item::index_key);
    if (!key) return std::unexpected(std::move(key.error()));
    // Two separate failures: the secret store could not be read, handled above, and it was read
    // but holds no index key, handled here.
    if (!*key) return std::unexpected(std::string(i18n::t("index.no_key")));

    const fs::path folder = store::account_dir(env.data_dir, session->context().account);
    if (auto ec = sealed::make_private_dirs(folder))
        return std::unexpected(pairs_state_open(ec.message()));

    // Packing folders of pairs stay; loose files are what a stopped pack left.
    std::error_code ec;
    // With the error code overloads a missing "packing" folder simply ends the loop before it
    // starts, and a failure halfway stops the cleaning without failing the opening.
    for (fs::directory_iterator it(folder / "packing", ec), end; !ec && it != end;
         it.increment(ec)) {
        std::error_code kind;
        // The link itself is examined, not its target, so symbolic links stay, as does an entry
        // whose type cannot be read.
        if (it->symlink_status(kind).type() == fs::file_type::regular) {
            std::error_code ignored;
            kovra_ridez_core::crash::point("pairs unlink");
            fs::remove(it->path(), ignored);
        }
    }

    auto pairs = std::make_shared<Pairs>(Made{}, session, std::move(trash), std::move(options),
                                         **key, folder);
    const sealed::Sealer sealer(pairs->key_, session->context().id);
    const fs::path file = folder / std::string(list_file);
    auto plain = sealer.read_checked(file, sealed::label::sync_pairs, sealed::limit::sync_pairs);
    // A read error must not fall through to the rebuild below, which would save a new list over
    // one that may still be intact. Only an absent, undecodable or differently formatted list is
    // rebuilt.
    if (!plain) return std::unexpected(pairs_state_open(plain.error().message()));
    std::optional<List> list;
    bool rebuilt = false;
    if (*plain) {
        list = decode(**plain);
        // A list that decodes but carries a format other than 1 is treated like one that does not
        // decode: moved aside, then replaced by a rebuilt list.
        if (!list || list->format != 1) {
            list.reset();
            (void)sealed::set_aside(file);
        }
    }
    if (!list) {
        list = List{};
        // A rebuilt list holds at most "main". With no first snapshot on disk it stays empty, as
        // for an account that has no pairs yet.
        if (pairs_first_may_exist(folder)) list->pairs.emplace_back("main");
        rebuilt = true;
    }

    // A pair whose store cannot be read keeps its place; one without
    // settings is left out until the list is next written.
    List kept = *list;
    kept.pairs.clear();
    for (std::string& id : list->pairs) {
        auto store = pairs->open_store(id);
        if (!store) {
            // Keeping the id here means a later save does not drop a pair just because its store
            // failed to open this time.
            kept.pairs.push_back(std::move(id));
            continue;
        }
        if (!store->pair()) continue;
        // Copied, because the next line moves the same string into the engine.
        kept.pairs.push_back(id);
        pairs->engines_.push_back(pairs->make_engine(std::move(id), std::move(*store)));
    }
    pairs->list_ = std::move(kept);

    if (rebuilt)
        if (auto saved = pairs->save(); !saved) return std::unexpected(std::move(saved.error()));
    // Comes after the loop, since it reaches only engines that already exist.
    pairs->share_out_computer();
    return pairs;
}

std::expected<FileStore, std::string> Pairs::open_store(std::string_view id) const {
    return FileStore::open_named(folder_, file_name(id), session_->context().id, key_);
}

// Consumes the store: the engine owns it from here on, so whatever the caller still wants to write
// or read through it must be done first.
Pairs::Engine Pairs::make_engine(std::string id, FileStore store) {
    return SyncFolder::for_pair(std::move(id), session_,
                                std::make_unique<FileStore>(std::move(store)), trash_, options_);
}

std::expected<void, std::string> Pairs::save() {
    // Held through encoding and writing, so concurrent saves cannot overlap and the file gets one
    // consistent state of the list. The mutex is not recursive: callers must have released it,
    // which is why they change the list inside small blocks.
    std::lock_guard held(list_mutex_);
    auto plain = encode(list_);
    if (!plain) return std::unexpected(std::string(i18n::t("sync.state_write")));
    const sealed::Sealer sealer(key_, session_->context().id);
    if (auto written =
            sealer.write(folder_ / std::string(list_file), sealed::label::sync_pairs, *plain);
        !written)
        return std::unexpected(
            i18n::tf("sync.state_write_error", {{"error", written.error().message()}}));
    return {};
}

// ---- engines and the computer folder -------------------------------------------------------

std::vector<Pairs::Engine> Pairs::engines() {
    // Returns a copy of the vector, so callers loop and call into engines without holding the
    // mutex. The shared pointers keep an engine alive even if it is removed meanwhile.
    std::lock_guard held(engines_mutex_);
    return engines_;
}

// Null when no engine has this id, which includes an id that ids() still lists because its store
// did not open.
Pairs::Engine Pairs::engine(std::string_view id) {
    std::lock_guard held(engines_mutex_);
    for (const Engine& e : engines_)
        if (e->id() == id) return e;
    return nullptr;
}

std::vector<std::string> Pairs::ids() {
    std::lock_guard held(list_mutex_);
    return list_.pairs;
}

std::optional<Id> Pairs::computer() {
    std::lock_guard held(list_mutex_);
    return list_.computer;
}

std::expected<void, std::string> Pairs::remember_computer(const Id& id) {
    bool changed = false;
    {
        std::lock_guard held(list_mutex_);
        // An id not yet known counts as different, so the first call writes the list; repeating
        // the same id costs no write.
        if (list_.computer != id) {
            list_.computer = id;
            changed = true;
        }
    }
    // The id stays in memory when the write fails.
    if (changed)
        if (auto saved = save(); !saved) return saved;
    share_out_computer();
    return {};
}

void Pairs::share_out_computer() {
    // Both the id and the engines are fetched as copies, so set_skip runs with neither mutex held.
    // With no known computer folder the engines are left as they are.
    const auto id = computer();
    if (!id) return;
    for (const Engine& e : engines()) e->set_skip({*id});
}

std::string Pairs::computer_name() const {
    // The device name is fitted to the drive's naming rules first; a name that cannot be made to
    // fit gives way to the fixed fallback, so the result can serve as a folder name.
    auto name = core::changes::names::fit_name(session_->connection().env().device_name.n, true);
    return name ? *name : std::string(device::this_fallback);
}

std::string Pairs::folder_name(const fs::path& local, const Places& places) const {
    // Tries three sources in turn: a fixed name when the folder is the iCloud root itself, the
    // last part of the path, then a fixed word. The cloud check needs a known home folder.
    if (places.home) {
        const fs::path r = settings::real(local);
        for (const auto& cloud : places.clouds) {
            if (cloud.provider != Provider::Icloud) continue;
            const fs::path c = settings::real(cloud.root);
            // Each path lying within the other means they are the same folder; a subfolder of the
            // iCloud root passes only one test and is named after its own last part.
            if (settings::within(r, c, true) && settings::within(c, r, true)) return "iCloud Ridez";
        }
    }
    fs::path normal = local.lexically_normal();
    // A trailing slash survives normalising and leaves an empty last part: "/home/u/Docs/" is cut
    // to "/home/u/Docs" and gives "Docs". "/" has nothing to cut, stays empty and ends at the
    // fixed word.
    if (normal.filename().empty() && normal.has_relative_path()) normal = normal.parent_path();
    const fs::path last = normal.filename();
    // A relative path can normalise to "." or end in "..", neither of which names a folder.
    if (!last.empty() && last != "." && last != "..") {
        const std::string text = names::nfc(settings::shown(last, std::nullopt));
        if (auto name = core::changes::names::fit_name(text, true)) return *name;
    }
    return "Klasör";
}

std::string Pairs::default_path(const fs::path& local, const Places& places) const {
    return computer_name() + "/" + folder_name(local, places);
}

// ---- the folder rules ---------------------------------------------------------------------

std::vector<settings::LocalPair> Pairs::locals(const Places& places) {
    std::vector<settings::LocalPair> out;
    for (const Engine& e : engines())
        if (auto p = e->pair()) out.push_back({p->local, settings::shown(p->local, places.home)});
    return out;
}

// As in check_ridez, the returned text is the reason for a refusal, and nothing means the choice
// is allowed.
std::optional<std::string> Pairs::check_local(const fs::path& local, const Places& places) {
    const auto pairs = locals(places);
    return settings::check_local(local, places, pairs);
}

void Pairs::set_shared_roots(SharedRoots roots) {
    std::lock_guard held(shared_mutex_);
    shared_roots_ = std::move(roots);
}

std::vector<Id> Pairs::shared_roots() {
    SharedRoots roots;
    {
        std::lock_guard held(shared_mutex_);
        // The callback is copied out and called after the lock is released, so it may take its
        // time or even call set_shared_roots without a deadlock.
        roots = shared_roots_;
    }
    return roots ? roots() : std::vector<Id>{};
}

std::optional<std::string> Pairs::check_ridez(const std::vector<Id>& chosen,
                                              const std::vector<Id>& computer_chain,
                                              const Places& places) {
    struct Found {
        Id ridez;
        std::string shown;
    };
    // Settings and shares are gathered before the index is entered, so neither the engines nor the
    // shares callback is called from inside the index lookup below, which only adds the chains.
    std::vector<Found> found;
    for (const Engine& e : engines())
        if (auto p = e->pair()) found.push_back({p->ridez, settings::shown(p->local, places.home)});
    const std::vector<Id> shared = shared_roots();

    auto root = session_->ridez_root();
    if (!root) return pairs_explain(root.error());
    auto existing = session_->with_index([&](index::Index& index) {
        std::vector<settings::RidezPair> out;
        out.reserve(found.size());
        for (Found& f : found) out.push_back({f.ridez, chain(index, f.ridez), std::move(f.shown)});
        return out;
    });
    if (!existing) return locked();
    return settings::check_ridez(
        settings::RidezChoice{chosen, computer_chain, *root, shared, *existing});
}

// ---- the default target ----------------------------------------------------------------------

std::expected<Id, std::string> Pairs::default_folder(const fs::path& local, const Places& places,
                                                     const Id& root, std::stop_token stop) {
    // Goes through three stages: look up what exists, run the rules on the chains, then create
    // what is missing. A refusal by the rules therefore leaves no new folder on the drive.
    const std::string cname = computer_name();

    // The computer folder: the remembered one while it is a live folder of
    // this drive, else one named after the computer directly in the root.
    std::optional<Id> computer_folder;
    std::optional<Id> named;
    const auto remembered = computer();
    auto looked = session_->with_index([&](index::Index& index) {
        if (remembered) {
            // Being a live folder is not enough: its chain must also start at the given root, so
            // an id remembered from elsewhere falls back to the search by name.
            auto node = index.local(*remembered);
            if (node && node->folder && !index.in_trash(*remembered) &&
                chain(index, *remembered).front() == root)
                computer_folder = *remembered;
        }
        if (!computer_folder) named = pairs_child_named(index, root, cname);
    });
    if (!looked) return std::unexpected(locked());
    if (named) {
        for (const Engine& e : engines()) {
            // A folder that a pair already syncs cannot become the computer folder, because
            // share_out_computer would make that very engine skip it.
            if (!e->syncs(*named)) continue;
            const auto p = e->pair();
            return std::unexpected(i18n::tf(
                "sync.computer_taken",
                {{"name", cname}, {"folder", p ? settings::shown(p->local, places.home) : ""}}));
        }
        computer_folder = named;
    }

    const std::string fname = folder_name(local, places);
    std::optional<Id> target;
    std::vector<Id> computer_chain;
    std::vector<Id> target_chain;
    auto chained = session_->with_index([&](index::Index& index) {
        if (computer_folder) {
            // With computer folder C present but no folder of the wanted name, the target chain
            // becomes {root, C, target_placeholder}. With neither present it is {root,
            // computer_placeholder, target_placeholder}, so the rules see the same depth in both
            // cases.
            target = pairs_child_named(index, *computer_folder, fname);
            computer_chain = chain(index, *computer_folder);
            if (target) {
                target_chain = chain(index, *target);
            } else {
                target_chain = computer_chain;
                target_chain.push_back(target_placeholder);
            }
        } else {
            computer_chain = {root, computer_placeholder};
            target_chain = {root, computer_placeholder, target_placeholder};
        }
    });
    if (!chained) return std::unexpected(locked());
    if (auto refused = check_ridez(target_chain, computer_chain, places))
        return std::unexpected(std::move(*refused));

    if (!computer_folder) {
        auto made = session_->create_folder(root, cname, stop);
        if (!made) return std::unexpected(pairs_explain(made.error()));
        computer_folder = *made;
    }
    // Recorded before the target is made: if the next step fails, a retry finds this folder by id,
    // and the engines already skip it when the target appears inside.
    if (auto kept = remember_computer(*computer_folder); !kept)
        return std::unexpected(std::move(kept.error()));
    if (!target) {
        auto made = session_->create_folder(*computer_folder, fname, stop);
        if (!made) return std::unexpected(pairs_explain(made.error()));
        target = *made;
    }
    return *target;
}

// ---- adding and removing -----------------------------------------------------------------------

std::expected<Pairs::Engine, std::string> Pairs::add_with_release(
    const fs::path& local, const Target& target, std::optional<bool> ask, bool release_local,
    const Places& places, std::stop_token stop) {
    // Held to the end, so the pair count, the folder rules and the choice of a free id stay valid
    // against other adds and removes until the new pair is in place.
    std::lock_guard change(change_);
    if (engines().size() >= max_pairs)
        return std::unexpected(std::string(i18n::t("sync.too_many_pairs")));
    if (auto refused = check_local(local, places)) return std::unexpected(std::move(*refused));
    if (release_local && !settings::can_release(local, places))
        return std::unexpected(std::string(i18n::t("sync.release_folder")));

    (void)session_->sync(stop);
    auto root = session_->ridez_root();
    if (!root) return std::unexpected(pairs_explain(root.error()));

    Id ridez{};
    if (std::holds_alternative<DefaultTarget>(target)) {
        auto made = default_folder(local, places, *root, stop);
        if (!made) return std::unexpected(std::move(made.error()));
        ridez = *made;
    } else {
        // The default target was handled above, so a target that is not the whole drive must hold
        // an id and std::get cannot throw.
        ridez = std::holds_alternative<WholeDrive>(target) ? *root : std::get<Id>(target);
        const auto remembered = computer();
        std::vector<Id> chosen;
        std::vector<Id> computer_chain;
        auto live = session_->with_index([&](index::Index& index) {
            auto node = index.local(ridez);
            // Returning false marks a folder that is missing, is a plain file or lies in the
            // trash. An empty outer result means the index could not be used at all, hence the two
            // separate messages below.
            if (!node || !node->folder || index.in_trash(ridez)) return false;
            chosen = chain(index, ridez);
            if (remembered) computer_chain = chain(index, *remembered);
            return true;
        });
        if (!live) return std::unexpected(locked());
        if (!*live) return std::unexpected(std::string(i18n::t("sync.ridez_gone")));
        if (auto refused = check_ridez(chosen, computer_chain, places))
            return std::unexpected(std::move(*refused));
    }

    // The local folder is created only after the drive side has been accepted, so a refused choice
    // leaves nothing behind on disk. An existing folder is not an error for create_directories.
    std::error_code ec;
    kovra_ridez_core::crash::point("pairs mkdir");
    fs::create_directories(local, ec);
    if (ec) return std::unexpected(i18n::tf("sync.mkdir_failed", {{"error", ec.message()}}));
    const auto provider = places.cloud_of(local, *options_.cloud);
    if (provider && release_local)
        return std::unexpected(std::string(i18n::t("sync.release_folder")));

    // A new id never takes over the files of one in the list.
    const auto taken = ids();
    std::string id;
    // Draws again until the id is absent from the list, which also covers pairs that have no
    // engine. Comparing with engines alone could hand out the id of a pair whose store failed to
    // open.
    do {
        auto fresh = new_id();
        if (!fresh) return std::unexpected(pairs_explain(api::ApiError::core(fresh.error())));
        id = std::move(*fresh);
    } while (std::find(taken.begin(), taken.end(), id) != taken.end());
    auto store = open_store(id);
    if (!store) return std::unexpected(std::move(store.error()));
    // An explicit `ask` wins, even false for a cloud folder. Left unset, it becomes true for a
    // folder with a provider and false for a plain local one.
    store->set_pair(
        Pair{local, ridez, false, ask.value_or(provider.has_value()), provider, release_local});
    // The store goes to disk before the list names it. Stopping in between leaves an unlisted
    // store, whereas the other order could leave a listed id without settings.
    if (auto saved = store->save(); !saved) return std::unexpected(std::move(saved.error()));

    Engine engine = make_engine(id, std::move(*store));
    {
        std::lock_guard held(engines_mutex_);
        engines_.push_back(engine);
    }
    {
        std::lock_guard held(list_mutex_);
        list_.pairs.push_back(id);
    }
    if (auto saved = save(); !saved) return std::unexpected(std::move(saved.error()));
    share_out_computer();
    return engine;
}

std::expected<void, std::string> Pairs::remove(std::string_view id, std::stop_token stop) {
    std::lock_guard change(change_);
    // This shared pointer keeps the engine alive after it leaves the vector below. An id that is
    // listed but has no engine is reported as gone too.
    Engine gone = engine(id);
    if (!gone) return std::unexpected(std::string(i18n::t("sync.pair_gone")));
    // Detaching comes first and may fail; the pair then stays in both the engines and the list, so
    // the removal can be tried again.
    if (auto detached = gone->set_pair(std::nullopt, stop); !detached)
        return std::unexpected(SyncFolder::explain(detached.error()));
    std::error_code ignored;
    kovra_ridez_core::crash::point("pairs remove packing");
    // A packing folder that cannot be deleted does not hold up the removal; its error is dropped.
    fs::remove_all(gone->packing_dir(), ignored);
    {
        std::lock_guard held(engines_mutex_);
        std::erase_if(engines_, [&](const Engine& e) { return e->id() == id; });
    }
    {
        std::lock_guard held(list_mutex_);
        std::erase(list_.pairs, std::string(id));
    }
    // Both blocks above have closed by now, since save() takes the list mutex itself.
    if (auto saved = save(); !saved) return saved;
    share_out_computer();
    return {};
}

}  // namespace ridez_desktop::syncfolder::pairs
