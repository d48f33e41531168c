/*
 * Runs refresh() and chain_links() against a scripted transport and checks what they leave in the
 * session's kept shares. The fixture queues server answers in `pages` and logs requests in `sent`;
 * a test fills `pages`, makes a call, then reads the result, the log and the kept records. The
 * chain tests add a setup step that refreshes once, because a chain is checked against the owner,
 * root and checkpoint of a share that is already kept. Chain builds signed links whose defaults
 * agree with that record, so a refusal comes from what the test changed.
 */
#include "share/refresh.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include "b64/b64.hpp"
#include "desktop/support/session_world.hpp"
#include "manifest.hpp"
#include "prim/hash.hpp"
#include "share_chain.hpp"

namespace share_refresh_test_unit {

namespace core = kovra_ridez_core;
namespace fs = std::filesystem;
namespace b64 = ridez_desktop::b64;
namespace net = ridez_desktop::net;
using core::Bytes;
using core::Id;
using ridez_desktop::api::ApiError;
using ridez_desktop::share::Checkpoint;
using ridez_desktop::share::KeptShare;
using ridez_desktop::share::ShareError;
using ridez_desktop::testing::Answer;
using ridez_desktop::testing::SessionWorld;

namespace {

// The two accounts differ in the last digit alone, which is enough to decode to different owner
// ids.
constexpr std::string_view owner_text = "7a1b2c3d-0000-4000-8000-00000000000a";
constexpr std::string_view other_owner_text = "7a1b2c3d-0000-4000-8000-00000000000b";

// Callers pass a non-zero byte, because an id of zeros counts as undecodable (see
// EntriesThatDoNotDecodeAreSkipped).
Id id_of(std::uint8_t b) {
    Id id{};
    id.fill(b);
    return id;
}

core::Key key_of(std::uint8_t b) {
    core::Key k;
    for (std::size_t i = 0; i < k.size(); ++i) k[i] = b;
    return k;
}

// The URL must contain "/v1/": without it find() gives npos and substr() throws.
std::string path_of(const net::HttpRequest& r) {
    return r.url.substr(r.url.find("/v1/"));
}

// The server's record of share `b`, owned by `owner`, rooted at node `b + 0x40`.
nlohmann::json share_json(std::uint8_t b, std::string_view state = "active",
                          std::string_view role = "editor", std::string_view owner = owner_text,
                          std::uint8_t root = 0) {
    // A `root` of 0 stands for the default, so share 1 gets root 0x41 and share 2 gets 0x42; tests
    // further down rely on both numbers. The cast is there because b + 0x40 is an int.
    return {{"id", b64::encode(id_of(b))},
            {"owner", std::string(owner)},
            {"root", b64::encode(id_of(root ? root : static_cast<std::uint8_t>(b + 0x40)))},
            {"role", std::string(role)},
            {"view", "accepted"},
            {"state", std::string(state)},
            {"available", true},
            {"keyVersion", 1},
            {"chainSeq", 0},
            {"last", 0},
            {"memberCount", 2},
            {"updatedAt", "2026-12-01T10:00:00Z"}};
}

// `seq` is the cursor the client stores and sends back as `after`; `more` makes it ask for another
// page within the same refresh.
std::string page(std::vector<nlohmann::json> shares, std::uint64_t seq, bool more = false) {
    return nlohmann::json{{"shares", shares}, {"seq", seq}, {"more", more}}.dump();
}

// Session fixture whose server is the `pages` queue. Tests may assign `pages` again between calls
// to script the next exchange.
class ShareRefresh : public SessionWorld {
  protected:
    void SetUp() override {
        SessionWorld::SetUp();
        start();
        // Answers the share-list requests in order; the last page repeats.
        transport->on_ridez([this](const net::HttpRequest& r) {
            // Guards `pages` and `sent` while a request is being answered. The tests touch both
            // without the lock, so they must do so only before a call starts or after run() has
            // returned.
            std::lock_guard g(mutex);
            sent.push_back(r.method + " " + path_of(r));
            if (pages.empty()) return Answer::of(404);
            auto answer = pages.front();
            // Keeping the last page lets one scripted answer serve any number of requests, which
            // the test of the endless list depends on.
            if (pages.size() > 1) pages.erase(pages.begin());
            return answer;
        });
    }

