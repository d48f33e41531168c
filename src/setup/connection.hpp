// The connection of one signed-in account: this computer's device identity
// and the signed client of the Ridez server, built over the process's `Env`,
// with the set-up steps that enrol this computer and prepare the account.
#pragma once

#include <memory>
#include <optional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "accounts/records.hpp"
#include "api/ridez_api.hpp"
#include "bytes.hpp"
#include "device/device.hpp"
#include "devices.hpp"
#include "secret.hpp"
#include "setup/env.hpp"
#include "setup/error.hpp"

namespace ridez_desktop::index {
class Index;
}

namespace ridez_desktop::setup {

class Connection {
  public:
    // Loads this computer's device identity from the keychain (creating it the
    // first time) and builds the Ridez client over the account-server session.
    static SetupResult<std::shared_ptr<Connection>> create(std::shared_ptr<const Env> env,
                                                           accounts::AppSession session);

    const accounts::AppSession& session() const { return session_; }
    const Env& env() const { return *env_; }
    const std::shared_ptr<const Env>& env_ptr() const { return env_; }
    const device::DeviceIdentity& device() const { return *device_; }
    const std::shared_ptr<const device::DeviceIdentity>& device_ptr() const { return device_; }
    api::RidezApi& api() const { return *api_; }
    const std::shared_ptr<api::RidezApi>& api_ptr() const { return api_; }

    // The account's index, with the computer's index key (made and stored the
    // first time).
    SetupResult<index::Index> open_index(const Context& context) const;

    // The links of the account's device chain, in chain order.
    api::ApiResult<std::vector<kovra_ridez_core::Bytes>> device_links(
        std::stop_token stop = {}) const;

    // Verifies the chain from the index's last verified head, stores the new
    // head and writes the index. A chain that does not verify is `ListRefused`
    // and leaves the index as it was. The caller holds the index.
    SetupResult<kovra_ridez_core::devices::DeviceList> verify(
        const std::vector<kovra_ridez_core::Bytes>& links, const Context& context,
        index::Index& index) const;

    // This device is on the list with its own signing key.
    bool is_listed(const kovra_ridez_core::devices::DeviceList& list) const;

    // Proves or creates the account's identity and creates the missing root
    // folders. Stops at the first failure; what the server accepted stays.
    SetupResult<void> ensure_identity_and_roots(const Context& context,
                                                const kovra_ridez_core::Key& account_key,
                                                bool fresh) const;

    // Ends the account-server session and forgets this computer's sign-in;
    // never fails.
    void sign_out(std::optional<std::string_view> account) const;

    // Deletes what this computer keeps for the account, ignoring every failure.
    // The account's folder itself, "app-session" and "index-key" stay.
    void forget_account(std::string_view account, const index::Index* index) const;

  private:
    Connection(accounts::AppSession session, std::shared_ptr<const Env> env,
               std::shared_ptr<const device::DeviceIdentity> device,
               std::shared_ptr<api::RidezApi> api)
        : session_(std::move(session)),
          env_(std::move(env)),
          device_(std::move(device)),
          api_(std::move(api)) {}

    accounts::AppSession session_;
    std::shared_ptr<const Env> env_;
    std::shared_ptr<const device::DeviceIdentity> device_;
    std::shared_ptr<api::RidezApi> api_;
};

}  // namespace ridez_desktop::setup
