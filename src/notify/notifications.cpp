/*
 * Holds one account's notice state in memory behind separate locks and mirrors part of it to two
 * sealed files. Changes to the kept record go through edit, which writes "state.qel" before it
 * lets go of the lock; a new directory is written first and then swapped in. The kept record
 * decides which key generations count, ensure_keys derives the matching pairs, and publish_card
 * and open_notice call it before they use the cache. A higher generation named by the server comes
 * in through adopt, which changes the record first and the cached pairs after it.
 */
#include "notify/notifications.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <nlohmann/json.hpp>
#include <system_error>
#include <nlohmann/json.hpp>

#include <nlohmann/json.hpp>

#include "api/ridez_api.hpp"
#include "b64/b64.hpp"
#include "i18n/i18n.hpp"
#include "keys.hpp"
#include "notify/key.hpp"
#include "sealed/sealed.hpp"
#include "store/account_folder.hpp"

namespace ridez_desktop::notify {

namespace core = kovra_ridez_core;
using core::notify::NotifyKey;
using core::notify::directory::NotifyDirectory;

namespace {
namespace notify_service {

// The label goes into the derivation of the directory's key, so another label would give another
// key and an existing "directory.qel" would no longer open. This catches an edit that changes the
// length, not one that keeps 31 characters.
static_assert(directory_key_label.size() == 31);
static_assert(sealed::label::notify.size() == 21);

constexpr std::string_view state_file = "state.qel";
constexpr std::string_view directory_file = "directory.qel";

// The kept record of the file; the default one when the file is missing,
// too large, does not open, does not decode or is of another format. The
// file stays where it is: the next write replaces it.
Kept read_state(const sealed::Sealer& sealer, const std::filesystem::path& path) {
    auto plain = sealer.read_in_place(path, sealed::label::notify, sealed::limit::notify);
    if (!plain) return Kept{};
    auto kept = decode_kept(*plain);
    // A record of format 2 may decode but is refused here; the service then starts from the
    // defaults, where revision 0 is used as generation 1.
    if (!kept || kept->format != 1) return Kept{};
    return std::move(*kept);
}

std::optional<NotifyDirectory> read_directory(const core::Key& key, const core::Id& account,
                                              const std::filesystem::path& path) {
    auto file = sealed::read_file(path, core::notify::directory::max_sealed);
    if (!file || file->found != sealed::FileBytes::Found::bytes) return std::nullopt;
    auto opened = NotifyDirectory::open(key, account, file->bytes);
    if (!opened) return std::nullopt;
    return std::move(*opened);
}

// "directory.qel" is rebuilt whole after each refresh, so a write lost with
// the power costs nothing: it goes out without a flush. Failures are dropped,
// and a temporary file left behind is replaced by the next write.
void write_directory(const std::filesystem::path& folder, core::ByteView sealed) {
    if (sealed::make_private_dirs(folder)) return;
    const auto temp = folder / ("." + std::string(directory_file) + ".new");
    const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0) return;
    // The mode given to open applies only when the file is created, so a leftover temporary file
    // would keep its old permissions without this call.
    bool whole = ::fchmod(fd, 0600) == 0;
    // A write may take fewer bytes than asked: of 1000 bytes, a first write of 600 moves done to
    // 600 and the next asks for the other 400. An error or a zero count ends the loop, and the old
    // directory stays in place.
    for (std::size_t done = 0; whole && done < sealed.size();) {
        const auto n = ::write(fd, sealed.data() + done, sealed.size() - done);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) whole = false;
        else done += static_cast<std::size_t>(n);
    }
    if (::close(fd) != 0) whole = false;
    if (whole) (void)std::rename(temp.c_str(), (folder / directory_file).c_str());
}

// Whether the cached pairs are those of `current` and, when wanted, `previous`.
bool cache_matches(const std::vector<NotifyKey>& keys, std::uint32_t current,
                   std::optional<std::uint32_t> previous) {
    if (keys.empty() || keys.front().generation != current) return false;
    // With no previous generation wanted, exactly one pair must be cached, so a previous pair
    // whose time has run out fails the match and the next derivation drops it. Pairs 3 and 2 match
    // a wish for 3 and 2, but not for 3 alone.
    if (!previous) return keys.size() == 1;
    return keys.size() >= 2 && keys[1].generation == *previous;
}

}  // namespace notify_service
}  // namespace

