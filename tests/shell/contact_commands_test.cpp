// The sharing commands around people through the dispatcher against the
// loopback test server, alice's and bob's sessions each behind a page of
// their own: finding people, the contact book, the safety numbers both sides
// compare, marking keys verified through a conflicting contact book, and
// reporting a share.
#include "integration/family_fixture.hpp"
#include "shell/page_fixture.hpp"

#include "card.hpp"
#include "i18n/i18n.hpp"
#include "main/dispatch.hpp"
#include "share/owner.hpp"

namespace shell_test::contact_commands_test_unit {
namespace {

namespace main = kovra_ridez::main;
using integration::FamilyPerson;

// Puts each person's session behind a recording page and sends commands through the real command
// table. A test can then check three sides of one command: its answer, the events the page
// received and the requests the server logged.
class ContactCommands : public integration::FamilyWorld {
  protected:
    // A fatal failure in the base SetUp only returns from that function, so it is checked before
    // going on. The language is fixed because expected errors are compared as translated text.
    void SetUp() override {
        FamilyWorld::SetUp();
        if (HasFatalFailure()) return;
        i18n::set(i18n::Lang::English);
    }

    // Makes the page on first use and keeps it by the person's name. Later commands of that person
    // therefore meet the same shell, which matters where one command builds on what an earlier one
    // showed.
    std::shared_ptr<RecordingPage> page_of(FamilyPerson& p) {
        auto& page = pages[p.name];
        if (!page) {
            page = std::make_shared<RecordingPage>();
            auto held = std::make_shared<shell::Shell>(env_of(p.computer));
            {
                // The inner block releases the lock before the shell is handed to the page, so
                // manage does not run with phase_m held.
                std::lock_guard g(held->phase_m);
                // The phase is set to Ready directly with the fixture's connection and session, so
                // no sign-in runs through the page.
                held->phase = shell::phase::Ready{p.connection, p.session};
            }
            page->manage(std::move(held));
        }
        return page;
    }

    Json call(FamilyPerson& p, const std::string& cmd, Json args) {
        auto page = page_of(p);
        // Clearing first means that events_of, read after a call, reports only what that one
        // command emitted.
        page->clear();
        return page_answer(table, page, cmd, std::move(args));
    }
    std::vector<std::string> events_of(FamilyPerson& p) {
        std::vector<std::string> out;
        for (const auto& e : page_of(p)->events()) out.push_back(e.name);
        return out;
    }
    static Json err(std::string_view key) { return Json{{"err", std::string(i18n::t(key))}}; }

    // The tests rely on the log starting afresh after it is read: the conflict test expects 4
    // writes and then 2, not 6. Reading it once before a step drops the requests of the setup.
    std::size_t count(const std::string& method, const std::string& path) {
        const auto log = read_log();
        return static_cast<std::size_t>(std::count_if(log.begin(), log.end(), [&](const Seen& s) {
            return s.method == method && s.path == path;
        }));
    }

    // Other keys for the person in the directory's entry, as a server that
    // swapped them would hand out.
    void swap_keys(FamilyPerson& p) {
        // Both keys come from new random seeds and the card is made from the same pair, so the
        // entry agrees with itself and differs from the old one only in its keys. The person's own
        // session keeps its original keys.
        const auto other =
            core::manifest::SigningIdentity::from_seed(core::keys::random_key().value());
        const auto receiving =
            core::share::ReceivingKey::from_seed(core::keys::random_key().value()).public_key();
        const auto card = core::card::make_card(p.id(), other, receiving).value();
        const nlohmann::json entry{{"account", p.uuid()},
                                   {"signingKey", core::prim::base64url(other.public_key())},
                                   {"receivingKey", core::prim::base64url(receiving)},
                                   {"card", core::prim::base64url(card)}};
        test_switch("/test/sharing",
                    nlohmann::json{{"directory", {{"account", p.uuid()}, {"entry", entry}}}});
    }

