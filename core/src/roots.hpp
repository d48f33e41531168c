// The top-level folders of an account's tree with fixed roles, recognised by
// their sealed name and type, and the choice among several of one role.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "bytes.hpp"
#include "error.hpp"
#include "feed/nodes.hpp"
#include "meta.hpp"
#include "secret.hpp"

namespace kovra_ridez_core::roots {

inline constexpr std::string_view folder_type = "inode/directory";

class Root {
  public:
    // In this order; the folder name of each is the same text.
    enum Kind : std::uint8_t { Ridez, Photos, FamilyPhotos, FamilyRidez, Spaces, Albums };
    static constexpr std::size_t count = 6;

    constexpr Root(Kind kind) : kind_(kind) {}
    constexpr Kind kind() const { return kind_; }
    constexpr std::size_t index() const { return kind_; }

    std::string_view folder_name() const;
    // The role named by folder metadata; names are compared byte for byte.
    static std::optional<Root> named(const meta::Metadata& metadata);
    // Metadata of a new root folder made at `time_ms`.
    meta::Metadata metadata(std::int64_t time_ms) const;

    friend constexpr bool operator==(Root, Root) = default;

  private:
    Kind kind_;
};

struct Candidate {
    Id id{};
    Root root;
};

struct Choice {
    struct Slot {
        std::optional<Id> chosen;
        std::vector<Id> others;  // ascending
        friend bool operator==(const Slot&, const Slot&) = default;
    };
    std::array<Slot, Root::count> slots;

    const Slot& operator[](Root root) const { return slots[root.index()]; }

    // The smallest id of each role is chosen, whatever the folders' times.
    static Choice from_candidates(std::vector<Candidate> candidates);
    // The roots the account must still create: the drive and the photo
    // library, never the others.
    std::vector<Root> missing() const;

    friend bool operator==(const Choice&, const Choice&) = default;
};

// Among opened nodes: top-level folders with a root's name.
Result<Choice> choose(std::span<const feed::LocalNode> nodes);
// Among the server's sealed nodes, opened with the account key.
Result<Choice> choose_remote(const Id& account, const Key& account_key,
                             std::span<const feed::RemoteNode> nodes);

}  // namespace kovra_ridez_core::roots
