// A tree change held in the index until it can be sent: the change's own
// stored bytes, which are never looked into here, and beside them what the
// folder views need to show the tree as it will be once the change is through.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "bytes.hpp"

namespace ridez_desktop::changes {

using kovra_ridez_core::Bytes;
using kovra_ridez_core::Id;

// The only kinds of change that are ever held.
enum class ChangeKind : std::uint8_t {
    CreateFolder,
    Rename,
    Move,
    Trash,
    Restore,
    Albums,
    Cover,
    Mirror,
};

// "create_folder", "rename", …: the name on disk and in page records.
std::string_view name(ChangeKind kind);
// None for any text that is not exactly one of the eight names.
std::optional<ChangeKind> change_kind(std::string_view name);

struct PendingRow {
    std::uint64_t seq = 0;  // unique in the index, rising in queue order
    Id node{};              // for a new folder, its chosen id
    ChangeKind kind = ChangeKind::CreateFolder;
    Bytes change;                     // the core change record as it writes itself
    std::optional<Id> parent;         // the folder it is made in, left or was in
    std::optional<Id> target;         // a move's new folder
    std::optional<std::string> name;  // a new folder's name, or the new name
    std::int64_t created_ms = 0;

    friend bool operator==(const PendingRow&, const PendingRow&) = default;
};

}  // namespace ridez_desktop::changes
