// The account's sharing state: its shares, invitations, contacts and cards. The session opens it at
// start; what it holds and does grows with its own area.
#pragma once

#include "store/account_folder.hpp"

namespace ridez_desktop::share {

class Shares {
  public:
    // Never fails; without a key nothing of it is sealed to disk.
    static Shares open(const std::filesystem::path& data_dir, std::string_view account,
                       std::optional<kovra_ridez_core::Key> key,
                       const kovra_ridez_core::Id& account_id) {
        return Shares(
            store::AccountFolder::at(data_dir, account, "sharing", std::move(key), account_id));
    }
    // Removes the folder "sharing" of the account; failures are ignored.
    static void remove_files(const std::filesystem::path& data_dir, std::string_view account) {
        store::AccountFolder::remove(data_dir, account, "sharing");
    }

    const std::filesystem::path& dir() const { return folder_.dir; }

  private:
    explicit Shares(store::AccountFolder folder) : folder_(std::move(folder)) {}
    store::AccountFolder folder_;
};

}  // namespace ridez_desktop::share
