// The set-up steps that work on the account's local files: its index, and
// everything that signing out or forgetting the account deletes.
#include "b64/b64.hpp"
#include "backup/store.hpp"
#include "family/families.hpp"
#include "icloud/mover.hpp"
#include "index/index.hpp"
#include "keys.hpp"
#include "notify/notifications.hpp"
#include "package/unpack.hpp"
#include "queue/queue.hpp"
#include "setup/connection.hpp"
#include "share/shares.hpp"
#include "store/account_folder.hpp"
#include "syncfolder/store.hpp"
#include "thumbs/cache.hpp"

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

void Connection::forget_account(std::string_view account, const index::Index* index) const {
    auto& store = *env_->secrets;
    const auto id = b64::account_id(account);
    const std::string text(account);
    (void)store.remove(id ? secrets::item::account_key(*id) : "account-key." + text);
    (void)store.remove(id ? secrets::item::recovery_wrap(*id) : "recovery-wrap." + text);
    (void)store.remove(secrets::item::device);
    std::error_code ignored;
    if (!index)
        std::filesystem::remove(index::Index::path_for(env_->data_dir, account), ignored);
    else if (index->file())
        std::filesystem::remove(*index->file(), ignored);
    const auto& data = env_->data_dir;
    syncfolder::FileStore::remove_files(store::account_dir(data, account));
    queue::UploadQueue::remove_files(data, account);
    share::Shares::remove_files(data, account);
    family::Families::remove_files(data, account);
    notify::Notifications::remove_files(data, account);
    backup::Store::remove(backup::Store::dir_for(data, account));
    icloud::Mover::remove_files(data, account);
    std::filesystem::remove_all(thumbs::ThumbCache::dir_for(data, account), ignored);
    package::remove(store::account_dir(data, account) / "opened");  // read-only copies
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