    // The trust alice's book gives the person's keys as the directory now has them.
    std::string trust_now(FamilyPerson& p) {
        // Reads the book and the directory anew and compares them, whereas contacts_list answers
        // with the trust the book records. The two can differ, which the test of new keys uses.
        auto book = share::book_access(*a.session);
        auto current = share::book(book);
        EXPECT_TRUE(current);
        auto found = share::by_account(a.api(), p.id());
        EXPECT_TRUE(found);
        // ASSERT macros cannot be used in a function that returns a value, so a failed read gives
        // an empty string, which matches no expected trust.
        if (!current || !found) return {};
        return std::string(core::contacts::trust_text(current->second.trust(found->identity)));
    }

    std::vector<nlohmann::json> reports() {
        const nlohmann::json got = post("/test/reports", nlohmann::json::object());
        return got.value("reports", std::vector<nlohmann::json>{});
    }

    main::Commands table = main::command_table();
    std::map<std::string, std::shared_ptr<RecordingPage>> pages;
};

}  // namespace

TEST_F(ContactCommands, BothSidesCompareOneSafetyNumberAndVerifyThroughAConflictingBook) {
    EXPECT_EQ(call(a, "contacts_list", Json::object()), (Json{{"ok", Json::array()}}));

    // Found by the name as typed: the answer names the normal form.
    const Json found = call(a, "share_find", Json{{"username", "  BOB "}});
    ASSERT_TRUE(found.contains("ok")) << found.dump();
    const Json& bob = found["ok"];
    EXPECT_EQ(bob["account"], b.uuid());
    EXPECT_EQ(bob["name"], "bob");
    EXPECT_EQ(bob["trust"], "pinned");
    EXPECT_TRUE(bob["newer"].is_null());
    // The number is 12 groups of 5 digits, 60 in all. The groups are strings, so a group such as
    // 00417 keeps its leading zeros.
    const Json groups = bob["safety"]["groups"];
    ASSERT_EQ(groups.size(), 12u);
    for (const auto& g : groups) {
        const std::string digits = g.get<std::string>();
        EXPECT_EQ(digits.size(), 5u);
        EXPECT_EQ(digits.find_first_not_of("0123456789"), std::string::npos) << digits;
    }
    EXPECT_TRUE(
        bob["safety"]["qrImage"].get<std::string>().starts_with("data:image/svg+xml;base64,"));

    // Bob sees the same number, alice's book now lists him.
    const Json alice = call(b, "share_find", Json{{"username", "alice"}});
    ASSERT_TRUE(alice.contains("ok")) << alice.dump();
    // The whole safety object is compared, picture included, so both sides must derive it the same
    // way whoever asks.
    EXPECT_EQ(alice["ok"]["safety"], bob["safety"]);
    // No command added bob: finding him was enough to enter him in the book as pinned.
    EXPECT_EQ(call(a, "contacts_list", Json::object()),
              (Json{{"ok", {{{"account", b.uuid()}, {"name", "bob"}, {"trust", "pinned"}}}}}));
    const Json safety = call(a, "contact_safety", Json{{"account", b.uuid()}});
    EXPECT_EQ(safety, (Json{{"ok",
                             {{"account", b.uuid()},
                              {"name", "bob"},
                              {"trust", "pinned"},
                              {"safety", bob["safety"]},
                              {"newer", nullptr}}}}));
    // Upper-case hexadecimal reads; without hyphens it does not.
    std::string upper = b.uuid();
    for (auto& ch : upper) ch = static_cast<char>(std::toupper(static_cast<unsigned char>(ch)));
    EXPECT_EQ(call(a, "contact_safety", Json{{"account", upper}})["ok"]["safety"], bob["safety"]);
    std::string bare = b.uuid();
    std::erase(bare, '-');
    EXPECT_EQ(call(a, "contact_safety", Json{{"account", bare}}), err("common.bad_item"));
    // Alice's own account is well formed, so it passes the check that refused the bare form and
    // fails later with a different error.
    EXPECT_EQ(call(a, "contact_safety", Json{{"account", a.uuid()}}), err("api.core"));

    // Another device keeps writing the book: four refused writes are the end.
    auto book = a.api().exchange("GET", "/v1/contacts", core::Bytes{}, 3);
    // The refusals carry the book as the server really holds it, with only the error field added.
    ASSERT_TRUE(book);
    nlohmann::json conflict = nlohmann::json::parse(book->body.begin(), book->body.end());
    conflict["error"] = "changed";
    // The two reads of the book before the writes pass.
    test_switch("/test/faults", nlohmann::json{{"path", "/v1/contacts"},
                                               {"status", 409},
                                               {"body", conflict},
                                               {"pass", 2},
                                               {"count", 8}});
    (void)read_log();
    // Eight refusals are prepared but only four writes are sent, so the command's own limit ends
    // the attempts, not the faults running out. The page must get no event for a change that was
    // not stored.
    EXPECT_EQ(call(a, "contact_verify", Json{{"account", b.uuid()}, {"which", "pinned"}}),
              err("api.changed"));
    EXPECT_TRUE(events_of(a).empty());
    EXPECT_EQ(count("PUT", "/v1/contacts"), 4u);
    // Refusals may be left over from the eight, so they are cleared before the next fault starts
    // its own count of passes.
    test_switch("/test/faults", nlohmann::json{{"clear", true}});
    test_switch("/test/faults", nlohmann::json{{"path", "/v1/contacts"},
                                               {"status", 409},
                                               {"body", conflict},
                                               {"pass", 2},
                                               {"count", 1}});
    // Here the two reads pass, the first write is refused and the second goes through, which makes
    // 2 writes. Success is announced to the page by the one event "shares".
    EXPECT_EQ(call(a, "contact_verify", Json{{"account", b.uuid()}, {"which", "pinned"}}),
              (Json{{"ok", nullptr}}));
    EXPECT_EQ(events_of(a), (std::vector<std::string>{"shares"}));
    EXPECT_EQ(count("PUT", "/v1/contacts"), 2u);
    EXPECT_EQ(call(a, "contacts_list", Json::object())["ok"][0]["trust"], "verified");

    // Only the exact words.
    EXPECT_EQ(call(a, "contact_verify", Json{{"account", b.uuid()}, {"which", "Pinned"}}),
              err("common.unknown_action"));
}

TEST_F(ContactCommands, NewKeysAreOnlyThoseWhoseNumberWasShown) {
    // Carol is in the directory, but alice was shown no number of hers.
    (void)read_log();
    // The refusal has to come before any write, hence the count of 0 after it.
    EXPECT_EQ(call(a, "contact_verify", Json{{"account", c.uuid()}, {"which", "new"}}),
              err("share.unknown"));
    EXPECT_EQ(count("PUT", "/v1/contacts"), 0u);

    // This first find pins carol's original keys, without which the swapped ones would have
    // nothing to differ from.
    ASSERT_TRUE(call(a, "share_find", Json{{"username", "carol"}}).contains("ok"));
    // Carol's keys change: found again, the book keeps the old ones and
    // shows both numbers.
    ASSERT_NO_FATAL_FAILURE(swap_keys(c));
    const Json changed = call(a, "share_find", Json{{"username", "carol"}});
    ASSERT_TRUE(changed.contains("ok")) << changed.dump();
    EXPECT_EQ(changed["ok"]["trust"], "changed");
    ASSERT_TRUE(changed["ok"]["newer"].is_object());
    EXPECT_NE(changed["ok"]["newer"], changed["ok"]["safety"]);
    const Json shown = call(a, "contact_safety", Json{{"account", c.uuid()}});
    EXPECT_EQ(shown["ok"]["trust"], "changed");
    EXPECT_EQ(shown["ok"]["newer"], changed["ok"]["newer"]);

    // The directory swaps them once more after the comparison: what is
    // marked is what alice compared, not what the directory says now.
    ASSERT_NO_FATAL_FAILURE(swap_keys(c));
    EXPECT_EQ(call(a, "contact_verify", Json{{"account", c.uuid()}, {"which", "new"}}),
              (Json{{"ok", nullptr}}));
    // Three sets of keys are in play: the first was pinned, the second shown as newer, the third
    // is in the directory now. Verifying "new" marked the second, so the book says verified while
    // the directory's third set still counts as changed.
    EXPECT_EQ(trust_now(c), "changed");
    const Json after = call(a, "contacts_list", Json::object());
    ASSERT_EQ(after["ok"].size(), 1u);
    EXPECT_EQ(after["ok"][0]["trust"], "verified");
    test_switch("/test/sharing",
                nlohmann::json{{"directory", {{"account", c.uuid()}, {"entry", nullptr}}}});
}

TEST_F(ContactCommands, AReportSendsTheTrimmedNoteAndRefusesUnknownReasons) {
    auto root = a.session->ridez_root();
    ASSERT_TRUE(root);
    auto folder = a.session->create_folder(*root, "Reported");
    ASSERT_TRUE(folder);
    ASSERT_TRUE(call(a, "share_find", Json{{"username", "bob"}}).contains("ok"));
    auto shared = share::share_with(*a.session, *folder, b.id(), core::share_chain::Role::Viewer);
    ASSERT_TRUE(shared) << share::explain(shared.error());
    // Bob's session reads in the new share before he reports it by its id.
    ASSERT_TRUE(share::refresh(b.api(), b.shares()));
    const std::string id = core::prim::base64url(*shared);

    // Reasons are matched exactly: an unlisted word and a listed one with a capital are refused
    // alike, and neither reaches the server.
    EXPECT_EQ(call(b, "share_report", Json{{"share", id}, {"reason", "spam"}}),
              err("share.unknown"));
    EXPECT_EQ(call(b, "share_report", Json{{"share", id}, {"reason", "Other"}}),
              err("share.unknown"));
    EXPECT_TRUE(reports().empty());

    std::string long_note;
    // Each é takes two bytes in UTF-8, so the note is 1001 characters or 2002 bytes, just over
    // what is kept.
    for (int i = 0; i < 1001; ++i) long_note += "é";
    EXPECT_EQ(call(b, "share_report", Json{{"share", id}, {"reason", "other"}, {"note", " \n\t "}}),
              (Json{{"ok", nullptr}}));
    EXPECT_EQ(call(b, "share_report", Json{{"share", id}, {"reason", "phishing"}}),
              (Json{{"ok", nullptr}}));
    EXPECT_EQ(call(b, "share_report",
                   Json{{"share", id}, {"reason", "malware"}, {"note", "  " + long_note + " "}}),
              (Json{{"ok", nullptr}}));
    // The reports come back in the order they were sent. A note of blanks only and a missing note
    // both arrive as null.
    const auto sent = reports();
    ASSERT_EQ(sent.size(), 3u);
    EXPECT_TRUE(sent[0]["note"].is_null());
    EXPECT_EQ(sent[0]["reason"], "other");
    EXPECT_TRUE(sent[1]["note"].is_null());
    // The first 2000 bytes are 1000 whole characters, so the cut splits none. The blanks must go
    // before the cut: had the two leading ones counted towards the limit, fewer than 1000 would be
    // left.
    EXPECT_EQ(sent[2]["note"], long_note.substr(0, 2000));
    // Each call clears the page first, so this speaks for the last report only.
    EXPECT_TRUE(events_of(b).empty());

    // The reason is a valid one here, so the refusal is due to the share id, and its error differs
    // from that for a bad reason.
    EXPECT_EQ(
        call(b, "share_report", Json{{"share", "AAAAAAAAAAAAAAAAAAAAAA"}, {"reason", "other"}}),
        err("common.bad_item"));
}

}  // namespace shell_test::contact_commands_test_unit
