// Everything that forgetting an account deletes from this computer: its keys,
// its index and the files of every area. Above the areas whose files it
// names, the upload queue among them.
#include "b64/b64.hpp"
#include "backup/store.hpp"
#include "family/families.hpp"
#include "icloud/mover.hpp"
#include "index/index.hpp"
#include "notify/notifications.hpp"
#include "package/unpack.hpp"
#include "queue/queue.hpp"
#include "setup/connection.hpp"
#include "share/shares.hpp"
#include "store/account_folder.hpp"
#include "syncfolder/store.hpp"
#include "thumbs/cache.hpp"

namespace ridez_desktop::setup {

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

}  // namespace ridez_desktop::setup
