// The account and folder keys the change-builder tests build on.
#pragma once

#include "feed/key.hpp"
#include "keys.hpp"
#include "test_values.hpp"

namespace kovra_ridez_core::change_support {

inline const Id account = test_support::id(0xa1);
inline const Id share = test_support::id(0x5a);

// A folder key of the account's tree, or inside a shared folder.
inline feed::NodeKey folder_key(const Id& folder, feed::Scope scope = feed::Scope::Account) {
    feed::NodeKey k;
    k.scope = scope;
    k.owner = account;
    k.folder = folder;
    if (scope != feed::Scope::Account) {
        k.share = share;
        k.root = test_support::id(0x70);
    }
    k.key = *keys::random_key();
    return k;
}

}  // namespace kovra_ridez_core::change_support
