#include "family/families.hpp"

#include <set>
#include <utility>

#include "sealed/sealed.hpp"
#include "store/account_folder.hpp"

namespace ridez_desktop::family {

namespace core = kovra_ridez_core;

namespace {

// A value behind its own short lock.
template <class T>
struct Locked {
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

}  // namespace

struct Families::State {
    std::filesystem::path dir;
    std::optional<sealed::Sealer> sealer;  // none: memory only
    Locked<Checked> last_check;
    Locked<std::vector<Invitation>> invitations;
    Locked<std::vector<Notice>> notices;
    std::mutex refresh_lock;
    Locked<std::set<core::Id>> relisted;
};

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
    if (key) state->sealer.emplace(*key, account_id);
    return Families(std::move(state));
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
    return std::exchange(state_->notices.value, {});
}

bool Families::relist(const core::Id& root) {
    std::lock_guard lock(state_->relisted.mutex);
    return state_->relisted.value.insert(root).second;
}

std::mutex& Families::refresh_lock() {
    return state_->refresh_lock;
}

}  // namespace ridez_desktop::family
