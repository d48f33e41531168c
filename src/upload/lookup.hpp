// Asking the server which contents the drive holds already, by their
// fingerprints: before a file goes up, and after a completion whose answer
// was lost, to find the node it made.
#pragma once

#include <cstddef>
#include <stop_token>
#include <string>
#include <vector>

#include "package/transfer_error.hpp"
#include "prim/hash.hpp"

namespace ridez_desktop::session {
class RidezSession;
}

namespace ridez_desktop::upload {

// Fingerprints per look-up request.
inline constexpr std::size_t lookup_group = 500;

// The fingerprint of a content's SHA-256 under the account's key, as the
// look-up and a completion send it.
std::string fingerprint_text(session::RidezSession& session,
                             const kovra_ridez_core::prim::Digest& hash);

// Whether a node found in the trash goes into the index too. The backup
// places it, so that its dedupe sees the node as the server has it.
enum class Trashed { skipped, placed };

// Asks the server for nodes of these content fingerprints and places the
// current ones into the index. A refused request, or a whole answer that
// does not read as a look-up answer, passes its group over: its files go up
// unlooked. A request that failed for a while (no answer, an answer cut
// short, a 5xx, a 408 or 429 after its tries) says nothing of a copy: the
// first of those is the answer, a 408 or 429 as a network failure, and the
// caller waits as after any server error.
TransferResult<void> look_up(session::RidezSession& session, std::vector<std::string> fingerprints,
                             std::stop_token stop = {}, Trashed trashed = Trashed::skipped);

}  // namespace ridez_desktop::upload