    // On success gives the ids the pages touched, in page order.
    ridez_desktop::share::ShareResult<std::vector<Id>> refresh() {
        return run([this] { return ridez_desktop::share::refresh(s->api(), s->shares()); });
    }
    // Throws if the share is not kept, so use it only where the record must exist.
    KeptShare kept(std::uint8_t b) { return s->shares().share(id_of(b)).value(); }

    std::mutex mutex;
    std::vector<Answer> pages;
    std::vector<std::string> sent;
};

TEST_F(ShareRefresh, FirstRefreshStartsAtZeroAndTheNextAtTheStoredCursor) {
    pages = {Answer::of(200, page({share_json(1), share_json(2)}, 17))};
    auto first = refresh();
    ASSERT_TRUE(first);
    EXPECT_EQ(*first, (std::vector<Id>{id_of(1), id_of(2)}));
    EXPECT_EQ(kept(1).role, "editor");
    // The owner comes as UUID text and is kept as a binary id, hence the comparison with the
    // decoded form.
    EXPECT_EQ(kept(2).owner, b64::account_id(owner_text).value());
    EXPECT_EQ(kept(2).root, id_of(0x42));
    EXPECT_EQ(s->shares().kept().seq, 17u);

    // A page with a lower cursor leaves the kept one.
    pages = {Answer::of(200, page({}, 3))};
    ASSERT_TRUE(refresh());
    pages = {Answer::of(200, page({}, 20))};
    ASSERT_TRUE(refresh());
    // The third request still says after=17 because the answer with 3 did not lower the cursor.
    // The 20 arrived with that third answer, so it shows up in the kept state and not in a
    // request.
    EXPECT_EQ(sent, (std::vector<std::string>{"GET /v1/shares?after=0&limit=500",
                                              "GET /v1/shares?after=17&limit=500",
                                              "GET /v1/shares?after=17&limit=500"}));
    EXPECT_EQ(s->shares().kept().seq, 20u);
}

TEST_F(ShareRefresh, PagesFollowEachOtherAndAnIdIsReportedOncePerPage) {
    // Share 1 is on both pages and share 3 on the second. Ids are collected page by page without
    // merging across pages, so the result is 1, 1, 3 and a caller must cope with the repeat.
    pages = {Answer::of(200, page({share_json(1)}, 5, true)),
             Answer::of(200, page({share_json(1, "active"), share_json(3)}, 9, false))};
    auto touched = refresh();
    ASSERT_TRUE(touched);
    EXPECT_EQ(*touched, (std::vector<Id>{id_of(1), id_of(1), id_of(3)}));
    // The second request already uses cursor 5 from the first page, so the cursor moves on within
    // a single refresh.
    EXPECT_EQ(sent, (std::vector<std::string>{"GET /v1/shares?after=0&limit=500",
                                              "GET /v1/shares?after=5&limit=500"}));
}

TEST_F(ShareRefresh, AListThatNeverEndsStopsAfterAHundredRequests) {
    // This page says `more` and is repeated for each request. The client has to stop by itself,
    // and it reports success with what it has rather than an error.
    pages = {Answer::of(200, page({}, 1, true))};
    auto touched = refresh();
    ASSERT_TRUE(touched);
    EXPECT_TRUE(touched->empty());
    EXPECT_EQ(sent.size(), 100u);
}

TEST_F(ShareRefresh, EntriesThatDoNotDecodeAreSkipped) {
    // Each of the first three entries has one unusable field: id, owner or root. Share 4 comes
    // last to show that the entries before it do not end the merge.
    auto bad_id = share_json(1);
    bad_id["id"] = "AAAAAAAAAAAAAAAAAAAAAA";  // all zero
    auto bad_owner = share_json(2);
    bad_owner["owner"] = "not-a-uuid";
    auto bad_root = share_json(3);
    bad_root["root"] = "short";
    pages = {Answer::of(200, page({bad_id, bad_owner, bad_root, share_json(4)}, 2))};
    auto touched = refresh();
    ASSERT_TRUE(touched);
    EXPECT_EQ(*touched, std::vector<Id>{id_of(4)});
    // A skipped entry leaves no partial record behind either.
    EXPECT_EQ(s->shares().all().size(), 1u);
}

TEST_F(ShareRefresh, AShareMovedToAnotherOwnerOrRootIsLeftAsKept) {
    pages = {Answer::of(200, page({share_json(1), share_json(2)}, 1))};
    ASSERT_TRUE(refresh());
    const auto one = kept(1);
    const auto two = kept(2);
    // Share 1 now names another owner, and share 2 names root 0x77 instead of 0x42. Both also say
    // "left", a change that would show in the record if any part of the entry were merged.
    pages = {Answer::of(200, page({share_json(1, "left", "editor", other_owner_text),
                                   share_json(2, "left", "editor", owner_text, 0x77)},
                                  2))};
    auto touched = refresh();
    ASSERT_TRUE(touched);
    // An entry that contradicts the kept owner or root is not reported as touched, though the
    // refresh itself succeeds.
    EXPECT_TRUE(touched->empty());
    EXPECT_EQ(kept(1), one);
    EXPECT_EQ(kept(2), two);
}

TEST_F(ShareRefresh, AMemberShareThatEndsIsForgottenOnce) {
    pages = {Answer::of(200, page({share_json(1)}, 1))};
    ASSERT_TRUE(refresh());
    // The share list carries no key, so the test plants one. Together with the index file below it
    // stands for what a member holds locally and must lose when the share ends.
    s->shares().update_share(id_of(1), [](KeptShare& k) { k.root_key = key_of(9); });
    const auto dir = s->shares().tree_dir(id_of(1));
    fs::create_directories(dir);
    std::ofstream(dir / "index.qel") << "x";

    pages = {Answer::of(200, page({share_json(1, "left")}, 2))};
    ASSERT_TRUE(refresh());
    // The tree directory and the root key go, while the record stays with its new state.
    EXPECT_FALSE(fs::exists(dir));
    EXPECT_FALSE(kept(1).root_key);
    EXPECT_EQ(kept(1).state, "left");

    // Reported as left again: nothing more is forgotten.
    s->shares().update_share(id_of(1), [](KeptShare& k) { k.root_key = key_of(9); });
    pages = {Answer::of(200, page({share_json(1, "left")}, 3))};
    auto again = refresh();
    ASSERT_TRUE(again);
    // The id still counts as touched, but the key planted again survives. Forgetting is tied to
    // the change from active to ended, not to the ended state itself.
    EXPECT_EQ(*again, std::vector<Id>{id_of(1)});
    EXPECT_TRUE(kept(1).root_key);
}

TEST_F(ShareRefresh, OwnSharesAndFamilySpacesThatEndAreNotForgotten) {
    // Share 2 has the plain member role "editor", so the family tag is the one thing that sets it
    // apart from the share forgotten in the test above. Share 1 is exempt through its "owner"
    // role.
    auto family = share_json(2);
    family["family"] = {{"id", b64::encode(id_of(0x66))}, {"space", "album"}};
    pages = {Answer::of(200, page({share_json(1, "active", "owner"), family}, 1))};
    ASSERT_TRUE(refresh());
    for (std::uint8_t b : {1, 2}) {
        s->shares().update_share(id_of(b), [](KeptShare& k) { k.root_key = key_of(9); });
        fs::create_directories(s->shares().tree_dir(id_of(b)));
    }
    auto closed_family = share_json(2, "closed");
    // The closing entry has to carry the tag again, since a record taken without one loses its
    // family.
    closed_family["family"] = family["family"];
    pages = {Answer::of(200, page({share_json(1, "closed", "owner"), closed_family}, 2))};
    ASSERT_TRUE(refresh());
    for (std::uint8_t b : {1, 2}) {
        EXPECT_EQ(kept(b).state, "closed");
        EXPECT_TRUE(kept(b).root_key) << int(b);
        EXPECT_TRUE(fs::exists(s->shares().tree_dir(id_of(b)))) << int(b);
    }
}

TEST_F(ShareRefresh, AFailedPageKeepsWhatEarlierPagesMerged) {
    // The first page is good and announces another; the second has a number where the list
    // belongs, so it cannot be decoded.
    pages = {Answer::of(200, page({share_json(1)}, 4, true)), Answer::of(200, "{\"shares\":1}")};
    auto failed = refresh();
    ASSERT_FALSE(failed);
    ASSERT_TRUE(failed.error().api());
    EXPECT_TRUE(failed.error().api()->is<ApiError::Unexpected>());
    EXPECT_EQ(kept(1).role, "editor");
    // Cursor 4 was stored together with the first page's share. A later refresh can go on from
    // there without losing that page.
    EXPECT_EQ(s->shares().kept().seq, 4u);

    // A refusal by status is reported as Http, unlike the undecodable body above, and leaves the
    // cursor alone too.
    pages = {Answer::of(403)};
    auto refused = refresh();
    ASSERT_FALSE(refused);
    ASSERT_TRUE(refused.error().api());
    EXPECT_TRUE(refused.error().api()->is<ApiError::Http>());
    EXPECT_EQ(s->shares().kept().seq, 4u);
}

// A share chain of `length` links: the owner's genesis, then members added.
// `fork` signs the links from that position with another member.
struct Chain {
    // These defaults match share_json(1): the same id, the same owner and root 0x41. Changing one
    // of them yields a chain that disagrees with the kept record.
    Id share = id_of(1);
    Id owner = b64::account_id(owner_text).value();
    Id root = id_of(0x41);

