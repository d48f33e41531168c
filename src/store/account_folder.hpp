// Where an area keeps the state of one account: a folder of its own inside
// the account's folder ("accounts" of the app data folder, then the account
// text), and the key that seals what it writes there, if any.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>

#include "bytes.hpp"
#include "secret.hpp"

namespace ridez_desktop::store {

// "<app data>/accounts/<account>"; touches nothing.
inline std::filesystem::path account_dir(const std::filesystem::path& data_dir,
                                         std::string_view account) {
    return data_dir / "accounts" / std::string(account);
}

struct AccountFolder {
    std::filesystem::path dir;
    std::optional<kovra_ridez_core::Key> key;  // none: nothing is sealed to disk
    kovra_ridez_core::Id account{};

    static AccountFolder at(const std::filesystem::path& data_dir, std::string_view account,
                            std::string_view name, std::optional<kovra_ridez_core::Key> key,
                            const kovra_ridez_core::Id& account_id) {
        return {account_dir(data_dir, account) / std::string(name), std::move(key), account_id};
    }
    // Removes the area's folder with everything in it; failures are ignored.
    static void remove(const std::filesystem::path& data_dir, std::string_view account,
                       std::string_view name) {
        std::error_code ignored;
        std::filesystem::remove_all(account_dir(data_dir, account) / std::string(name), ignored);
    }
};

}  // namespace ridez_desktop::store