// Lives behind a pointer because mutexes cannot be moved while Notifications can. The first four
// mutexes each guard the field declared right after them. The folder, account, sealer and
// directory key are set in open and only read afterwards, so they are read without a lock.
struct Notifications::State {
    std::filesystem::path folder;
    core::Id account{};
    std::optional<sealed::Sealer> sealer;  // none: memory only
    std::optional<core::Key> directory_key;

    mutable std::mutex state_mutex;
    Kept kept;
    mutable std::mutex keys_mutex;
    std::vector<NotifyKey> keys;  // the current generation first
    mutable std::mutex directory_mutex;
    std::optional<NotifyDirectory> directory;
    std::mutex shown_mutex;
    route::Shown shown;

    lanes::Notifier wake;
    std::mutex send_gate;
    std::atomic<bool> card_published{false};

    // Caller holds `state_mutex`. A failure is dropped: the change stays in
    // memory and the next write seals the whole record again.
    void persist() const {
        if (!sealer) return;
        // When encoding or the folder fails, the file keeps its earlier content. Writing under the
        // caller's lock makes the files go out in the order of the changes.
        auto plain = encode_kept(kept);
        if (!plain || sealed::make_private_dirs(folder)) return;
        (void)sealer->write(folder / notify_service::state_file, sealed::label::notify, *plain);
    }
};

Notifications::Notifications(std::unique_ptr<State> state) : state_(std::move(state)) {}
Notifications::Notifications(Notifications&&) noexcept = default;
Notifications& Notifications::operator=(Notifications&&) noexcept = default;
Notifications::~Notifications() = default;

std::filesystem::path Notifications::dir_for(const std::filesystem::path& data_dir,
                                             std::string_view account) {
    return store::account_dir(data_dir, account) / "notify";
}

void Notifications::remove_files(const std::filesystem::path& data_dir, std::string_view account) {
    store::AccountFolder::remove(data_dir, account, "notify");
}

Notifications Notifications::open(const std::filesystem::path& data_dir, std::string_view account,
                                  std::optional<core::Key> key, const core::Id& account_id) {
    auto state = std::make_unique<State>();
    state->folder = dir_for(data_dir, account);
    state->account = account_id;
    if (key) {
        state->sealer.emplace(*key, account_id);
        state->directory_key = core::keys::derive(*key, std::nullopt, core::view(directory_key_label));
        state->kept =
            notify_service::read_state(*state->sealer, state->folder / notify_service::state_file);
        state->directory = notify_service::read_directory(
            *state->directory_key, account_id, state->folder / notify_service::directory_file);
    }
    // Only the zero account has no directory at all.
    if (!state->directory && account_id != core::zero_id) state->directory.emplace(account_id);
    return Notifications(std::move(state));
}

const std::filesystem::path& Notifications::dir() const {
    return state_->folder;
}

const core::Id& Notifications::account() const {
    return state_->account;
}

Kept Notifications::kept() const {
    std::lock_guard lock(state_->state_mutex);
    return state_->kept;
}

// The callback runs with state_mutex held, and that mutex is not recursive: the callback must not
// call kept, prefs, settings or update. The record is written even when the callback changes
// nothing.
void Notifications::edit(const std::function<void(Kept&)>& change) {
    std::lock_guard lock(state_->state_mutex);
    change(state_->kept);
    state_->persist();
}

settings::Prefs Notifications::prefs() const {
    return kept().prefs;
}

void Notifications::answer(bool on) {
    edit([&](Kept& k) { k.prefs = settings::Prefs{on, true}; });
}

std::optional<settings::Settings> Notifications::settings() const {
    std::lock_guard lock(state_->state_mutex);
    return state_->kept.settings;
}

void Notifications::keep_settings(settings::Settings settings) {
    edit([&](Kept& k) { k.settings = std::move(settings); });
}

