// A family as one of its members meets it: Alice owns it and has invited me
// into its chain and into the chains of its album and folder spaces. The
// family and share chains are real and signed; the server answers the
// directory, the contact book and the family requests by path, and the steps
// of other areas (the family chain read, the space invitation check, the
// share chains and roots) answer from the world unless a test changes them.
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "b64/b64.hpp"
#include "desktop/share/share_world.hpp"
#include "family.hpp"
#include "family/families.hpp"
#include "family/invitations.hpp"
#include "family_space.hpp"
#include "roots.hpp"

namespace ridez_desktop::testing {

namespace fam = kovra_ridez_core::family;

// Members are initialised in the order they are declared, before the constructor body runs, so the
// ids, the cards and the kept families exist when the chains are built. The directory route and
// the callbacks from access() capture this, so a world has to stay at the same address for as long
// as they are used.
struct FamilyMemberWorld {
    FamilyMemberWorld() {
        // The first link has to be in place before add_family_event, which verifies the links
        // already held and appends to the result. The chain ends up with four links: the start, my
        // membership, the album space and the folder space.
        family_links.push_back(*fam::start(family_id, alice.account, alice.identity));
        add_family_event(fam::AddMember{w.me.identity.public_key(), w.account});
        add_family_event(fam::AddSpace{fam::SpaceKind::Album, album_share});
        add_family_event(fam::AddSpace{fam::SpaceKind::Folder, folder_share});
        space_links[album_share] = space_chain_of(album_share, album_root);
        space_links[folder_share] = space_chain_of(folder_share, folder_root);
        keep_space(album_share, album_root, "album");
        keep_space(folder_share, folder_root, "folder");

        const std::string uuid = b64::uuid(alice.account);
        // The handler reads directory and directory_fails when a request comes, not now, so a test
        // can change either one after the world is built.
        w.server_routes.routes["GET /v1/directory/accounts/" + uuid] =
            [this](auto&) -> std::optional<Answer> {
            if (directory_fails) return std::nullopt;
            return Answer::of(200, directory.entry_json());
        };
    }

    // Verifies the whole chain again and appends to that state, so events build on one another in
    // call order. Alice signs unless another signer is given. The event must be one that append
    // accepts in the current state, because the result is dereferenced directly.
    void add_family_event(const fam::FamilyEvent& event, const CardHolder* signer = nullptr) {
        const auto state = *fam::verify(family_id, family_links, std::nullopt);
        family_links.push_back(
            *fam::append(state, event, signer ? signer->identity : alice.identity));
    }
    // Verified from the first link on each call, so events added since the last call are in the
    // result.
    fam::Family family() const { return *fam::verify(family_id, family_links, std::nullopt); }

    // Alice's share with me as an editor.
    std::vector<core::Bytes> space_chain_of(const core::Id& share, const core::Id& root) const {
        // The chain has two links: Alice's start, which names the root, and her Add of this
        // account as editor, appended to the verified first link.
        std::vector<core::Bytes> links{*chain::start(share, alice.account, alice.identity, root)};
        const auto first = *chain::verify(share, links, std::nullopt);
        links.push_back(*chain::append(
            first, chain::Add{{chain::Role::Editor, w.account, w.me.identity.public_key()}},
            alice.identity));
        return links;
    }
    // Only shares in space_links have a chain here; at() throws std::out_of_range for another id.
    share::ShareState space_state(const core::Id& share) const {
        return *chain::verify(share, space_links.at(share), std::nullopt);
    }

    // Appends a record without looking for an earlier one, so a second call for the same share
    // would leave two. The family reference ties the share to family_id, and word tells the album
    // from the folder.
    void keep_space(const core::Id& share, const core::Id& root, const std::string& word) {
        w.shares.update_kept([&](share::Kept& kept) {
            auto record =
                share::KeptShare::fresh(share, alice.account, b64::uuid(alice.account), root);
            record.role = "editor";
            record.state = "active";
            record.family = share::FamilyRef{family_id, word};
            kept.shares.push_back(std::move(record));
        });
    }

