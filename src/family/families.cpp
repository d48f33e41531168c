/*
 * Keeps the account's family state in memory and seals the lasting part of it to disk after each
 * change. The kept state, last check, invitations, notices and relisted folders each have their
 * own mutex, held for one short operation; the refresh and chain locks are instead handed to
 * callers, who hold them across longer work. Changes to the kept state go through `update` or
 * `keep_checkpoint`, which both call `save` before releasing the state lock. The last two methods
 * apply the family's state to the sharing store, deciding which space shares stay readable.
 */
#include "family/families.hpp"

#include <algorithm>
#include <set>
#include <system_error>
#include <utility>

#include "b64/b64.hpp"
#include "family/kept.hpp"
#include "family/records.hpp"
#include "sealed/sealed.hpp"
#include "share/shares.hpp"
#include "store/account_folder.hpp"

namespace ridez_desktop::family {

namespace core = kovra_ridez_core;

namespace {
namespace store_detail {

constexpr std::string_view state_file = "state.qel";

// The kept state of the file; a fresh one when the file is missing, too
// large, does not open, does not decode or is of another format. The file
// stays where it is: the next write replaces it.
Kept read_state(const sealed::Sealer& sealer, const std::filesystem::path& path) {
    auto plain = sealer.read_in_place(path, sealed::label::family, sealed::limit::family);
    if (!plain) return Kept{};
    auto kept = decode_kept(*plain);
    if (!kept || kept->format != 1) return Kept{};
    return std::move(*kept);
}

// The ended states of a share: it stays readable only while held.
bool ended(const share::KeptShare& s) {
    return s.state == "left" || s.state == "removed" || s.state == "closed";
}

// A value behind its own short lock.
template <class T>
struct Locked {
    // `copy` and `set` cover plain reads and replacements. Code that must look and then change
    // takes this mutex itself and works on `value` directly; calling `copy` or `set` while holding
    // it would lock it twice.
    std::mutex mutex;
    T value{};

