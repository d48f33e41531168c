// The loopback test server: the account server ("/api/app/…") and the Ridez
// server ("/v1/…") on one port, plus switches for tests under "/test/".
#pragma once

#include <httplib.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

#include "family_state.hpp"
#include "notices.hpp"
#include "push.hpp"
#include "sharing.hpp"
#include "state.hpp"
#include "store.hpp"
#include "uploads.hpp"

namespace ridez_testserver {

class Server {
  public:
    // Keeps its state in `state_dir` when one is given, in memory otherwise.
    // Throws when the folder's state cannot be read.
    Server(std::string mail_domain, std::optional<std::filesystem::path> state_dir = std::nullopt);
    ~Server();

    // The bound port, or -1.
    int bind(const std::string& host, int port);
    // Serves until stopped, also across spells offline.
    bool run();
    void stop();
    // Ends a spell offline: listens again on the same port.
    void online();
    // New accounts get the plan on offer of this code, with its bytes, in
    // place of the free plan; false when no plan on offer has the code.
    bool new_accounts_plan(const std::string& code);

  private:
    struct Caller {
        Account* account = nullptr;
        std::string device;  // the device key the assertion names, base64url
    };

    // Requests of devices the account's device list does not name are refused,
    // except those that enrol a device.
    enum class Access { Listed, Open };
    using SignedHandler =
        std::function<void(const httplib::Request&, httplib::Response&, const Caller&)>;

    void routes();
    void tree_routes();
    void pairing_routes();
    void events();
    void test_switches();
    // Logs every answer's method, path and status; "/test/requests" reads
    // and clears the log.
    void request_log();
    // "/test/offline": stops listening, so connections are refused, until
    // `online`; a request already on its way over a kept connection is cut.
    void offline_switch();
    bool cut_offline(httplib::Response& res);
    // Waits for `online` after a spell offline; false when stopping.
    bool wait_online();
    // Directory, contact books, shares and shared folders.
    void sharing_routes();
    // "/test/sharing": a hostile server's lies about shares, keys, chains,
    // nodes, cards, the directory and contact books.
    void sharing_lies();
    // A member's delete for good of an item it added to a share.
    void space_delete_routes();
    // The owner's account when the caller may change (or, without `change`,
    // read) `node` of the share: a current member (an editor to change), the
    // node under the share's root; answers the refusal and gives null otherwise.
    Account* shared_tree(httplib::Response& res, const Caller& who, const std::string& share,
                         const std::string& node, bool change = true);
    // Tells the members of the owner's shares whose folders changed ("share").
    void share_events(const Account& owner);
    // Families: set-up, the chain, invitations, members, leaving, dissolving.
    void family_routes();
    // "/test/family": a hostile family server's lies, the end of copy
    // windows, and the hold of GET "/v1/family".
    void family_switches();
    // POST "/v1/family/{id}/transfers": copies out of a space and moves in
    // and out, item by item; "/test/transfers" sets the next items' answers.
    void family_transfers();
    // Moves each account's family sequence on and tells its event streams.
    void family_touch(const std::vector<std::string>& users);
    // Lists the shares anew for everyone seated in them.
    void family_shares_changed(const std::vector<sharing::Share*>& shares);
    // Ends the copy windows whose time is up.
    void family_settle();
    // Chosen spaces: "/test/spaces" and the checks the share routes call.
    void chosen_routes();
    // The refusal code of a new share whose chain carries a family mark, or
    // none when the mark agrees with the family; tags the share when it does.
    std::optional<std::string> chosen_share(const Account& host, sharing::Share& s);
    // Whether the body of an append to the share fits the link: in a chosen
    // space the host's removal says whether a copy window is kept, a
    // member's own leave does not.
    bool chosen_link_ok(const sharing::Share& s,
                        const kovra_ridez_core::share_chain::ShareState& appended,
                        const nlohmann::json& body);
    // After `user`'s removal from the share: a host that asked for a copy
    // window keeps the space readable to them until its end.
    void chosen_removed(sharing::Share& s, const std::string& user, const nlohmann::json& body,
                        bool self);
    // The host left the family and closed the space: its people keep reading
    // it through a copy window.
    void chosen_closing(sharing::Share& s);
    // Whether a switch refuses this chain append once more.
    bool refused_link();
    // GET of a folder's children in the own tree, page by page, and the
    // switch "/test/children-page" that makes the pages of both trees smaller.
    void space_children();
    // Notify cards, their look-up and the relay of sealed notices.
    void notify_routes();
    // "/test/notify": an account's generation, cards served in place of the
    // true one, 409s with given revisions, and the notices posted so far.
    void notify_switches();
    void upload_routes();
    // Push settings and mutes, with "/test/push".
    void push_routes();
    // GET and PUT "/v1/favorites", with "/test/favorites".
    void favorites_routes();
    // The version record, its stored object on presigned URLs, and the tamper switch.
    void version_routes();
    // POST of a version record's "/restore": a new current version reusing
    // the stored content of an older one.
    void restore_routes();
    // URLs of parts `from` on of one object of an upload, as many as a batch holds.
    nlohmann::json part_urls(const std::string& upload, const std::string& role,
                             std::uint32_t from);
    void complete_upload(uploads::Upload& up, const nlohmann::json& body, httplib::Response& res,
                         const Caller& who);
    std::uint64_t now_ms() const { return state_.now_ms(); }
    bool listed(const Caller& who) const;
    bool step_up(const nlohmann::json& body, const Caller& who);
    // Writes the state when it is kept in a folder; caller holds the lock.
    void persist(httplib::Response& res);
    httplib::Server::HandlerResponse before(const httplib::Request& req, httplib::Response& res);
    bool verify(const httplib::Request& req, httplib::Response& res, Caller& who);
    // A handler of signed Ridez requests, run under the lock.
    httplib::Server::Handler signed_route(SignedHandler fn, Access access = Access::Listed);
    Account* bearer(const httplib::Request& req);
    void append_link(httplib::Response& res, Account& a, const Bytes& link);
    // Answers a link the caller may not append; false when it may.
    bool refused_append(httplib::Response& res, const Caller& who, const Bytes& link);
    std::string make_token(const nlohmann::json& claims);
    std::optional<nlohmann::json> read_token(std::string_view token);