    // The space's root folder as the owner made it.
    core::feed::LocalNode root_node(const core::Id& share) const {
        core::feed::LocalNode node;
        // Every id other than album_share gets the folder's root, so an unknown share is not
        // refused here.
        const bool album = share == album_share;
        node.id = album ? album_root : folder_root;
        node.folder = true;
        node.metadata =
            kovra_ridez_core::roots::Root(album ? kovra_ridez_core::roots::Root::FamilyPhotos
                                                : kovra_ridez_core::roots::Root::FamilyRidez)
                .metadata(1000);
        return node;
    }

    // Holds references into this world, which must therefore outlive the result. The clock stands
    // still at 5000. The five null callbacks are assigned by name below, and a test can replace
    // one on its own copy without touching the world.
    family::MemberAccess access() {
        family::MemberAccess a{
            *w.api,
            w.shares,
            families,
            w.access,
            [] { return std::uint64_t{5000}; },
            [this]() -> share::ShareResult<share::AccountKeys> { return w.my_keys(); },
            nullptr,
            nullptr,
            nullptr,
            nullptr,
            nullptr};
        // The read is counted before anything can fail, so chain_reads includes refused reads.
        // chain_error comes next and wins over an unknown id, which gets a 404.
        a.chain = [this](const core::Id& id) -> family::FamilyResult<fam::Family> {
            ++chain_reads;
            if (chain_error) return std::unexpected(*chain_error);
            if (id != family_id)
                return std::unexpected(family::FamilyError(api::ApiError::http(404, "not_found")));
            // The hook runs before family() is evaluated, so an event it appends to the chain is
            // already part of this answer.
            if (on_chain_read) on_chain_read(*this);
            return family();
        };
        a.refresh_shares = [this]() -> share::ShareResult<void> {
            ++share_refreshes;
            return {};
        };
        // Besides returning the invitation, this stores a root key in the kept share, but only
        // when the invitation has no problem and key_opens is set. With key_opens false the caller
        // still gets an invitation without a problem, while the kept key is left as it was.
        a.check_invite = [this](const core::Id& id) -> share::ShareResult<share::Invite> {
            ++invite_checks;
            share::Invite invite = id == album_share ? album_invite : folder_invite;
            if (!invite.problem && key_opens) {
                w.shares.update_share(id, [](share::KeptShare& k) { k.root_key = key_of(77); });
            }
            return invite;
        };
        a.share_chain = [this](const core::Id& id) -> share::ShareResult<share::ShareState> {
            return space_state(id);
        };
        // root_change edits a node built anew for this call, so one changed root does not carry
        // over to the next. The share state and the key are ignored.
        a.open_root = [this](const core::Id& id, const share::ShareState&,
                             const core::Key&) -> share::ShareResult<core::feed::LocalNode> {
            auto node = root_node(id);
            if (root_change) root_change(node);
            return node;
        };
        return a;
    }

    std::size_t book_writes() const { return w.server.put_revisions.size(); }

    ShareWorld w;
    CardHolder alice{12, id_of(0x22)};
    // A copy, declared after alice because it is made from her. Changing it alters what the
    // directory answers but not the identity that signs the chains, so the two can be made to
    // disagree.
    CardHolder directory = alice;
    bool directory_fails = false;

    core::Id family_id = id_of(0xf0);
    core::Id album_share = id_of(0x51);
    core::Id folder_share = id_of(0x52);
    core::Id album_root = id_of(0x61);
    core::Id folder_root = id_of(0x62);
    std::vector<core::Bytes> family_links;
    std::map<core::Id, std::vector<core::Bytes>> space_links;

    // The process id keeps test processes that run at the same time out of each other's directory.
    // It is declared before families, which opens it.
    std::filesystem::path data = std::filesystem::temp_directory_path() /
                                 ("family-member-world-" + std::to_string(::getpid()));
    family::Families families = family::Families::open(data, "me", std::nullopt, id_of(0x10));

    share::Invite album_invite{std::nullopt, "Alice", true, std::nullopt, true, "editor"};
    share::Invite folder_invite{std::nullopt, "Alice F", false, std::nullopt, true, "editor"};
    bool key_opens = true;
    std::function<void(core::feed::LocalNode&)> root_change;
    std::optional<family::FamilyError> chain_error;
    std::function<void(FamilyMemberWorld&)> on_chain_read;
    int chain_reads = 0;
    int share_refreshes = 0;
    int invite_checks = 0;
};

}  // namespace ridez_desktop::testing