    T copy() {
        std::lock_guard lock(mutex);
        return value;
    }
    void set(T next) {
        std::lock_guard lock(mutex);
        value = std::move(next);
    }
};

}  // namespace store_detail
}  // namespace

// Lives on the heap because mutexes cannot be moved: moving a `Families` only passes the pointer
// on, so references from `refresh_lock` and `chain_lock` stay valid. A moved-from store has no
// state and can only be assigned to or destroyed.
struct Families::State {
    std::filesystem::path dir;
    std::optional<sealed::Sealer> sealer;  // none: memory only
    store_detail::Locked<Kept> kept;
    store_detail::Locked<Checked> last_check;
    store_detail::Locked<std::vector<Invitation>> invitations;
    store_detail::Locked<std::vector<Notice>> notices;
    std::mutex refresh_lock;
    std::mutex chain_lock;
    store_detail::Locked<std::set<core::Id>> relisted;
};

// These are defined here because `State` is incomplete in the header, and destroying the pointer
// needs the whole type.
Families::Families(std::unique_ptr<State> state) : state_(std::move(state)) {}
Families::Families(Families&&) noexcept = default;
Families& Families::operator=(Families&&) noexcept = default;
Families::~Families() = default;

std::filesystem::path Families::dir_for(const std::filesystem::path& data_dir,
                                        std::string_view account) {
    return store::account_dir(data_dir, account) / "family";
}

void Families::remove_files(const std::filesystem::path& data_dir, std::string_view account) {
    store::AccountFolder::remove(data_dir, account, "family");
}

Families Families::open(const std::filesystem::path& data_dir, std::string_view account,
                        std::optional<core::Key> key, const core::Id& account_id) {
    auto state = std::make_unique<State>();
    state->dir = dir_for(data_dir, account);
    // Without a key the sealer stays empty, which is what makes `save` return at once. The kept
    // value is filled without its lock, since nothing else can reach this state yet.
    if (key) {
        state->sealer.emplace(*key, account_id);
        state->kept.value =
            store_detail::read_state(*state->sealer, state->dir / store_detail::state_file);
    }
    return Families(std::move(state));
}

void Families::update(const std::function<void(Kept&)>& change) {
    // The lock is held while `change` runs and is not recursive, so `change` must not call
    // `current`, `checkpoint` or another method that takes it. It should not keep the reference
    // either.
    std::lock_guard lock(state_->kept.mutex);
    change(state_->kept.value);
    save(state_->kept.value);
}

void Families::save(const Kept& kept) {
    if (!state_->sealer) return;
    auto plain = encode_kept(kept);
    // A state that does not encode leaves the previous file as it is.
    if (!plain) return;
    // A failure is dropped: the change stays in memory and the next write
    // seals the whole state again.
    if (sealed::make_private_dirs(state_->dir)) return;
    (void)state_->sealer->write(state_->dir / store_detail::state_file, sealed::label::family,
                                *plain);
}

std::optional<wire::FamilyAnswer> Families::answer() {
    std::lock_guard lock(state_->kept.mutex);
    return state_->kept.value.answer;
}

std::optional<wire::FamilyJson> Families::current() {
    std::lock_guard lock(state_->kept.mutex);
    const auto& answer = state_->kept.value.answer;
    if (!answer) return std::nullopt;
    return answer->family;
}

std::vector<core::Id> Families::hidden() {
    std::lock_guard lock(state_->kept.mutex);
    return state_->kept.value.hidden;
}

std::optional<Checkpoint> Families::checkpoint(const core::Id& family) {
    std::lock_guard lock(state_->kept.mutex);
    for (const auto& [id, point] : state_->kept.value.checkpoints)
        if (id == family) return point;
    return std::nullopt;
}

bool Families::keep_checkpoint(const core::Id& family, const Checkpoint& checkpoint) {
    std::lock_guard lock(state_->kept.mutex);
    auto& points = state_->kept.value.checkpoints;
    // Runs before anything is erased, so a refusal leaves the list as it was. With 7 kept, a
    // checkpoint at 5 is refused, while one at 7 or 9 replaces the entry.
    for (const auto& [id, point] : points)
        if (id == family && point.seq > checkpoint.seq) return false;
    std::erase_if(points, [&](const auto& entry) { return entry.first == family; });
    points.emplace_back(family, checkpoint);
    // Calls `save` directly because the state lock is already held; `update` would take it again.
    save(state_->kept.value);
    return true;
}

void Families::keep_answer(const wire::FamilyAnswer& fresh) {
    update([&](Kept& kept) {
        // With 12 kept, a fresh answer at 10 is stored but the seq stays 12, so `wanted` still
        // ignores an event at 11 or 12 and accepts 13.
        kept.seq = std::max(kept.seq, fresh.seq);
        kept.answer = fresh;
    });
}

void Families::drop_answer() {
    // The seq stays, so events up to it still call for no refresh.
    update([](Kept& kept) { kept.answer.reset(); });
}

bool Families::wanted(const events::RidezEvent& event) {
    if (event.is<events::RidezEvent::Connected>()) return true;
    const auto* family = std::get_if<events::RidezEvent::Family>(&event.value);
    if (!family) return false;
    std::lock_guard lock(state_->kept.mutex);
    return family->seq > state_->kept.value.seq;
}

const std::filesystem::path& Families::dir() const {
    return state_->dir;
}

Checked Families::checked() {
    return state_->last_check.copy();
}

void Families::set_checked(Checked check) {
    state_->last_check.set(std::move(check));
}

std::vector<Invitation> Families::invitations() {
    return state_->invitations.copy();
}

void Families::set_invitations(std::vector<Invitation> list) {
    state_->invitations.set(std::move(list));
}

void Families::add_notices(std::vector<Notice> list) {
    std::lock_guard lock(state_->notices.mutex);
    auto& pending = state_->notices.value;
    pending.insert(pending.end(), std::make_move_iterator(list.begin()),
                   std::make_move_iterator(list.end()));
}

std::vector<Notice> Families::take_notices() {
    std::lock_guard lock(state_->notices.mutex);
    // Taken and emptied under one lock, so a notice added meanwhile lands either in this batch or
    // in the next, never in both.
    return std::exchange(state_->notices.value, {});
}

bool Families::relist(const core::Id& root) {
    std::lock_guard lock(state_->relisted.mutex);
    // The set is not sealed to disk, so after a restart each root counts as new once more.
    return state_->relisted.value.insert(root).second;
}

std::mutex& Families::refresh_lock() {
    return state_->refresh_lock;
}

std::mutex& Families::chain_lock() {
    return state_->chain_lock;
}

void Families::forget_spaces(share::Shares& shares, const core::Id& family) {
    for (const auto& s : shares.all()) {
        // Skips shares outside any family, those of other families and those this account owns.
        if (!s.family || s.family->id != family || s.role == "owner") continue;
        shares.update_share(s.id, [](share::KeptShare& kept) { kept.held_until.reset(); });
        shares.forget_share(s.id);
    }
}

void Families::settle_spaces(share::Shares& shares, lanes::Clock& clock,
                             const std::optional<wire::FamilyJson>& family) {
    // Read once, so the window is judged against a single moment.
    const std::uint64_t now = clock.now_ms();
    // The leaving window: this account is leaving a family it can name.
    std::optional<std::uint64_t> until;
    std::optional<core::Id> leaving;
    if (family && family->role == "leaving" && family->me && family->me->leaving_until) {
        auto end = wire::iso_ms(*family->me->leaving_until);
        auto id = b64::id(family->id);
        // `until` and `leaving` are set together or not at all. A window ending exactly now is
        // already over, and an end or id that does not read counts as no window.
        if (end && *end > now && id) {
            until = end;
            leaving = id;
        }
    }
    // The family's own spaces while the record still names this account a
    // member: that record was read before the share list that says they
    // ended, and the next one tells of the end and of any copy window.
    std::optional<core::Id> member_of;
    std::vector<core::Id> listed;
    if (family && family->role == "member" && family->state != "dissolved") {
        member_of = b64::id(family->id);
        // A space whose share id does not read is left out, so its ended share gets no protection
        // below.
        for (const auto* ref : {&family->spaces.album, &family->spaces.folder})
            if (auto share = b64::id(ref->share)) listed.push_back(*share);
    }
    for (const auto& s : shares.all()) {
        // Running shares are never touched here, nor are owned ones or those outside a family.
        if (!s.family || s.role == "owner" || !store_detail::ended(s)) continue;
        if (leaving && s.family->id == *leaving) {
            // Set again on each call, so a changed end of the window replaces the earlier one.
            shares.update_share(s.id, [&](share::KeptShare& kept) { kept.held_until = until; });
        } else if (member_of && s.family->id == *member_of &&
                   std::ranges::find(listed, s.id) != listed.end()) {
            continue;
        } else if (s.root_key || s.held_until) {
            // Reached only while a root key or a hold remains; an ended share with neither is left
            // alone on later calls.
            shares.update_share(s.id, [](share::KeptShare& kept) { kept.held_until.reset(); });
            shares.forget_share(s.id);
        }
    }
}

}  // namespace ridez_desktop::family