core::Result<void> Notifications::ensure_keys(const core::Key& account_key, std::uint64_t now_ms) {
    std::uint32_t current = 1;
    std::optional<std::uint32_t> previous;
    {
        // Only the generations: every opened notice passes here.
        std::lock_guard lock(state_->state_mutex);
        const Kept& k = state_->kept;
        current = k.current();
        // The previous generation counts strictly before until_ms; at that very millisecond it is
        // already out.
        if (k.previous && now_ms < k.previous->until_ms && k.previous->generation != 0 &&
            k.previous->generation != current)
            previous = k.previous->generation;
    }
    {
        std::lock_guard lock(state_->keys_mutex);
        if (notify_service::cache_matches(state_->keys, current, previous)) return {};
    }
    // Derived outside the lock: two callers may both derive, and store equal pairs.
    std::vector<NotifyKey> fresh;
    // The current generation goes first because publish_card takes the front pair and
    // cache_matches compares it. An error on either pair returns before the store, so the old
    // cache stays.
    for (const auto generation : {std::optional<std::uint32_t>(current), previous}) {
        if (!generation) continue;
        auto pair = NotifyKey::derive(account_key, state_->account, *generation);
        if (!pair) return std::unexpected(pair.error());
        fresh.push_back(std::move(*pair));
    }
    std::lock_guard lock(state_->keys_mutex);
    state_->keys = std::move(fresh);
    return {};
}

core::Result<void> Notifications::adopt(const core::Key& account_key, std::uint32_t generation,
                                        std::uint64_t now_ms) {
    edit([&](Kept& k) {
        // With revision 0 and an incoming generation 3, current is 1, so 1 becomes the previous
        // until now_ms plus 604,800,000 and the revision becomes 3. Only one previous is kept: a
        // later 4 replaces 1 with 3. An equal or lower generation leaves the record as it was, so
        // the revision never goes back here.
        const std::uint32_t current = k.current();
        if (generation <= current) return;
        k.previous = Previous{current, now_ms + previous_kept_ms};
        k.revision = generation;
    });
    {
        // Cleared after the record has changed, so the derivation below works from the new
        // generations. If it fails, the adoption stands with no pairs stored by it, and a later
        // ensure_keys tries again.
        std::lock_guard lock(state_->keys_mutex);
        state_->keys.clear();
    }
    return ensure_keys(account_key, now_ms);
}

std::vector<std::uint32_t> Notifications::cached_generations() const {
    std::lock_guard lock(state_->keys_mutex);
    std::vector<std::uint32_t> out;
    for (const auto& pair : state_->keys) out.push_back(pair.generation);
    return out;
}

api::ApiResult<void> Notifications::publish_card(api::RidezApi& api, const core::Key& account_key,
                                                 const core::manifest::SigningIdentity& identity) {
    if (state_->card_published.load()) return {};
    for (int pass = 0; pass < publish_passes; ++pass) {
        const std::uint64_t now = api.clock().now_ms();
        if (auto ready = ensure_keys(account_key, now); !ready)
            return std::unexpected(api::ApiError::core(ready.error()));
        core::Bytes card;
        {
            std::lock_guard lock(state_->keys_mutex);
            // An adoption on another thread can clear the cache between ensure_keys and this lock,
            // and front on an empty vector is undefined.
            if (state_->keys.empty())
                return std::unexpected(api::ApiError::message(std::string(i18n::t("common.lock"))));
            card = state_->keys.front().card(identity);
        }
        json::Value body = json::Value::object();
        body["card"] = b64::encode(card);
        auto reply = api.exchange_json("PUT", "/v1/identity/notify-card", body,
                                       api::RidezApi::kOrdinary);
        if (!reply) return std::unexpected(std::move(reply.error()));
        if (reply->ok()) {
            update([](Kept& k) {
                if (k.revision == 0) k.revision = 1;
            });
            state_->card_published.exchange(true);
            return {};
        }
        if (reply->status != 409 || reply->api_error() != "exists")
            return std::unexpected(std::move(*reply).into_error());
        // The server holds a card of a higher generation: follow it.
        auto answer = reply->json<json::Value>();
        // Points into answer, which must outlive it. A negative, fractional or text revision
        // leaves it null, and the reply is returned as an error.
        const json::Value* revision = nullptr;
        if (answer && answer->is_object()) {
            const auto it = answer->find("revision");
            if (it != answer->end() && it->is_number_unsigned()) revision = &*it;
        }
        // The range is checked at 64 bits before narrowing: 4294967298 would otherwise become 2. A
        // revision not above the current one is returned as an error, since adopting it would
        // change nothing and the next pass would send the same generation again.
        if (!revision || revision->get<std::uint64_t>() > UINT32_MAX ||
            revision->get<std::uint32_t>() <= kept().current())
            return std::unexpected(std::move(*reply).into_error());
        if (auto adopted = adopt(account_key, revision->get<std::uint32_t>(), api.clock().now_ms());
            !adopted)
            return std::unexpected(api::ApiError::core(adopted.error()));
    }
    // Reached when both passes were answered with a higher generation. The last one is already
    // adopted, so a later call starts from it.
    return std::unexpected(api::ApiError::http(409, "exists"));
}

