#include "fswatch/mount.hpp"

#include <fcntl.h>

namespace ridez_desktop::fswatch {

bool other_file_system(int parent, const char* name, const struct stat& st, dev_t device) {
    if (st.st_dev == device) return false;
    struct statx stx {};
    if (::statx(parent, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, 0, &stx) != 0) return true;
    if ((stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) == 0) return true;
    return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
}

}  // namespace ridez_desktop::fswatch
