// What tells a local file or folder apart from another one made later in its
// place. An inode number alone does not: a file system hands a freed inode to
// the next file it makes. The birth time, where the file system keeps one,
// does; a rename keeps both.
#pragma once

#include <cstdint>
#include <optional>

namespace ridez_desktop::syncfolder {

// Nanoseconds since the epoch at which an item was made; none where the file
// system does not say.
using Born = std::optional<std::int64_t>;

// Both known and different: two items, whatever their inode.
inline bool born_apart(const Born& a, const Born& b) {
    return a && b && *a != *b;
}

// A local folder as a pass finds it: its file system's id, its inode and its
// birth time. The inode and the birth time stay the same across restarts of
// the program and of the computer. The file system id does on most file
// systems, but not where it is made from the device's number (XFS, FAT,
// exFAT, f2fs), which may change from one boot to the next, nor on FUSE,
// which gives 0.
struct RootId {
    std::uint64_t fs = 0;
    std::uint64_t inode = 0;
    Born born = std::nullopt;  // absent in roots stored before it was kept

    friend bool operator==(const RootId&, const RootId&) = default;
};

// Whether `now` is the folder `kept` notes. The inode must match and the
// birth times must not differ. Where the file system ids differ, only a birth
// time known on both sides makes it the same folder: a disk numbered anew at
// boot, not another disk whose folder has the same inode.
inline bool same_root(const RootId& kept, const RootId& now) {
    if (kept.inode != now.inode || born_apart(kept.born, now.born)) return false;
    return kept.fs == now.fs || (kept.born && now.born);
}

}  // namespace ridez_desktop::syncfolder