    // The seed depends on `n` alone, so separate calls with one number give the same identity.
    // Number 1 is the owner.
    static core::manifest::SigningIdentity signer(std::uint8_t n) {
        return core::manifest::SigningIdentity::from_seed(key_of(n));
    }

    // Gives the genesis plus length - 1 additions. `variant` shifts the member number from
    // position `from` on: links(7, 50, 4) shares links 0 to 3 with links(7), but at position 4 it
    // adds member 4 + 1 + 50 = 55 instead of 5. The checkpoint tests compare hashes across
    // separate calls, so equal arguments must give equal bytes.
    std::vector<Bytes> links(std::size_t length, std::uint8_t variant = 0,
                             std::size_t from = 0) const {
        std::vector<Bytes> out{core::share_chain::start(share, owner, signer(1), root).value()};
        for (std::size_t i = 1; i < length; ++i) {
            // append() needs the state after the last link, so the chain so far is verified again
            // before each addition.
            auto state = core::share_chain::verify(share, out, std::nullopt).value();
            // Position 1 gives member 2, so an added member does not get the owner's number 1. The
            // sum has to fit in a byte.
            const std::uint8_t n = static_cast<std::uint8_t>(i + 1 + (i >= from ? variant : 0));
            core::share_chain::Add add{{.role = core::share_chain::Role::Editor,
                                        .account = id_of(0x80 + n),
                                        .key = signer(n).public_key()}};
            out.push_back(core::share_chain::append(state, add, signer(1)).value());
        }
        return out;
    }
};

// `seq` is the link's position counted from 0, which the client checks.
std::string links_body(const std::vector<Bytes>& links) {
    nlohmann::json list = nlohmann::json::array();
    for (std::size_t i = 0; i < links.size(); ++i)
        list.push_back({{"seq", i}, {"link", b64::encode(links[i])}});
    return nlohmann::json{{"links", list}}.dump();
}

// `seq` must be a valid index into `links`; the hash pins the exact link and not just the length
// of the chain.
Checkpoint checkpoint_of(const std::vector<Bytes>& links, std::size_t seq) {
    return Checkpoint{seq, core::prim::sha256(links[seq])};
}

// Adds a kept share 1 to the fixture, so that there is a record to check a chain against.
class ShareChain : public ShareRefresh {
  protected:
    void SetUp() override {
        ShareRefresh::SetUp();
        pages = {Answer::of(200, page({share_json(1)}, 1))};
        ASSERT_TRUE(refresh());
        // Drops the setup's own list request, so tests see just the requests they cause.
        sent.clear();
    }
    ridez_desktop::share::ShareResult<ridez_desktop::share::VerifiedChain> check(
        const Id& id = id_of(1)) {
        return run([&] { return ridez_desktop::share::chain_links(s->api(), s->shares(), id); });
    }
    // Replaces whatever was queued; the answer then repeats until the next serve().
    void serve(const std::vector<Bytes>& links) { pages = {Answer::of(200, links_body(links))}; }

