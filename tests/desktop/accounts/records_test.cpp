/*
 * Pins down the rules for account data and the messages shown for account errors. Typed usernames
 * are brought into a normal form or refused with the rule as text, while records from outside must
 * already be in that form. Sessions are read from JSON and written back in a fixed key order,
 * through both the ordinary and the secret parser. The Explain tests fix the wording in English
 * and Turkish, which depends on the current language, so they set it around each call.
 */
#include "accounts/records.hpp"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "desktop/support/language.hpp"

namespace ridez_desktop::accounts::records_test_unit {
namespace {

using i18n::Lang;
using testing::in_language;
using testing::ScopedLanguage;

const std::string kDomain(kMailDomain);
// Expected both from `username` and from `explain` for a 400 with `invalid_username`, so the two
// must keep the same wording.
const std::string kUsernameRule =
    "A username has 3–32 characters, starts with a letter and holds only lowercase letters "
    "(a–z), digits and _.";

// Blanks at the ends go, letters are lowercased and one mail domain at the end is removed; what is
// left must meet the rule. "  Alice_01 \t" becomes "alice_01".
TEST(Username, NormalFormOrTheRule) {
    ScopedLanguage english(Lang::English);
    struct Case {
        std::string typed;
        std::optional<std::string> normal;
    };
    // Trimming covers the Unicode blanks U+00A0 and U+3000, and the domain matches in capitals
    // too. With the domain given twice, one copy stays behind, and its `@` breaks the rule.
    // Lengths 3 and 32 pass, 2 and 33 fail.
    const Case cases[] = {
        {"  Alice_01 \t", "alice_01"},
        {"\u00a0Alice_01\u3000", "alice_01"},
        {"ALICE_01@" + std::string("KOVRA.COM"), "alice_01"},
        {"alice@" + kDomain + "@" + kDomain, std::nullopt},
        {"ab", std::nullopt},
        {"abc", "abc"},
        {std::string(32, 'a'), std::string(32, 'a')},
        {std::string(33, 'a'), std::nullopt},
        {"1abc", std::nullopt},
        {"_abc", std::nullopt},
        {"ab-c", std::nullopt},
        {"ab.c", std::nullopt},
        {"ab\u00e9c", std::nullopt},
        {"alice@other.org", std::nullopt},
    };
    for (const auto& c : cases) {
        auto r = username(c.typed);
        if (c.normal) {
            ASSERT_TRUE(r) << c.typed;
            EXPECT_EQ(*r, *c.normal);
        } else {
            ASSERT_FALSE(r) << c.typed;
            EXPECT_EQ(r.error(), kUsernameRule);
        }
    }
    // Takes over while `english` is still alive; the two are destroyed in reverse order at the end
    // of the test.
    ScopedLanguage turkish(Lang::Turkish);
    EXPECT_EQ(username("x").error(),
              "Kullanıcı adı 3–32 karakter olmalı, harfle başlamalı; yalnızca küçük harf (a–z), "
              "rakam ve _ içerebilir.");
}

// Each emoji is one character but four bytes in UTF-8, so the 15 of them make 60 bytes and count
// as 15.
TEST(Password, CountsCharactersNotBytes) {
    std::string emoji;
    for (int i = 0; i < 15; ++i) emoji += "\U0001F600";
    struct Case {
        std::string typed;
        bool ok;
    };
    // Both ends of 15–128 are included. Unlike a username, a password is not trimmed: two blanks
    // and 13 letters make 15 and pass, where trimming would leave 13 and fail.
    const Case cases[] = {{std::string(14, 'p'), false},
                          {std::string(15, 'p'), true},
                          {std::string(128, 'p'), true},
                          {std::string(129, 'p'), false},
                          {emoji, true},
                          {"  " + std::string(13, 'p'), true}};
    for (const auto& c : cases) {
        ScopedLanguage english(Lang::English);
        auto r = password(c.typed);
        EXPECT_EQ(r.has_value(), c.ok) << c.typed;
        if (!r) {
            EXPECT_EQ(r.error(), "The account password must have 15–128 characters.");
        }
    }
    ScopedLanguage turkish(Lang::Turkish);
    EXPECT_EQ(password("short").error(), "Hesap parolası 15–128 karakter olmalı.");
}

// `checked` repairs nothing: "Alice" and " alice", which `username` would correct, are refused
// here. The address must be exactly the username, `@` and the domain, so a trailing dot or another
// name fails. The state may be any text, as "anything" shows.
TEST(AccountRecord, CheckedDemandsTheNormalForm) {
    const PublicAccount good{"alice", "alice@" + kDomain, "anything"};
    EXPECT_TRUE(checked(good));
    const PublicAccount bad[] = {
        {"Alice", "Alice@" + kDomain, "active"}, {" alice", " alice@" + kDomain, "active"},
        {"alice", "Alice@" + kDomain, "active"}, {"alice", "alice@" + kDomain + ".", "active"},
        {"alice", "bob@" + kDomain, "active"},
    };
    for (const auto& a : bad) EXPECT_FALSE(checked(a)) << a.username << " " << a.address;
}

// Unknown keys such as `x` and `y` are ignored on reading and gone after writing. The address
// "a@b" passes because `from_json` looks at shape only; the normal form is left to `checked`.
TEST(AccountRecord, StrictReadingAndOrderedWriting) {
    const std::string good =
        R"({"token":"t","account":{"username":"alice","address":"a@b","state":"active","x":1},"y":2})";
    auto s = json::parse(good);
    ASSERT_TRUE(s);
    auto session = AppSession::from_json(*s);
    ASSERT_TRUE(session);
    EXPECT_EQ(session->account.state, "active");
    const std::string written =
        R"({"token":"t","account":{"username":"alice","address":"a@b","state":"active"}})";
    EXPECT_EQ(std::string_view(json::dump_secret(session->to_json())), written);
    // Read back from wiping storage, as the keychain item is.
    auto kept = json::parse_secret(written);
    ASSERT_TRUE(kept);
    const auto again = AppSession::from_json(*kept);
    ASSERT_TRUE(again);
    EXPECT_TRUE(*again == *session);
    // Every text here is valid JSON and must parse, so the refusal comes from `from_json`: a key
    // is missing, is null or has the wrong type.
    for (std::string_view bad : {
             R"({"token":"t"})",
             R"({"token":"t","account":null})",
             R"({"token":1,"account":{"username":"a","address":"b","state":"c"}})",
             R"({"token":"t","account":{"username":"a","address":"b"}})",
             R"({"token":"t","account":{"username":"a","address":"b","state":null}})",
         }) {
        auto v = json::parse(bad);
        ASSERT_TRUE(v) << bad;
        EXPECT_FALSE(AppSession::from_json(*v)) << bad;
        // The same texts go through the secret parser too, since its values must be refused on the
        // same grounds as ordinary ones.
        auto kept = json::parse_secret(bad);
        ASSERT_TRUE(kept) << bad;
        EXPECT_FALSE(AppSession::from_json(*kept)) << bad;
    }
    EXPECT_FALSE(json::parse_secret(R"({"token":"t","token":"u"})"));
    // A key given twice fails the whole read.
    EXPECT_FALSE(json::read<AppSession>(kovra_ridez_core::ByteView(
        reinterpret_cast<const std::uint8_t*>(R"({"token":"t","token":"u"})"), 25)));
}

// Only two bytes are touched, as in a version 4 UUID. The high half of byte 6 becomes 4 and the
// top two bits of byte 8 become 10, so 0x00 turns into 0x40 and 0x80, and 0xff into 0x4f and 0xbf.
TEST(RequestId, SetsVersionAndVariant) {
    std::array<std::uint8_t, 16> zero{};
    std::array<std::uint8_t, 16> ones;
    ones.fill(0xff);
    EXPECT_EQ(request_id(zero), "00000000-0000-4000-8000-000000000000");
    EXPECT_EQ(request_id(ones), "ffffffff-ffff-4fff-bfff-ffffffffffff");
}

AccountError status(std::uint16_t s, std::string code = {},
                    std::optional<std::uint64_t> retry = std::nullopt) {
    return AccountError{AccountError::Status{s, std::move(code), retry}};
}

// The text depends on status and code together: `invalid_password` gives the password rule under
// 400 but "Wrong password." under 401. An unknown code falls back to its status, and a status
// without a text of its own to its class: 418 reads as a refused request, 502 as a server that
// cannot answer.
TEST(Explain, EveryErrorHasItsTextInBothLanguages) {
    struct Case {
        AccountError error;
        std::string english;
        std::string turkish;
    };
    const Case cases[] = {
        {AccountError{AccountError::Network{}},
         "Could not reach the account server. Check your internet connection.",
         "Hesap sunucusuna ulaşılamadı. İnternet bağlantını kontrol et."},
        {AccountError{AccountError::Unexpected{}}, "The account server sent an unexpected answer.",
         "Hesap sunucusundan beklenmeyen bir yanıt geldi."},
        {status(400, "invalid_username"), kUsernameRule,
         "Kullanıcı adı 3–32 karakter olmalı, harfle başlamalı; yalnızca küçük harf (a–z), rakam "
         "ve _ içerebilir."},
        {status(400, "invalid_password"), "The account password must have 15–128 characters.",
         "Hesap parolası 15–128 karakter olmalı."},
        {status(400, "other"), "The account server did not accept the request.",
         "Hesap sunucusu isteği kabul etmedi."},
        {status(401, "invalid_password"), "Wrong password.", "Şifre yanlış."},
        {status(401, "invalid_credentials"), "Wrong username or password.",
         "Kullanıcı adı ya da parola yanlış."},
        // Codes are compared exactly: another case is just another 401.
        {status(401, "Invalid_Password"), "Your session expired. Sign in again.",
         "Oturumun süresi doldu. Yeniden giriş yap."},
        {status(401), "Your session expired. Sign in again.",
         "Oturumun süresi doldu. Yeniden giriş yap."},
        {status(403, "whatever"), "The account server did not accept this app's request.",
         "Hesap sunucusu bu uygulamanın isteğini kabul etmedi."},
        {status(409, "request_conflict"),
         "This sign-up request was already used with other details. Try again.",
         "Bu kayıt isteği başka bilgilerle kullanılmış. Yeniden dene."},
        {status(409, "address_unavailable"),
         "This address is taken or cannot be used. Try another username.",
         "Bu adres alınmış ya da kullanılamıyor. Başka bir kullanıcı adı dene."},
        {status(409, "other"), "The account server did not accept the request.",
         "Hesap sunucusu isteği kabul etmedi."},
        {status(429), "Too many attempts. Wait a little and try again.",
         "Çok fazla deneme yapıldı. Biraz bekleyip yeniden dene."},
        {status(429, "", 5), "Too many attempts. Try again in 5 seconds.",
         "Çok fazla deneme yapıldı. 5 saniye sonra yeniden dene."},
        {status(503, "registration_closed"),
         "New accounts cannot be opened right now. Try again later.",
         "Yeni hesap açılışı şu an kapalı. Daha sonra yeniden dene."},
        {status(503, "ridez_assertion_disabled"),
         "kovra Ridez is not turned on at the account server yet.",
         "Hesap sunucusunda kovra Ridez henüz açık değil."},
        {status(503, "other"), "The account server cannot answer right now. Try again shortly.",
         "Hesap sunucusu şu an yanıt veremiyor. Biraz sonra yeniden dene."},
        {status(418), "The account server did not accept the request.",
         "Hesap sunucusu isteği kabul etmedi."},
        {status(502), "The account server cannot answer right now. Try again shortly.",
         "Hesap sunucusu şu an yanıt veremiyor. Biraz sonra yeniden dene."},
    };
    for (const auto& c : cases) {
        // `explain` must run inside the callable, because it picks the language at the moment of
        // the call.
        auto text = [&] { return explain(c.error); };
        EXPECT_EQ(in_language(Lang::English, text), c.english);
        EXPECT_EQ(in_language(Lang::Turkish, text), c.turkish);
    }
}

// Waits round up, so nobody is told to return too early: 61 seconds is 2 minutes and 3601 is 2
// hours. The unit changes at 60 and 3600 seconds, which leaves 3599 as "60 minutes". Zero reads as
// 1 second, and 1,000,000 seconds, over 277 hours, is held at 24 hours.
TEST(Explain, WaitOfATooManyAnswer) {
    struct Case {
        std::uint64_t seconds;
        std::string english;
        std::string turkish;
    };
    const Case cases[] = {
        {0, "1 second", "1 saniye"},     {1, "1 second", "1 saniye"},
        {59, "59 seconds", "59 saniye"}, {60, "1 minute", "1 dakika"},
        {61, "2 minutes", "2 dakika"},   {3599, "60 minutes", "60 dakika"},
        {3600, "1 hour", "1 saat"},      {3601, "2 hours", "2 saat"},
        {86400, "24 hours", "24 saat"},  {1'000'000, "24 hours", "24 saat"},
    };
    for (const auto& c : cases) {
        auto text = [&] { return explain(status(429, "slow_down", c.seconds)); };
        EXPECT_EQ(in_language(Lang::English, text),
                  "Too many attempts. Try again in " + c.english + ".");
        EXPECT_EQ(in_language(Lang::Turkish, text),
                  "Çok fazla deneme yapıldı. " + c.turkish + " sonra yeniden dene.");
    }
}

}  // namespace
}  // namespace ridez_desktop::accounts