std::optional<core::notify::Notice> Notifications::open_notice(const core::Key& account_key,
                                                              core::ByteView sealed,
                                                              std::uint64_t now_ms) {
    if (!ensure_keys(account_key, now_ms)) return std::nullopt;
    // Keys before the directory, always.
    std::lock_guard keys(state_->keys_mutex);
    // Both locks stay held until the notice is opened, because the call works on a span over the
    // cached pairs and a reference to the directory, and either could be replaced meanwhile.
    std::lock_guard directory(state_->directory_mutex);
    if (!state_->directory) return std::nullopt;
    auto opened = core::notify::open::open_notice(std::span<const NotifyKey>(state_->keys),
                                                  *state_->directory, sealed, now_ms);
    if (!opened) return std::nullopt;
    return std::move(*opened);
}

std::atomic<bool>& Notifications::card_published() {
    return state_->card_published;
}

// The reference given to the callback is good only until it returns. The callback must not call a
// method that takes the directory lock again, such as space_name or keep_directory.
void Notifications::look(const std::function<void(const NotifyDirectory&)>& read) const {
    std::lock_guard lock(state_->directory_mutex);
    if (state_->directory) read(*state_->directory);
}

void Notifications::keep_directory(NotifyDirectory directory) {
    if (state_->directory_key) {
        // Sealed and written before the lock is taken, so readers do not wait for the disk, and
        // before the directory is moved from below.
        if (auto sealed = directory.seal(*state_->directory_key))
            notify_service::write_directory(state_->folder, *sealed);
    }
    std::lock_guard lock(state_->directory_mutex);
    state_->directory = std::move(directory);
}

std::optional<std::pair<std::string, std::string>> Notifications::space_name(
    const core::Id& space) const {
    namespace dir = core::notify::directory;
    std::lock_guard lock(state_->directory_mutex);
    if (!state_->directory) return std::nullopt;
    const auto* entry = state_->directory->known_space(space);
    if (!entry) return std::nullopt;
    const std::string kind = entry->kind == 1 ? "album" : entry->kind == 2 ? "folder" : "file";
    // A marked space shows translated text in place of its stored name, so the album entered as
    // "FamilyPhotos" is not given out under that name.
    if (entry->mark == dir::mark_family_album)
        return std::pair{std::string(i18n::t("notify.family_album")), kind};
    if (entry->mark != dir::mark_none)
        return std::pair{std::string(i18n::t("notify.family_folder")), kind};
    return std::pair{entry->name, kind};
}

void Notifications::touch_shown(const std::function<void(route::Shown&)>& change) {
    std::lock_guard lock(state_->shown_mutex);
    change(state_->shown);
}

lanes::Notifier& Notifications::wake() {
    return state_->wake;
}

std::mutex& Notifications::send_gate() {
    return state_->send_gate;
}

}  // namespace ridez_desktop::notify
