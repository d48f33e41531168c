#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include "api/explain.hpp"
#include "api/reply.hpp"
#include "desktop/support/language.hpp"
#include "wire/nodes.hpp"

namespace reply_test_unit {

using namespace ridez_desktop;
using api::ApiError;
using api::Reply;
using i18n::Lang;
using ridez_desktop::testing::in_language;

namespace {

Reply reply(std::uint16_t status, std::string_view body) {
    return Reply{status, std::nullopt, kovra_ridez_core::to_bytes(body)};
}

}  // namespace

TEST(Reply, IntoErrorJoinsQuotaScopesOnlyFor409) {
    struct Case {
        std::uint16_t status;
        const char* body;
        std::optional<std::string> code;
    };
    const Case cases[] = {
        {409, R"({"error":"over_quota","scope":"member"})", "over_quota.member"},
        {409, R"({"error":"read_only","scope":"family"})", "read_only.family"},
        {403, R"({"error":"over_quota","scope":"member"})", "over_quota"},
        {409, R"({"error":"read_only","scope":"account"})", "read_only"},
        {409, R"({"error":"changed","scope":"family"})", "changed"},
        {502, "<html>bad gateway</html>", std::nullopt},
        {400, "", std::nullopt},
        {400, R"({"error":5})", std::nullopt},
        {400, R"({"error":"x","error":"y"})", std::nullopt},  // not strict JSON
        {400, R"(["error"])", std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(reply(c.status, c.body).into_error(), ApiError::http(c.status, c.code)) << c.body;
    }
}

TEST(Reply, OkIsTwoHundreds) {
    EXPECT_FALSE(reply(199, "").ok());
    EXPECT_TRUE(reply(200, "").ok());
    EXPECT_TRUE(reply(299, "").ok());
    EXPECT_FALSE(reply(300, "").ok());
}

TEST(Reply, JsonIsStrict) {
    EXPECT_TRUE(reply(200, "{\"a\":1}\n").json<json::Value>());
    EXPECT_EQ(reply(200, "{} x").json<json::Value>().error(), ApiError::unexpected());
    EXPECT_EQ(reply(204, "").json<json::Value>().error(), ApiError::unexpected());
}

// A body that ends inside its value is an answer cut short: the request
// failed, as when no answer came, for every record read. Whole JSON of
// another form stays the unexpected kind.
TEST(Reply, ABodyCutShortIsAFailedRequest) {
    for (const char* body : {R"({"upload":"abc)", R"({"a":[1,2)", R"({"a":tr)", "{", " [ "}) {
        EXPECT_EQ(reply(200, body).json<json::Value>().error(), ApiError::network()) << body;
        EXPECT_EQ(reply(200, body).json<wire::NodeAnswer>().error(), ApiError::network()) << body;
    }
    EXPECT_EQ(reply(200, "[]").json<wire::NodeAnswer>().error(), ApiError::unexpected());
    EXPECT_EQ(reply(200, "  ").json<json::Value>().error(), ApiError::unexpected());
}

TEST(ApiError, StepUpIsExactlyA403WithThatCode) {
    EXPECT_TRUE(ApiError::http(403, "step_up_required").is_step_up());
    EXPECT_FALSE(ApiError::http(401, "step_up_required").is_step_up());
    EXPECT_FALSE(ApiError::http(403, "other").is_step_up());
    EXPECT_FALSE(ApiError::http(403, std::nullopt).is_step_up());
    EXPECT_FALSE(ApiError::unexpected().is_step_up());
}

TEST(Explain, TextsForEveryErrorInBothLanguages) {
    using accounts::AccountError;
    const AccountError account_401{AccountError::Status{401, "", std::nullopt}};
    const AccountError account_wrong{AccountError::Status{401, "invalid_password", std::nullopt}};
    struct Case {
        ApiError error;
        std::string english;
        std::string turkish;
    };
    const Case cases[] = {
        {ApiError::network(),
         "Could not reach the server. Check your internet connection; it will be tried again.",
         "Sunucuya ulaşılamadı. İnternet bağlantını kontrol et; yeniden denenecek."},
        {ApiError::http(403, "not_on_list"), "This computer is not on your account's device list.",
         "Bu bilgisayar hesabın cihaz listesinde değil."},
        {ApiError::http(403, "account_suspended"), "Your account is suspended.",
         "Hesabın askıya alındı."},
        {ApiError::http(403, "step_up_required"), "step_up_required", "step_up_required"},
        {ApiError::http(403, "over_quota"),
         "The server did not accept the request (403 over_quota).",
         "Sunucu isteği kabul etmedi (403 over_quota)."},
        {ApiError::http(403, std::nullopt), "The server did not accept the request (403).",
         "Sunucu isteği kabul etmedi (403)."},
        {ApiError::http(404, "anything"),
         "The item was not found; it may have been deleted on another device.",
         "Öğe bulunamadı; başka bir cihazda silinmiş olabilir."},
        {ApiError::http(409, "changed"),
         "This item changed on another device. The list was updated; try again.",
         "Bu öğe başka bir cihazda değişti. Liste güncellendi; yeniden dene."},
        {ApiError::http(409, "read_only"),
         "Your account is read-only: the plan ended and the space used is over its limit.",
         "Hesabın salt okunur: plan sona erdi ve kullanılan alan sınırı aşıyor."},
        {ApiError::http(409, "over_quota"), "Your storage is full. The file was not uploaded.",
         "Depolama alanın dolu. Dosya yüklenmedi."},
        {ApiError::http(409, "family_lapsed"),
         "The family's plan ended; nothing new can be added to the family.",
         "Ailenin paketi bitti; aileye yeni bir şey eklenemiyor."},
        {ApiError::http(409, "parent_trashed"), "The destination folder is in the trash.",
         "Hedef klasör çöp kutusunda."},
        {ApiError::http(409, "read_only.family"),
         "The family's space is over its limit. Nothing new can be uploaded; no files were "
         "deleted.",
         "Ailenin alanı sınırı aşıyor. Yeni bir şey yüklenemez; hiçbir dosya silinmedi."},
        {ApiError::http(409, "read_only.member"),
         "The space set aside for you is full. Ask the family's owner to raise it.",
         "Sana ayrılan alan dolu. Ailenin sahibinden artırmasını iste."},
        {ApiError::http(409, "over_quota.family"),
         "The family's space is full. Uploads stopped; you can still see and download your "
         "files.",
         "Ailenin alanı dolu. Yüklemeler durdu; dosyalarını yine görebilir ve indirebilirsin."},
        {ApiError::http(409, "over_quota.member"),
         "The space set aside for you is full. Ask the family's owner to raise it.",
         "Sana ayrılan alan dolu. Ailenin sahibinden artırmasını iste."},
        {ApiError::http(409, "Changed"), "The server did not accept the request (409 Changed).",
         "Sunucu isteği kabul etmedi (409 Changed)."},
        {ApiError::http(409, std::nullopt), "The server did not accept the request (409).",
         "Sunucu isteği kabul etmedi (409)."},
        {ApiError::http(429, std::nullopt), "Too many requests. Wait a little and try again.",
         "Çok fazla istek. Biraz bekleyip yeniden dene."},
        {ApiError::http(502, std::nullopt),
         "The server cannot answer right now. Try again shortly.",
         "Sunucu şu anda yanıt veremiyor. Birazdan yeniden dene."},
        {ApiError::http(400, std::nullopt), "The server did not accept the request (400).",
         "Sunucu isteği kabul etmedi (400)."},
        {ApiError::http(410, ""), "The server did not accept the request (410).",
         "Sunucu isteği kabul etmedi (410)."},
        {ApiError::unexpected(), "The server sent an unexpected answer.",
         "Sunucudan beklenmeyen bir yanıt geldi."},
        {ApiError::session_gone(), "Your session has ended. Sign in again.",
         "Oturumun sona ermiş. Yeniden giriş yap."},
        {ApiError::core(kovra_ridez_core::Error::Verify),
         "A record from the server did not verify. Nothing was changed.",
         "Sunucudan gelen bir kayıt doğrulanamadı. Hiçbir şey değiştirilmedi."},
        {ApiError::message("ready text"), "ready text", "ready text"},
        // The account server's errors read as the account area words them.
        {ApiError::Account{AccountError{AccountError::Network{}}},
         "Could not reach the account server. Check your internet connection.",
         "Hesap sunucusuna ulaşılamadı. İnternet bağlantını kontrol et."},
        {ApiError::from_account(account_wrong), "Wrong password.", "Şifre yanlış."},
        {ApiError::from_account(account_401), "Your session has ended. Sign in again.",
         "Oturumun sona ermiş. Yeniden giriş yap."},
    };
    for (const auto& c : cases) {
        auto text = [&] { return api::explain(c.error); };
        EXPECT_EQ(in_language(Lang::English, text), c.english);
        EXPECT_EQ(in_language(Lang::Turkish, text), c.turkish);
    }
}

}  // namespace reply_test_unit
