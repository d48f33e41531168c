/*
 * Holds one account's sharing state in memory and keeps a sealed copy of it in a file. Opening
 * reads that file once; from then on readers get copies taken under the state's lock, and changes
 * run through update_kept, which saves before it gives the lock back. Shared folders are opened on
 * demand into a second map with its own lock. The two locks are taken one after the other, so
 * opening a tree first looks in the map, then copies the record, and locks the map again to store
 * the result.
 */
#include "share/shares.hpp"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <system_error>

#include "b64/b64.hpp"
#include "i18n/i18n.hpp"
#include "index/index.hpp"

namespace ridez_desktop::share {

namespace core = kovra_ridez_core;

namespace {

constexpr std::string_view state_file = "state.qel";

// The state sealed in the file, or the empty state when it cannot be used.
Kept read_state(const sealed::Sealer& sealer, const std::filesystem::path& path) {
    // An unusable file stays where it is: the next save replaces it.
    auto plain = sealer.read_in_place(path, sealed::label::sharing, sealed::limit::sharing);
    // A missing or unreadable file is no error for the caller: the account starts with no shares
    // and learns them again through record.
    if (!plain) return Kept{};
    auto kept = decode_kept(*plain);
    if (!kept || kept->format != 1) return Kept{};
    return std::move(*kept);
}

}  // namespace

// The locks and guarded values live on the heap, so moving a Shares moves pointers alone. A
// reference handed out earlier, such as the one from book_lock, still names the same object after
// the move.
Shares::Shares(std::filesystem::path dir, std::optional<sealed::Sealer> sealer,
               std::optional<core::Key> index_key, Kept kept)
    : dir_(std::move(dir)),
      sealer_(std::move(sealer)),
      index_key_(std::move(index_key)),
      kept_(std::make_unique<lanes::Guarded<Kept>>(std::move(kept))),
      trees_(std::make_unique<
             lanes::Guarded<std::map<core::Id, std::shared_ptr<MemberTree>>>>()),
      locks_(std::make_unique<Locks>()),
      found_(std::make_unique<FoundPeople>()) {}

std::filesystem::path Shares::dir_for(const std::filesystem::path& data_dir,
                                      std::string_view account) {
    // The path is the one thing taken from the folder object, so no key is handed in; the result
    // depends here on data_dir and the account.
    return store::AccountFolder::at(data_dir, account, "sharing", std::nullopt, core::Id{}).dir;
}

Shares Shares::open(const std::filesystem::path& data_dir, std::string_view account,
                    std::optional<core::Key> key, const core::Id& account_id) {
    auto dir = dir_for(data_dir, account);
    // Without a sealer, save returns at once, so the changes of this run live in memory and end
    // with it.
    if (!key) return Shares(std::move(dir), std::nullopt, std::nullopt, Kept{});
    // The same key serves the sealer and the tree indexes. The sealer is built and used for
    // reading before both are moved into the new object.
    sealed::Sealer sealer(*key, account_id);
    Kept kept = read_state(sealer, dir / state_file);
    return Shares(std::move(dir), std::move(sealer), std::move(key), std::move(kept));
}

void Shares::save(const Kept& kept) const {
    if (!sealer_) return;
    auto plain = encode_kept(kept);
    // A state that does not encode leaves the file on disk as it was.
    if (!plain) return;
    // Failures are left to the next save, which writes the whole state again.
    if (sealed::make_private_dirs(dir_)) return;
    (void)sealer_->write(dir_ / state_file, sealed::label::sharing, *plain);
}

Kept Shares::kept() {
    auto held = kept_->lock();
    if (!held) return Kept{};
    return **held;
}

std::vector<KeptShare> Shares::all() {
    return kept().shares;
}

std::optional<KeptShare> Shares::share(const core::Id& id) {
    auto held = kept_->lock();
    if (!held) return std::nullopt;
    // The record is copied out while the lock is held; the pointer from find may dangle once
    // another thread changes the list.
    if (const auto* s = (*held)->find(id)) return *s;
    return std::nullopt;
}

std::optional<KeptShare> Shares::chosen_space() {
    auto held = kept_->lock();
    if (!held) return std::nullopt;
    // A share that has ended may still carry the chosen mark; it is passed over, and the search
    // goes on to later ones.
    for (const auto& s : (*held)->shares)
        if (s.chosen && s.role == "owner" && !s.ended()) return s;
    return std::nullopt;
}

std::filesystem::path Shares::tree_dir(const core::Id& id) const {
    return dir_ / b64::hex(id);
}

void Shares::update_kept(const std::function<void(Kept&)>& change) {
    auto held = kept_->lock();
    if (!held) return;
    // Runs with the state locked, so the change must work on the reference it is given and not
    // call back into methods that take the same lock, such as share or all.
    change(**held);
    // Saving under the same hold keeps the writes in the order of the changes; otherwise an older
    // state could land on disk last.
    save(**held);
}

void Shares::update_share(const core::Id& id, const std::function<void(KeptShare&)>& change) {
    update_kept([&](Kept& kept) {
        if (auto* s = kept.find(id)) change(*s);
    });
}

std::optional<core::Id> Shares::record(const wire::ShareJson& json,
                                       const std::function<void(KeptShare&)>& extra) {
    auto id = b64::id(json.id);
    auto root = b64::id(json.root);
    auto owner = b64::account_id(json.owner);
    // The three ids are checked before the state is touched, so an unreadable record neither adds
    // a half-filled share nor causes a save.
    if (!id || !root || !owner) return std::nullopt;
    update_kept([&](Kept& kept) {
        auto* s = kept.find(*id);
        if (!s) {
            kept.shares.push_back(KeptShare::fresh(*id, *owner, json.owner, *root));
            // The pointer is taken after the push, which may have moved the whole list. It stays
            // good through the steps below, since they get this one record and cannot grow the
            // list.
            s = &kept.shares.back();
        }
        s->take(json);
        // Runs after the server's values are in, so what it sets wins over them, and both reach
        // the disk in one save.
        if (extra) extra(*s);
    });
    return id;
}

ShareResult<std::shared_ptr<MemberTree>> Shares::tree(lanes::Clock& clock, const core::Id& id) {
    const auto broken_lock = [] {
        return ShareError(api::ApiError::message(std::string(i18n::t("common.lock"))));
    };
    {
        auto held = trees_->lock();
        if (!held) return std::unexpected(broken_lock());
        // The map's lock is given back at the end of this block, before share takes the state's
        // lock and before the index is opened, which may read from disk.
        if (auto found = (*held)->find(id); found != (*held)->end()) return found->second;
    }
    auto s = share(id);
    if (!s) return std::unexpected(ShareError::Unknown{});
    if (s->ended()) {
        // An ended share with held_until 5000 still opens at 4999 and is refused from 5000 on;
        // without such a time it is refused at once.
        if (!s->held_until || clock.now_ms() >= *s->held_until)
            return std::unexpected(ShareError::Unknown{});
    }
    // A share dropped by forget_share stops here too, because its root key is gone.
    if (s->role == "owner" || s->view != "accepted" || !s->root_key)
        return std::unexpected(ShareError::Unknown{});

    auto index = [&]() -> std::expected<index::Index, std::string> {
        // With no index key the index has no file, so its contents last as long as the tree.
        if (!index_key_) return index::Index::memory(id, core::Key{});
        return index::Index::open(tree_dir(id) / "index.qel", id, *index_key_);
    }();
    if (!index) return std::unexpected(ShareError(api::ApiError::message(std::move(index.error()))));
    // The tree gets its own root key, fixed for its life: a key put into the record later does not
    // reach a tree that is already open.
    auto tree = std::make_shared<MemberTree>(id, s->owner, s->root, *s->root_key,
                                             std::move(*index));

    auto held = trees_->lock();
    if (!held) return std::unexpected(broken_lock());
    // Another opening may have stored its tree meanwhile: keep that one, so
    // that every caller syncs and reads the same tree.
    return (*held)->try_emplace(id, std::move(tree)).first->second;
}

std::shared_ptr<MemberTree> Shares::open_tree(const core::Id& id) {
    auto held = trees_->lock();
    if (!held) return nullptr;
    auto found = (*held)->find(id);
    // The caller shares ownership, so a tree taken here lives on while it is used, even if
    // forget_share drops it from the map meanwhile.
    return found == (*held)->end() ? nullptr : found->second;
}

bool Shares::keep_checkpoint(const core::Id& id, const Checkpoint& checkpoint) {
    bool kept_it = false;
    update_share(id, [&](KeptShare& s) {
        // With 7 kept, a checkpoint at 7 or 5 is turned away and one at 8 replaces it. The
        // comparison and the change happen under one hold of the lock, so two checks cannot both
        // pass against the same old value.
        if (s.checkpoint && s.checkpoint->seq >= checkpoint.seq) return;
        s.checkpoint = checkpoint;
        kept_it = true;
    });
    return kept_it;
}

std::optional<KeptContacts> Shares::kept_contacts() {
    auto held = kept_->lock();
    if (!held) return std::nullopt;
    KeptContacts out;
    out.seen = (*held)->contacts_seen;
    // The seen revision is given even when no book is kept.
    if (const auto& book = (*held)->contacts) out.contacts = {{book->revision, book->sealed}};
    return out;
}

void Shares::keep_contacts(std::uint64_t revision, core::ByteView sealed) {
    update_kept([&](Kept& kept) {
        // The two revisions may differ: after 9 was seen, keeping a book of revision 5 stores that
        // book but leaves the seen mark at 9.
        kept.contacts_seen = std::max(kept.contacts_seen, revision);
        kept.contacts = KeptBook{revision, core::Bytes(sealed.begin(), sealed.end())};
    });
}

void Shares::forget_share(const core::Id& id) {
    // This only ends the map's share in the tree; a caller that still holds it can go on using it.
    if (auto held = trees_->lock()) (*held)->erase(id);
    std::error_code ignored;
    std::filesystem::remove_all(tree_dir(id), ignored);
    update_share(id, [](KeptShare& s) {
        s.root_key.reset();
        s.cards_seen.clear();
        if (s.invite) s.invite->item.reset();
    });
}

}  // namespace ridez_desktop::share
