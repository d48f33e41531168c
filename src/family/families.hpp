// The account's family store. The session opens it at start and holds it for
// the session's life; every family and space operation reaches the family
// through it. What survives a restart (`Kept`) is sealed in "state.qel" of the
// account's folder "family"; the last check, the checked invitations and the
// pending notices live in memory only. Nothing here reports an error: a file
// that does not read gives a fresh state, a failed write leaves the change in
// memory for the next write.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "chain.hpp"
#include "events/events.hpp"
#include "family/checked.hpp"
#include "family/notices.hpp"
#include "lanes/clock.hpp"
#include "secret.hpp"

namespace ridez_desktop::share {
class Shares;
}

namespace ridez_desktop::family {

namespace wire {
struct FamilyAnswer;
struct FamilyJson;
}  // namespace wire

struct Kept;

// The last link of the family chain verified here: its index and SHA-256.
using Checkpoint = kovra_ridez_core::chain::Head;

class Families {
  public:
    // Never fails; without a key nothing is read or sealed to disk.
    static Families open(const std::filesystem::path& data_dir, std::string_view account,
                         std::optional<kovra_ridez_core::Key> key,
                         const kovra_ridez_core::Id& account_id);
    // "<app data>/accounts/<account>/family".
    static std::filesystem::path dir_for(const std::filesystem::path& data_dir,
                                         std::string_view account);
    // Removes the folder "family" of the account; failures are ignored.
    static void remove_files(const std::filesystem::path& data_dir, std::string_view account);

    Families(Families&&) noexcept;
    Families& operator=(Families&&) noexcept;
    ~Families();

    const std::filesystem::path& dir() const;

    // ---- the kept state -------------------------------------------------------------

    // Applies `change` under the state lock and seals the whole state to the
    // file; a failed write is dropped and the change stays in memory.
    void update(const std::function<void(Kept&)>& change);
    // A copy of the stored answer.
    std::optional<wire::FamilyAnswer> answer();
    // The stored answer's family, its invitations left out.
    std::optional<wire::FamilyJson> current();
    // The families whose invitations the person hid, in hiding order.
    std::vector<kovra_ridez_core::Id> hidden();
    // The stored checkpoint of the family.
    std::optional<Checkpoint> checkpoint(const kovra_ridez_core::Id& family);
    // Stores a checkpoint at the end of the list in place of the family's
    // entry, unless the kept one lies further on: two reads of one chain may
    // finish in either order, and the older must not move it back. Gives
    // whether it was stored.
    bool keep_checkpoint(const kovra_ridez_core::Id& family, const Checkpoint& checkpoint);
    // Stores a fresh answer of the family endpoint: "seq" never goes down,
    // the answer is replaced even by one with a lower seq.
    void keep_answer(const wire::FamilyAnswer& fresh);
    // After this account left: the answer goes, the rest stays.
    void drop_answer();
    // Whether the event calls for a family refresh: the stream's connected
    // event, or a family seq above the kept one.
    bool wanted(const events::RidezEvent& event);

    // ---- memory only ----------------------------------------------------------------

    // A copy of the last check; the empty check before the first.
    Checked checked();
    void set_checked(Checked check);
    std::vector<Invitation> invitations();
    void set_invitations(std::vector<Invitation> list);
    // Appends a refresh's notices to the pending ones.
    void add_notices(std::vector<Notice> list);
    // The pending notices, oldest first; leaves none pending.
    std::vector<Notice> take_notices();
    // Notes the space's root folder as relisted; true when it was not yet.
    bool relist(const kovra_ridez_core::Id& root);
    // Held for a whole family refresh, across its requests.
    std::mutex& refresh_lock();
    // Held across a chain's read and its check against the checkpoint: a read
    // answered before another moved the checkpoint past it would fail as a
    // rollback, though it is only late.
    std::mutex& chain_lock();

    // ---- the family's space shares --------------------------------------------------

    // After this account left the family: forgets every space share of the
    // family that it does not host, whatever its state.
    void forget_spaces(share::Shares& shares, const kovra_ridez_core::Id& family);
    // Keeps ended space shares readable until the end of this account's
    // leaving window, and forgets those no window covers.
    void settle_spaces(share::Shares& shares, lanes::Clock& clock,
                       const std::optional<wire::FamilyJson>& family);

    // The same through the signed-in session: its sharing store and clock.
    template <class Session>
    void forget_spaces(Session& session, const kovra_ridez_core::Id& family) {
        forget_spaces(session.shares(), family);
    }
    template <class Session>
    void settle_spaces(Session& session, const std::optional<wire::FamilyJson>& family) {
        settle_spaces(session.shares(), session.api().clock(), family);
    }

  private:
    struct State;
    // Seals `kept` to the file; called with the state lock held.
    void save(const Kept& kept);
    explicit Families(std::unique_ptr<State> state);
    std::unique_ptr<State> state_;
};

}  // namespace ridez_desktop::family
