// What the page's commands for drive items share: the id texts of the page
// turned into node ids, the folder a command works in, a file's name, and the
// report that the change commands answer.
#pragma once

#include <cstdint>
#include <expected>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "bytes.hpp"
#include "changes/dropped.hpp"
#include "changes/error.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace kovra_ridez::shell {
class AppHandle;
}

namespace kovra_ridez::shell::commands {

using kovra_ridez_core::Id;

// An item id of the page: unpadded base64url of 16 bytes, not all zero;
// anything else is "common.bad_item".
std::expected<Id, std::string> item(std::string_view text);

// Ids in the order given; one bad text refuses the whole list.
std::expected<std::vector<Id>, std::string> ids(const std::vector<std::string>& texts);

// The folder a command works in: the drive root without a text.
std::expected<Id, std::string> target(ridez_desktop::session::RidezSession& session,
                                      const std::optional<std::string>& text);

// A file's name as the index holds it (held renames not applied):
// "download.not_found" for an unknown id, "versions.not_a_file" for a folder.
std::expected<std::string, std::string> file_name(ridez_desktop::session::RidezSession& session,
                                                  const Id& id);

// The file a command is about: the signed-in session, the file's id and its
// name, checked in that order.
struct NamedFile {
    std::shared_ptr<ridez_desktop::session::RidezSession> session;
    Id id{};
    std::string name;
};
std::expected<NamedFile, std::string> named_file(const std::shared_ptr<AppHandle>& app,
                                                 std::string_view id);

// An item that had to take another name.
struct Renamed {
    std::string from;
    std::string to;

    nlohmann::ordered_json to_json() const;
    friend bool operator==(const Renamed&, const Renamed&) = default;
};

// The answer of the change commands.
struct ChangeReport {
    std::vector<ridez_desktop::changes::DroppedChange> dropped;
    std::vector<Renamed> renamed;
    std::uint64_t done = 0;
    std::uint64_t queued = 0;

    // Counts one submitted change of the item `name`.
    void add(const ridez_desktop::changes::Submitted& outcome,
             ridez_desktop::changes::ChangeKind kind, std::string_view name);

    // {"done", "queued", "dropped", "renamed"}: always the whole object.
    nlohmann::ordered_json to_json() const;
};

}  // namespace kovra_ridez::shell::commands
