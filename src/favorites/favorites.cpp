#include "favorites/favorites.hpp"

namespace ridez_desktop::favorites {

Favorites Favorites::open(const index::Index&, const kovra_ridez_core::Key& account_key,
                          const kovra_ridez_core::Id& account) {
    return Favorites(account_key, account);
}

// No favorites are kept yet, so none can be in the trash.
void Favorites::look(session::RidezSession&) {}

void Favorites::tree_read(session::RidezSession& session) {
    tree_read_.store(true);
    look(session);
}

}  // namespace ridez_desktop::favorites