    State state_;
    // The nonce count at which seen nonces are pruned next: twice what a
    // prune kept, so a busy window costs one pass per doubling, not one per
    // request.
    std::size_t nonce_prune_next_ = 0;
    std::optional<Store> store_;
    // "/test/persist" with "hold": the state is written only when the hold
    // ends, so a bulk fill does not rewrite the whole state per request.
    std::atomic<bool> persist_held_{false};
    std::unique_ptr<uploads::Desk> uploads_;
    sharing::Sharing sharing_;  // under state_.mu; not kept on disk
    family::Families families_;  // under state_.mu; not kept on disk
    std::string new_plan_ = "free";  // set before serving
    family::Hold family_hold_;   // its own lock
    notices::Notices notices_;   // under state_.mu; not kept on disk
    // "/test/spaces": refusals still to give, under state_.mu.
    struct SpaceLies {
        std::uint32_t refused_links = 0;
        std::uint32_t too_many_spaces = 0;
    };
    SpaceLies space_lies_;
    std::vector<nlohmann::json> transfer_answers_;  // under state_.mu
    push::Push push_;                               // under state_.mu; not kept on disk
    // The sealed favorites record of each account (by id), kept opaque, and
    // the answers "/test/favorites" forces on its next requests.
    struct FavoritesRecord {
        std::uint64_t revision = 0;
        std::optional<std::string> sealed;  // base64url
    };
    struct ForcedAnswer {
        int status = 200;
        std::optional<std::string> code;
        std::optional<nlohmann::json> body;
        std::optional<std::string> retry_after;  // the header as given
    };
    std::map<std::string, FavoritesRecord> favorites_;                  // under state_.mu
    std::map<std::string, std::deque<ForcedAnswer>> favorites_forced_;  // under state_.mu
    httplib::Server http_;
    std::string host_;
    int port_ = -1;
    std::atomic<bool> offline_{false};
    std::mutex online_mu_;
    std::condition_variable online_cv_;
    bool online_asked_ = false;  // under `online_mu_`
};

// Ends the connection of `req` without an answer, as a dropped connection
// would; the client sees no status at all.
void cut_connection(const httplib::Request& req);
// Answers `status` with {"error": code}.
void refuse(httplib::Response& res, int status, std::string_view code);
// The children listed per page for a request that asks for `limit`, after
// "/test/children-page"; caller holds the lock.
std::size_t page_size(const State& state, std::size_t limit);
// Answers `status` with the JSON body.
void reply(httplib::Response& res, int status, const nlohmann::json& body);
// One JSON object, nested at most 64 deep; none for any other text.
std::optional<nlohmann::json> parse_object(std::string_view text);
// A string member of `obj`; none when absent or of another type.
std::optional<std::string> text_field(const nlohmann::json& obj, const char* key);
// A 16-byte id in unpadded base64url; none for other text or the zero id.
std::optional<kovra_ridez_core::Id> id_of(std::string_view text);

}  // namespace ridez_testserver
