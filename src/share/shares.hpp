// The account's sharing state: its shares, invitations, contacts and cards. The session opens it at
// start and holds it for the session's life; every sharing step reaches the kept state through it.
#pragma once

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "lanes/clock.hpp"
#include "lanes/guarded.hpp"
#include "lanes/ticket_lock.hpp"
#include "sealed/sealed.hpp"
#include "share/contacts.hpp"
#include "share/error.hpp"
#include "share/kept.hpp"
#include "share/people.hpp"
#include "share/tree.hpp"
#include "store/account_folder.hpp"

namespace ridez_desktop::share {

class Shares final : public BookKeeper {
  public:
    // Never fails. Without a key nothing is read or sealed to disk; a state file
    // that is missing, too large, does not open or is of another format starts
    // empty and is replaced by the next save.
    static Shares open(const std::filesystem::path& data_dir, std::string_view account,
                       std::optional<kovra_ridez_core::Key> key,
                       const kovra_ridez_core::Id& account_id);
    static std::filesystem::path dir_for(const std::filesystem::path& data_dir,
                                         std::string_view account);
    // Removes the folder "sharing" of the account; failures are ignored.
    static void remove_files(const std::filesystem::path& data_dir, std::string_view account) {
        store::AccountFolder::remove(data_dir, account, "sharing");
    }

    Shares(Shares&&) noexcept = default;
    Shares& operator=(Shares&&) noexcept = default;

    const std::filesystem::path& dir() const { return dir_; }
    // The key that seals each shared tree's index; none keeps them in memory.
    const std::optional<kovra_ridez_core::Key>& index_key() const { return index_key_; }

    // A copy of the whole state; the empty state when the lock is broken.
    Kept kept();
    std::vector<KeptShare> all();
    // A copy of the share's record; none when unknown or the lock is broken.
    std::optional<KeptShare> share(const kovra_ridez_core::Id& id);
    // The first chosen family space I host that has not ended, in list order.
    std::optional<KeptShare> chosen_space();
    // The share's open tree, opened on first use: only for a live share I am a
    // member of (or an ended one still held until a time past the clock's
    // now), that I accepted and whose root key is kept. Every refusal is
    // `Unknown`; a cached tree is handed out without the rules.
    ShareResult<std::shared_ptr<MemberTree>> tree(lanes::Clock& clock,
                                                  const kovra_ridez_core::Id& id);
    // The share's tree if it is open already; none otherwise or when the cache
    // lock is broken. Never opens one.
    std::shared_ptr<MemberTree> open_tree(const kovra_ridez_core::Id& id);
    // The folder of the share's tree index: the id in lowercase hexadecimal.
    std::filesystem::path tree_dir(const kovra_ridez_core::Id& id) const;

    // Changes the whole state and saves it; nothing at all when the lock is broken.
    void update_kept(const std::function<void(Kept&)>& change);
    // Changes the share's record, if kept, and saves the state either way.
    void update_share(const kovra_ridez_core::Id& id,
                      const std::function<void(KeptShare&)>& change);
    // Takes the server's record of one share into the kept one, made fresh
    // when the share is new, then `extra`. None when its ids do not read.
    std::optional<kovra_ridez_core::Id> record(
        const wire::ShareJson& json, const std::function<void(KeptShare&)>& extra = nullptr);
    // Keeps a verified chain's last link, only when it lies beyond the kept one:
    // a slower check that was served a shorter chain never moves it back. Gives
    // whether it was kept.
    bool keep_checkpoint(const kovra_ridez_core::Id& id, const Checkpoint& checkpoint);
    // Drops the share's open tree, its tree folder, root key, seen cards and the
    // invitation's item; the record stays.
    void forget_share(const kovra_ridez_core::Id& id);

    // The kept contact book blob and the highest revision seen; none when the
    // lock is broken.
    std::optional<KeptContacts> kept_contacts() override;
    // Raises the seen revision and keeps the blob; nothing when the lock is broken.
    void keep_contacts(std::uint64_t revision, kovra_ridez_core::ByteView sealed) override;
    // People found by user name in this run.
    FoundPeople& found_people() { return *found_; }
    // Keys whose safety number was shown in this run.
    ShownKeys& shown_keys() { return *shown_; }

    // Contact-book edits run one at a time.
    std::mutex& book_lock() { return locks_->book; }
    // Held for the whole of a share-list refresh.
    lanes::TicketLock& refresh_lock() { return locks_->refresh; }
    // Set once my identity card has been published in this session.
    std::atomic<bool>& card_published() { return locks_->card_published; }

  private:
    struct Locks {
        std::mutex book;
        lanes::TicketLock refresh;
        std::atomic<bool> card_published{false};
    };

    Shares(std::filesystem::path dir, std::optional<sealed::Sealer> sealer,
           std::optional<kovra_ridez_core::Key> index_key, Kept kept);
    // Seals the state to "state.qel"; called with the state's lock held.
    void save(const Kept& kept) const;

    std::filesystem::path dir_;
    std::optional<sealed::Sealer> sealer_;
    std::optional<kovra_ridez_core::Key> index_key_;
    std::unique_ptr<lanes::Guarded<Kept>> kept_;
    // Never locked together with `kept_`.
    std::unique_ptr<lanes::Guarded<std::map<kovra_ridez_core::Id, std::shared_ptr<MemberTree>>>>
        trees_;
    std::unique_ptr<Locks> locks_;
    std::unique_ptr<FoundPeople> found_;
    std::unique_ptr<ShownKeys> shown_ = std::make_unique<ShownKeys>();
};

}  // namespace ridez_desktop::share
