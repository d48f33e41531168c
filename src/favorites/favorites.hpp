// The account's favorites. The session opens them at start and tells them
// when the tree was read; what they hold and do grows with their own area.
#pragma once

#include <atomic>

#include "bytes.hpp"
#include "secret.hpp"

namespace ridez_desktop::index {
class Index;
}
namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::favorites {

class Favorites {
  public:
    // Built from the record the index keeps; never fails.
    static Favorites open(const index::Index& index, const kovra_ridez_core::Key& account_key,
                          const kovra_ridez_core::Id& account);

    // Brings the record of trashed favorites up to date with the index.
    void look(session::RidezSession& session);
    // The drive tree has been read at least once.
    void tree_read(session::RidezSession& session);
    bool was_tree_read() const { return tree_read_.load(); }

  private:
    Favorites(const kovra_ridez_core::Key& account_key, const kovra_ridez_core::Id& account)
        : account_key_(account_key), account_(account) {}

    kovra_ridez_core::Key account_key_;
    kovra_ridez_core::Id account_{};
    std::atomic<bool> tree_read_{false};
};

}  // namespace ridez_desktop::favorites
