/*
 * Asks statx whether a folder is the top of a mount, and compares device numbers where statx gives
 * no answer.
 */
#include "fswatch/mount.hpp"

#include <fcntl.h>
#include <sys/sysmacros.h>

namespace ridez_desktop::fswatch {

bool mount_top(const struct statx& stx, dev_t device) {
    // Without the mask bit, a clear attribute means "not known", not "no mount".
    if ((stx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
        return (stx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0;
    return makedev(stx.stx_dev_major, stx.stx_dev_minor) != device;
}

bool other_file_system(int parent, const char* name, const struct stat& st, dev_t device) {
    struct statx stx {};
    if (::statx(parent, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT, 0, &stx) != 0)
        return st.st_dev != device;
    return mount_top(stx, device);
}

}  // namespace ridez_desktop::fswatch
