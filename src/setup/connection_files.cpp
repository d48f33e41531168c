// The set-up steps that work on the account's local files: its index, and
// signing out (what forgetting the account deletes is in enrol/forget.cpp).
#include "b64/b64.hpp"
#include "index/index.hpp"
#include "keys.hpp"
#include "setup/connection.hpp"

namespace ridez_desktop::setup {

namespace core = kovra_ridez_core;

SetupResult<index::Index> Connection::open_index(const Context& context) const {
    // A damaged key is kept under a name of its own first: files sealed under
    // it and set aside as unreadable can still be opened with it by hand.
    auto stored = secrets::read_key_keeping_damaged(*env_->secrets, secrets::item::index_key);
    if (!stored) return std::unexpected(SetupError::message(std::move(stored.error())));
    core::Key key;
    if (*stored) {
        key = **stored;
    } else {
        auto made = core::keys::random_key();
        if (!made) return std::unexpected(SetupError::api(api::ApiError::core(made.error())));
        key = *made;
        if (auto w = env_->secrets->write(secrets::item::index_key, key.view()); !w)
            return std::unexpected(SetupError::message(std::move(w.error())));
    }
    auto opened = index::Index::open(index::Index::path_for(env_->data_dir, context.account),
                                     context.id, key);
    if (!opened) return std::unexpected(SetupError::message(std::move(opened.error())));
    return std::move(*opened);
}

SetupResult<core::devices::DeviceList> Connection::verify(const std::vector<core::Bytes>& links,
                                                          const Context& context,
                                                          index::Index& index) const {
    std::optional<core::chain::Head> checkpoint;
    if (index.checkpoint)
        checkpoint = core::chain::Head{index.checkpoint->second, index.checkpoint->first};
    auto list = core::devices::verify(context.id, links, checkpoint);
    if (!list) return std::unexpected(SetupError{SetupError::ListRefused{}});
    index.checkpoint = index::Checkpoint{list->head().seq, list->head().digest};
    if (auto written = index.persist(); !written)
        return std::unexpected(SetupError::message(std::move(written.error())));
    return std::move(*list);
}

void Connection::sign_out(std::optional<std::string_view> account) const {
    (void)env_->accounts().sign_out(session_.token);
    (void)env_->secrets->remove(secrets::item::app_session);
    if (account)
        forget_account(*account, nullptr);
    else
        (void)device::DeviceIdentity::forget(*env_->secrets);
}

}  // namespace ridez_desktop::setup