    Chain chain;
};

TEST_F(ShareChain, AFirstCheckKeepsTheLastLink) {
    const auto links = chain.links(3);
    serve(links);
    auto verified = check();
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->links, links);
    // Three links are the genesis and two additions, and `members` counts the two added without
    // the owner.
    EXPECT_EQ(verified->state.members.size(), 2u);
    EXPECT_EQ(kept(1).checkpoint, checkpoint_of(links, 2));
    EXPECT_EQ(sent, std::vector<std::string>{"GET /v1/shares/" + b64::encode(id_of(1)) + "/links"});
}

TEST_F(ShareChain, TheKeptCheckpointHoldsTheServerToHistorySeen) {
    // Five links end at seq 4, so the checkpoint set from them names the fifth link.
    const auto seen = chain.links(5);
    struct Case {
        const char* name;
        std::vector<Bytes> served;
        bool accepted;
    };
    // The chain of four has no link at seq 4 at all. The forked one is long enough, but its link
    // at seq 4 adds member 55 instead of 5 and so has another hash.
    const std::vector<Case> cases = {
        {"longer, same fifth link", chain.links(7), true},
        {"shorter than the checkpoint", chain.links(4), false},
        {"another fifth link", chain.links(7, 50, 4), false},
    };
    for (const auto& c : cases) {
        // Set afresh for each case, because the accepted one moves the checkpoint on to seq 6.
        s->shares().update_share(id_of(1),
                                 [&](KeptShare& k) { k.checkpoint = checkpoint_of(seen, 4); });
        serve(c.served);
        auto verified = check();
        EXPECT_EQ(verified.has_value(), c.accepted) << c.name;
        if (c.accepted) {
            EXPECT_EQ(kept(1).checkpoint, checkpoint_of(c.served, 6)) << c.name;
        } else {
            ASSERT_TRUE(verified.error().api()) << c.name;
            // The transfer went well and the core turned the chain down, hence a Core error and
            // not Unexpected. The kept checkpoint is untouched.
            EXPECT_TRUE(verified.error().api()->is<ApiError::Core>()) << c.name;
            EXPECT_EQ(kept(1).checkpoint, checkpoint_of(seen, 4)) << c.name;
        }
    }
}

TEST_F(ShareChain, ASlowerCheckServedAShorterChainNeverMovesTheCheckpointBack) {
    const auto longer = chain.links(7);
    // Ends at seq 4, exactly the checkpoint held when the check starts, so this chain is
    // acceptable in itself.
    const auto shorter = chain.links(5);
    s->shares().update_share(id_of(1),
                             [&](KeptShare& k) { k.checkpoint = checkpoint_of(longer, 4); });
    // A faster check of the longer chain finishes while this one waits for its answer.
    transport->on_ridez([&](const net::HttpRequest&) {
        // Runs in the middle of the request, so the kept checkpoint goes from 4 to 6 before the
        // answer is read. When the slower check then offers 4, the newer 6 has to win.
        s->shares().keep_checkpoint(id_of(1), checkpoint_of(longer, 6));
        return Answer::of(200, links_body(shorter));
    });
    ASSERT_TRUE(check());
    EXPECT_EQ(kept(1).checkpoint, checkpoint_of(longer, 6));
}

TEST_F(ShareChain, AChainOfAnotherOwnerOrRootIsRefused) {
    // Goes through the two fields by pointer to member and changes one per pass on a fresh copy,
    // so each mismatch is refused on its own account.
    for (Id Chain::*field : {&Chain::owner, &Chain::root}) {
        Chain other = chain;
        other.*field = id_of(0x33);
        serve(other.links(2));
        auto verified = check();
        ASSERT_FALSE(verified);
        ASSERT_TRUE(verified.error().api());
        EXPECT_EQ(*verified.error().api(), ApiError::core(core::Error::Refused));
        // A refused chain must not become the history that later checks are held to.
        EXPECT_FALSE(kept(1).checkpoint);
    }
}

// The owner's key change moves the share to a new root: the member follows
// it, and what belonged to the old root and key goes.
TEST_F(ShareChain, AKeyChangeByTheOwnerMovesTheKeptRoot) {
    auto links = chain.links(2);
    const Id next = id_of(0x42);
    // The state after link 1 is needed to sign the rekey, which becomes link 2.
    const auto state = core::share_chain::verify(chain.share, links, std::nullopt).value();
    links.push_back(
        core::share_chain::append(state, core::share_chain::Rekey{next}, Chain::signer(1)).value());
    // With the checkpoint at link 1, the rekey is history this member has not seen yet. The
    // planted root key gives the move something to clear.
    s->shares().update_share(id_of(1), [&](KeptShare& k) {
        k.checkpoint = checkpoint_of(links, 1);
        k.root_key = core::Key{};
    });
    serve(links);
    auto verified = check();
    ASSERT_TRUE(verified);
    EXPECT_EQ(verified->state.root, next);
    EXPECT_EQ(kept(1).root, next);
    EXPECT_FALSE(kept(1).root_key);
    EXPECT_EQ(kept(1).checkpoint, checkpoint_of(links, 2));

    // Checked again, the chain now agrees with the kept root.
    serve(links);
    ASSERT_TRUE(check());
    EXPECT_EQ(kept(1).root, next);
}

TEST_F(ShareChain, UnreadableLinksAreAnUnexpectedAnswer) {
    // The first body starts at seq 1 instead of 0, the second has a link that is not valid base64,
    // and the third is an array where an object is expected. They fail while being read, before
    // the chain is verified.
    for (const std::string& body :
         {std::string("{\"links\":[{\"seq\":1,\"link\":\"AAAA\"}]}"),
          std::string("{\"links\":[{\"seq\":0,\"link\":\"A===\"}]}"), std::string("[]")}) {
        pages = {Answer::of(200, body)};
        auto verified = check();
        ASSERT_FALSE(verified) << body;
        ASSERT_TRUE(verified.error().api()) << body;
        EXPECT_TRUE(verified.error().api()->is<ApiError::Unexpected>()) << body;
    }
}

TEST_F(ShareChain, AShareNotKeptIsUnknownWithoutARequest) {
    // Share 9 was never listed, so there is no owner or root to compare a chain with, and the call
    // ends before it reaches the server.
    auto verified = check(id_of(9));
    ASSERT_FALSE(verified);
    EXPECT_TRUE(verified.error().is<ShareError::Unknown>());
    EXPECT_TRUE(sent.empty());
    auto state = run([&] { return ridez_desktop::share::chain(s->api(), s->shares(), id_of(9)); });
    EXPECT_FALSE(state);
}

}  // namespace

}  // namespace share_refresh_test_unit
