// Where a folder tree leaves its mount: another disk, or another folder of the
// same disk (a bind mount), mounted on one of its folders. The folder watcher
// and the sync pair's scan both stop there, so neither walks into what only
// covers the folder for a while.
#pragma once

#include <sys/stat.h>

namespace ridez_desktop::fswatch {

// Whether the folder whose `statx` (not following links) is `stx` is the top
// of a mount. A btrfs subvolume has a device of its own without being
// mounted, and a bind mount keeps its disk's device: the mount-root attribute
// tells them apart. Where the kernel does not give it, a device other than
// `device` (the tree's) counts as a mount.
bool mount_top(const struct statx& stx, dev_t device);

// The same for the entry `name` of the open folder `parent` (AT_FDCWD for a
// path of its own), whose status is `st`.
bool other_file_system(int parent, const char* name, const struct stat& st, dev_t device);

}  // namespace ridez_desktop::fswatch
