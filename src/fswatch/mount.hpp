// Where a folder tree leaves its file system: another disk mounted on one of
// its folders. The folder watcher and the sync pair's scan both stop there,
// so neither walks into a disk that only covers the folder for a while.
#pragma once

#include <sys/stat.h>

namespace ridez_desktop::fswatch {

// Whether the entry `name` of the open folder `parent` (AT_FDCWD for a path
// of its own), whose status is `st`, is the top of a file system other than
// the one on `device`. A btrfs subvolume has a device of its own without
// being mounted: where the system tells mounts apart, it does not count.
bool other_file_system(int parent, const char* name, const struct stat& st, dev_t device);

}  // namespace ridez_desktop::fswatch
