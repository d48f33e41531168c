// Where a finished download goes: to the first free name in its folder,
// never replacing anything there; a package archive first becomes the folder
// it was packed from.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "download/fetch.hpp"

namespace ridez_desktop::download {

// Tries the name, then "stem (2).ext" up to "stem (9999).ext" (the stem
// shortened at a character boundary where the number would pass the
// 255-byte name limit); gives the path
// now holding the download. "download.write" when the download cannot be
// unpacked or moved, "download.no_free_name" when every name is taken. Only
// borrows the part; a failure leaves its files for the part's drop.
upload::TransferResult<std::filesystem::path> place(const part::Part& part,
                                                    const std::filesystem::path& folder,
                                                    std::string_view name);

// The version of a node of the account's own tree, fetched and placed in
// `folder` under the node's name.
upload::TransferResult<std::filesystem::path> download_version(session::RidezSession& session,
                                                               const Id& node, const Id& version,
                                                               const std::filesystem::path& folder,
                                                               const Progress& progress,
                                                               std::stop_token stop = {});

// A version of a node of a shared tree (none: its current version), fetched
// and placed in `folder` under the node's name. A node without a version
// (a folder) is 404 "not_a_file", before any request.
upload::TransferResult<std::filesystem::path> download_shared(
    session::RidezSession& session, share::MemberTree& tree, const Id& node,
    const std::optional<Id>& version, const std::filesystem::path& folder, const Progress& progress,
    std::stop_token stop = {});

}  // namespace ridez_desktop::download
