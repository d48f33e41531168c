// The photos screen's commands through the dispatcher against the loopback
// test server: the page's photo references, previews as data URLs and
// thumbnails under their addresses with the object's failures, placeholders, the viewer's media
// tokens over kept copies, and the library without a family.
#include <sodium.h>

#include <fstream>
#include <future>
#include <regex>

#include "api/explain.hpp"
#include "b64/b64.hpp"
#include "i18n/i18n.hpp"
#include "main/dispatch.hpp"
#include "photos/media.hpp"
#include "photos/mod.hpp"
#include "prim/base64.hpp"
#include "render/picture.hpp"
#include "shell/media.hpp"
#include "shell/page_fixture.hpp"
// After the fixture, whose names it uses.
#include "random.hpp"
#include "shell/family_pages.hpp"
#include "shell/photos/commands.hpp"
#include "shell/photos/ref.hpp"
#include "small.hpp"
#include "thumbhash.hpp"
#include "tree.hpp"
#include "upload/engine.hpp"
#include "versions/opened.hpp"
#include "wire/versions_target.hpp"

namespace shell_test::photo_commands_test_unit {
namespace {

namespace fs = std::filesystem;
namespace main = kovra_ridez::main;
using core::Id;
using kovra_ridez::shell::photos::PhotoRef;

std::string text_of(std::string_view key) {
    return std::string(i18n::t(key));
}

// Padded standard base64 read back; none for any other text.
std::optional<core::Bytes> from_padded(std::string_view text) {
    core::Bytes out(text.size());
    std::size_t n = 0;
    const char* end = nullptr;
    if (sodium_base642bin(out.data(), out.size(), text.data(), text.size(), nullptr, &n, &end,
                          sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size())
        return std::nullopt;
    out.resize(n);
    return out;
}

std::vector<RecordingPage::Event> named(RecordingPage& page, std::string_view name) {
    std::vector<RecordingPage::Event> out;
    for (auto& e : page.events())
        if (e.name == name) out.push_back(e);
    return out;
}

TEST(PhotoRefs, ReadFromAnObjectOrAList) {
    struct Case {
        const char* json;
        std::optional<PhotoRef> want;  // none: refused
    };
    const Case cases[] = {
        {R"({"id":"a"})", PhotoRef{"a", false}},
        {R"({"id":"a","family":true,"other":1})", PhotoRef{"a", true}},
        {R"(["a"])", PhotoRef{"a", false}},
        {R"(["a",true])", PhotoRef{"a", true}},
        {R"({"id":"a","family":null})", std::nullopt},
        {R"({"id":5})", std::nullopt},
        {R"({"family":true})", std::nullopt},
        {R"([])", std::nullopt},
        {R"(["a",false,1])", std::nullopt},
        {R"([5])", std::nullopt},
        {R"("a")", std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.json);
        const auto j = Json::parse(c.json);
        std::optional<PhotoRef> got;
        try {
            got = j.get<PhotoRef>();
        } catch (const std::exception&) {
        }
        EXPECT_EQ(got, c.want);
    }
}

class PhotoCommands : public ShellTest {
  protected:
    // Signs up and uploads the photo fixture into the drive; gives its node
    // and version.
    std::pair<Id, Id> ready_with_photo(const std::shared_ptr<RecordingPage>& page) {
        sign_up_ready(page);
        auto session = session_of(*page->shell());
        EXPECT_TRUE(session && session->sync());
        const auto root = session->ridez_root();
        EXPECT_TRUE(root);
        upload::Options options;
        auto node = upload::upload_new(
            session, fs::path(KOVRA_FIXTURES_DIR) / "media" / "photo.jpg", *root, nullptr, options);
        EXPECT_TRUE(node) << (node ? "" : upload::explain(node.error()));
        if (!node) return {};
        return {*node, session->local(*node).value().current_version.value()};
    }

    // The server's stored small object of `role`, opened with the core.
    core::Bytes stored(session::RidezSession& session, const Id& node, const Id& version,
                       const std::string& role) {
        net::HttpRequest req("POST", server.base() + "/test/stored");
        req.header("Content-Type", "application/json");
        req.with_body(bytes_of(Json{{"version", b64::encode(version)}}.dump()));
        auto res = transport->send(std::move(req));
        EXPECT_TRUE(res && res->status == 200);
        if (!res) return {};
        const auto body = std::move(*res).bytes(1 << 22).value();
        const Json record = Json::parse(body.begin(), body.end());
        const auto rep = role == "preview" ? core::tree::Rep::Preview : core::tree::Rep::Thumb;
        const auto key =
            core::tree::unwrap_version_key(
                session.node_key(node).value().key,
                *core::prim::from_base64url(record.at(role + "Key").get<std::string>()), node,
                version, rep)
                .value();
        std::ifstream in(record.at("files").at(role)[0].get<std::string>(), std::ios::binary);
        const core::Bytes sealed(std::istreambuf_iterator<char>(in), {});
        const auto plain = core::small::open_small_object(key, version, sealed).value();
        return core::Bytes(plain.begin(), plain.end());
    }

    // A picture command's answer read back to its bytes: a preview's data
    // URL, or a thumbnail's address fetched as the web view fetches it.
    std::optional<core::Bytes> picture(const std::shared_ptr<RecordingPage>& page,
                                       const std::string& command, const Json& item) {
        auto got = call(page, command, Json{{"item", item}});
        EXPECT_TRUE(got) << (got ? "" : got.error());
        if (!got || !got->is_string()) return std::nullopt;
        const std::string url = got->get<std::string>();
        if (command == "photo_thumbnail") return served(page, url);
        const std::string head = "data:image/jpeg;base64,";
        EXPECT_TRUE(url.starts_with(head)) << url.substr(0, 40);
        if (!url.starts_with(head)) return std::nullopt;
        return from_padded(std::string_view(url).substr(head.size()));
    }

    // A picture's address through the web view's media scheme; none when it
    // is not one or does not answer 200 with a picture of `type`.
    std::optional<core::Bytes> served(const std::shared_ptr<RecordingPage>& page,
                                      const std::string& url, std::string_view type = "image/jpeg") {
        const std::string head = "zovuroze://localhost/";
        EXPECT_TRUE(url.starts_with(head)) << url.substr(0, 40);
        if (!url.starts_with(head)) return std::nullopt;
        auto r = kovra_ridez::shell::media::handle_page(
            page->shell().get(), {"/" + url.substr(head.size()), std::nullopt});
        EXPECT_EQ(r.status, 200) << url;
        EXPECT_EQ(r.header("Content-Type"), type);
        EXPECT_EQ(r.header("Cache-Control"), "no-store");
        if (r.status != 200 || !r.picture) return std::nullopt;
        EXPECT_EQ(r.header("Content-Length"), std::to_string(r.picture->size()));
        return *r.picture;
    }

    std::string error_of(const std::shared_ptr<RecordingPage>& page, const std::string& command,
                         const Json& args) {
        auto got = call(page, command, args);
        EXPECT_FALSE(got) << (got ? got->dump() : "");
        return got ? std::string() : got.error();
    }

    void tamper(const Id& version, const Json& how) {
        Json body = how;
        body["version"] = b64::encode(version);
        test_switch("/test/versions", body);
    }

    // A command through the dispatcher, its answer as plain JSON as the
    // page's bridge reads it (some answers come as written text).
    std::expected<Json, std::string> call(const std::shared_ptr<RecordingPage>& page,
                                          const std::string& command, Json args) {
        auto got = page_call(table, page, command, std::move(args));
        if (!got) return std::unexpected(std::move(got.error()));
        return Json::parse(std::string(main::envelope(std::move(got))))["ok"];
    }

    const main::Commands table = main::command_table();
};

TEST_F(PhotoCommands, ReferencesAreRefusedBeforeTheBody) {
    Computer here;
    auto page = start(here);
    const std::string signed_out = text_of("common.sign_in_first");
    const std::string id = b64::encode(core::tree::new_id().value());
    for (const char* command : {"photo_preview", "photo_thumbnail", "photo_media"}) {
        SCOPED_TRACE(command);
        // Read: the body runs and finds no session.
        EXPECT_EQ(error_of(page, command, Json{{"item", Json{{"id", id}}}}), signed_out);
        EXPECT_EQ(error_of(page, command, Json{{"item", Json::array({id})}}), signed_out);
        // Refused: the dispatcher's own argument error.
        for (const Json& bad : {Json{{"id", id}, {"family", nullptr}}, Json{{"id", 5}},
                                Json::array(), Json::array({id, true, 1}), Json::object()}) {
            const auto error = error_of(page, command, Json{{"item", bad}});
            EXPECT_NE(error, signed_out) << bad.dump();
            EXPECT_FALSE(error.empty()) << bad.dump();
        }
    }
    EXPECT_EQ(error_of(page, "photo_placeholders",
                       Json{{"items", Json::array({Json{{"id", id}}, Json::array({id})})}}),
              signed_out);
    EXPECT_NE(
        error_of(page, "photo_placeholders", Json{{"items", Json::array({Json{{"id", id}}, 5})}}),
        signed_out);
    EXPECT_EQ(error_of(page, "photos_library", Json::object()), signed_out);
}

TEST_F(PhotoCommands, PicturesDecodeToTheUploadedOnesAndFailWithTheObjectsText) {
    Computer here;
    auto page = start(here);
    const auto [node, version] = ready_with_photo(page);
    auto session = session_of(*page->shell());
    ASSERT_TRUE(session);
    auto& photos = page->shell()->photos;
    const std::string id = b64::encode(node);

    // Bad ids come after the session.
    const std::string bad_ids[] = {b64::encode(Id{}), core::prim::base64url(core::Bytes(15, 7)),
                                   core::prim::base64url(core::Bytes(17, 7)), id + "="};
    for (const auto& bad : bad_ids) {
        SCOPED_TRACE(bad);
        EXPECT_EQ(error_of(page, "photo_preview", Json{{"item", Json{{"id", bad}}}}),
                  text_of("common.bad_item"));
    }

    // Each object failure reads as its text and leaves nothing kept.
    const Json item{{"id", id}};
    const struct {
        Json tamper;
        std::string text;
    } failures[] = {
        {Json{{"status", 206}}, api::explain(api::ApiError::http(206, std::nullopt))},
        {Json{{"status", 204}}, api::explain(api::ApiError::http(204, std::nullopt))},
        {Json{{"extend", 16 * 1024 * 1024}}, api::explain(api::ApiError::network())},
    };
    for (const auto& f : failures) {
        SCOPED_TRACE(f.tamper.dump());
        tamper(version, f.tamper);
        EXPECT_EQ(error_of(page, "photo_preview", Json{{"item", item}}), f.text);
        EXPECT_EQ(photos.previews.get(version), nullptr);
        test_switch("/test/versions", Json{{"clear", true}});
    }

    // A fresh fetch: the uploaded preview, kept under the version.
    const auto preview = picture(page, "photo_preview", item);
    ASSERT_TRUE(preview);
    EXPECT_EQ(*preview, stored(*session, node, version, "preview"));
    ASSERT_NE(photos.previews.get(version), nullptr);
    EXPECT_EQ(*photos.previews.get(version), *preview);

    // An own thumbnail goes through the sealed cache, never the previews.
    photos.previews.clear();
    const auto thumb = picture(page, "photo_thumbnail", Json::array({id, true}));
    ASSERT_TRUE(thumb);
    EXPECT_EQ(*thumb, stored(*session, node, version, "thumb"));
    EXPECT_EQ(photos.previews.get(version), nullptr);
    EXPECT_NE(session->thumbs().get(version), nullptr);

    // A folder has no version: null.
    const Json folder{{"id", b64::encode(*session->ridez_root())}};
    auto none = call(page, "photo_preview", Json{{"item", folder}});
    ASSERT_TRUE(none) << none.error();
    EXPECT_TRUE(none->is_null());
}

// A thumbnail answers as an address the web view can drop and fetch again:
// one per photo, named by a token and never by a path, served to the page's
// scheme alone, and none after a sign-out.
TEST_F(PhotoCommands, AThumbnailIsAnAddressThePagesSchemeAloneServes) {
    Computer here;
    auto page = start(here);
    const auto [node, version] = ready_with_photo(page);
    auto session = session_of(*page->shell());
    ASSERT_TRUE(session);
    const std::string id = b64::encode(node);

    auto first = call(page, "photo_thumbnail", Json{{"item", Json{{"id", id}}}});
    ASSERT_TRUE(first) << first.error();
    const std::string url = first->get<std::string>();
    EXPECT_TRUE(std::regex_match(url, std::regex("zovuroze://localhost/t-[0-9a-f]{64}"))) << url;
    const std::string path = url.substr(std::string("zovuroze://localhost").size());
    // The same photo asked again keeps its address; in the family album it
    // is another photo to the page, with an address of its own.
    auto again = call(page, "photo_thumbnail", Json{{"item", Json::array({id})}});
    ASSERT_TRUE(again) << again.error();
    EXPECT_EQ(again->get<std::string>(), url);
    auto family = call(page, "photo_thumbnail", Json{{"item", Json::array({id, true})}});
    ASSERT_TRUE(family) << family.error();
    EXPECT_NE(family->get<std::string>(), url);

    // Fetched twice, the cached picture both times.
    const auto thumb = stored(*session, node, version, "thumb");
    for (int round = 0; round < 2; ++round) {
        const auto got = served(page, url);
        ASSERT_TRUE(got);
        EXPECT_EQ(*got, thumb);
    }

    namespace media = kovra_ridez::shell::media;
    const struct {
        const char* name;
        std::string path;
    } unknown[] = {
        {"a token never issued", "/t-" + std::string(64, '0')},
        {"a file's path", "/" + session->thumbs().file(version).string()},
        {"the token with something after it", path + "/.."},
    };
    for (const auto& u : unknown) {
        SCOPED_TRACE(u.name);
        EXPECT_EQ(media::handle_page(page->shell().get(), {u.path, std::nullopt}).status, 404);
    }
    // The loopback listener, which any program may reach, serves no thumbnail.
    EXPECT_EQ(media::handle(page->shell().get(), {path, std::nullopt}).status, 404);

    {
        std::vector<std::jthread> stopped;
        page->shell()->stop_background(&stopped);
        for (auto& t : stopped) t.join();
    }
    EXPECT_EQ(media::handle_page(page->shell().get(), {path, std::nullopt}).status, 404);
}

// A tile asks its thumbnail at the side it is drawn at ("<address>/<side>"):
// brought down to that side on its shorter side, the stored one when that is
// no larger, and nothing for a side that is not a plain number in range.
TEST_F(PhotoCommands, AThumbnailAskedAtATilesSideComesAtThatSide) {
    Computer here;
    auto page = start(here);
    const auto [node, version] = ready_with_photo(page);
    auto session = session_of(*page->shell());
    ASSERT_TRUE(session);
    auto got = call(page, "photo_thumbnail", Json{{"item", Json{{"id", b64::encode(node)}}}});
    ASSERT_TRUE(got) << got.error();
    const std::string url = got->get<std::string>();
    const auto thumb = stored(*session, node, version, "thumb");
    const auto whole = render::decode(render::Format::Jpeg, thumb, {});
    ASSERT_TRUE(whole);
    // The fixture's thumbnail is 48 x 32.
    ASSERT_EQ(whole->picture.width, 48u);
    ASSERT_EQ(whole->picture.height, 32u);

    const struct {
        const char* side;
        std::uint32_t width, height;
    } sides[] = {{"16", 24, 16}, {"31", 47, 31}, {"1", 2, 1}};
    for (const auto& s : sides) {
        SCOPED_TRACE(s.side);
        const auto bytes = served(page, url + "/" + s.side);
        ASSERT_TRUE(bytes);
        const auto small = render::decode(render::Format::Jpeg, *bytes, {});
        ASSERT_TRUE(small);
        EXPECT_EQ(small->picture.width, s.width);
        EXPECT_EQ(small->picture.height, s.height);
    }
    for (const char* side : {"32", "400", "4096"}) {
        SCOPED_TRACE(side);
        const auto bytes = served(page, url + "/" + side);
        ASSERT_TRUE(bytes);
        EXPECT_EQ(*bytes, thumb);
    }

    namespace media = kovra_ridez::shell::media;
    const std::string path = url.substr(std::string("zovuroze://localhost").size());
    for (const char* side : {"0", "4097", "99999", "+16", "-16", "16px", " 16", "", "16/16"}) {
        SCOPED_TRACE(side);
        EXPECT_EQ(media::handle_page(page->shell().get(), {path + "/" + side, std::nullopt}).status,
                  404);
    }
    EXPECT_EQ(media::handle_page(page->shell().get(),
                                 {"/t-" + std::string(64, '0') + "/16", std::nullopt})
                  .status,
              404);
}

TEST_F(PhotoCommands, PlaceholdersForTheFirst500OnePerId) {
    Computer here;
    auto page = start(here);
    const auto [node, version] = ready_with_photo(page);
    const std::string id = b64::encode(node);
    auto session = session_of(*page->shell());
    ASSERT_TRUE(session->local(node).value().metadata.thumbhash);

    Json items = Json::array({Json{{"id", id}}, Json::array({id}), Json{{"id", "nope"}},
                              Json{{"id", b64::encode(*session->ridez_root())}}});
    auto got = call(page, "photo_placeholders", Json{{"items", items}});
    ASSERT_TRUE(got) << got.error();
    ASSERT_EQ(got->size(), 1u) << got->dump();

    // An address under the photo's thumbnail address, which serves the hash
    // drawn as a PNG of the hash's own size.
    const std::string url = (*got)[id].get<std::string>();
    auto thumb = call(page, "photo_thumbnail", Json{{"item", Json{{"id", id}}}});
    ASSERT_TRUE(thumb) << thumb.error();
    EXPECT_EQ(url, thumb->get<std::string>() + "/blur");
    const auto png = served(page, url, "image/png");
    ASSERT_TRUE(png);
    const auto hash = *session->local(node).value().metadata.thumbhash;
    const auto drawn = core::thumbhash::decode(hash);
    ASSERT_TRUE(drawn);
    const auto read = render::decode(render::Format::Png, *png, {});
    ASSERT_TRUE(read);
    EXPECT_EQ(read->picture.width, drawn->width);
    EXPECT_EQ(read->picture.height, drawn->height);
    namespace media = kovra_ridez::shell::media;
    EXPECT_EQ(media::handle_page(page->shell().get(), {"/t-" + std::string(64, '0') + "/blur", std::nullopt}).status,
              404);

    // The photo only as the 501st item: not looked at.
    Json many = Json::array();
    for (int i = 0; i < 500; ++i) many.push_back(Json{{"id", "x"}});
    many.push_back(Json{{"id", id}});
    auto late = call(page, "photo_placeholders", Json{{"items", many}});
    ASSERT_TRUE(late) << late.error();
    EXPECT_TRUE(late->empty());
}

// A video gets its first frame as its thumbnail: made before it goes up, and
// made here for one that went up without, kept in the sealed cache under its
// version and its copy left for the viewer.
TEST_F(PhotoCommands, AVideosThumbnailIsItsFirstFrame) {
    Computer here;
    auto page = start(here);
    sign_up_ready(page);
    auto session = session_of(*page->shell());
    ASSERT_TRUE(session && session->sync());
    const auto root = session->ridez_root();
    ASSERT_TRUE(root);
    const fs::path video = fs::path(KOVRA_FIXTURES_DIR) / "media" / "video.mp4";
    // The sides of a thumbnail's JPEG.
    auto sides = [](const core::Bytes& jpeg) {
        auto d = render::decode(render::Format::Jpeg, jpeg, render::Limits{});
        return d ? std::pair{d->picture.width, d->picture.height} : std::pair{0u, 0u};
    };

    upload::Options options;
    auto uploaded = upload::upload_new(session, video, *root, nullptr, options);
    ASSERT_TRUE(uploaded) << upload::explain(uploaded.error());
    const Id version = session->local(*uploaded).value().current_version.value();
    const auto made = picture(page, "photo_thumbnail", Json{{"id", b64::encode(*uploaded)}});
    ASSERT_TRUE(made);
    EXPECT_EQ(*made, stored(*session, *uploaded, version, "thumb"));
    // 64 × 48 stored, turned a quarter by its display matrix.
    EXPECT_EQ(sides(*made), std::pair(48u, 64u));

    // One that went up without renders, as before videos had them.
    upload::Options bare;
    bare.name = "clip.mp4";
    auto source = upload::Source::read(video, bare.name);
    ASSERT_TRUE(source);
    auto finished =
        upload::attempt(session, *source, upload::NewNode{*root}, std::nullopt, bare, nullptr);
    ASSERT_TRUE(finished && *finished)
        << (finished ? "forgotten" : upload::explain(finished.error()));
    const Id node = std::get<upload::Uploaded>(**finished).node;
    const Id old = session->local(node).value().current_version.value();
    EXPECT_EQ(session->thumbs().get(old), nullptr);
    const auto late = picture(page, "photo_thumbnail", Json{{"id", b64::encode(node)}});
    ASSERT_TRUE(late);
    EXPECT_EQ(sides(*late), std::pair(48u, 64u));
    ASSERT_NE(session->thumbs().get(old), nullptr);
    EXPECT_EQ(*session->thumbs().get(old), *late);
    EXPECT_TRUE(fs::exists(versions::work_dir(*session) / core::to_hex(old)));
}

// The size limit of a video whose thumbnail is made here holds for the
// length its signed manifest gives, not the size its metadata claims: a
// video claiming 1,000 bytes and holding one byte past the limit is not
// fetched, and no copy of it is kept.
TEST_F(PhotoCommands, AVideoPastTheLimitIsNotFetchedWhateverItsMetadataClaims) {
    Computer here;
    auto page = start(here);
    sign_up_ready(page);
    auto session = session_of(*page->shell());
    ASSERT_TRUE(session && session->sync());
    const auto root = session->ridez_root();
    ASSERT_TRUE(root);
    TempDir files;
    const fs::path big = files.path / "big.mp4";
    fs::copy_file(fs::path(KOVRA_FIXTURES_DIR) / "media" / "video.mp4", big);
    fs::resize_file(big, ridez_desktop::photos::media::max_video_for_thumb + 1);

    upload::Options bare;
    bare.name = "clip.mp4";
    auto source = upload::Source::read(big, bare.name);
    ASSERT_TRUE(source);
    auto planned = upload::Planned::read(big);
    ASSERT_TRUE(planned);
    bare.planned = std::move(*planned);
    source->size = 1000;
    auto finished =
        upload::attempt(session, *source, upload::NewNode{*root}, std::nullopt, bare, nullptr);
    ASSERT_TRUE(finished && *finished)
        << (finished ? "forgotten" : upload::explain(finished.error()));
    const Id node = std::get<upload::Uploaded>(**finished).node;
    const auto local = session->local(node).value();
    ASSERT_EQ(local.metadata.size, 1000u);
    const Id version = local.current_version.value();

    auto got = call(page, "photo_thumbnail", Json{{"item", Json{{"id", b64::encode(node)}}}});
    ASSERT_TRUE(got) << got.error();
    EXPECT_TRUE(got->is_null()) << got->dump().substr(0, 60);
    EXPECT_EQ(session->thumbs().get(version), nullptr);
    // The fetch stopped before the body: no copy of it is kept.
    std::uintmax_t kept = 0;
    std::error_code ec;
    for (auto it = fs::recursive_directory_iterator(
             versions::work_dir(*session) / core::to_hex(version), ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec))
        if (it->is_regular_file()) kept += it->file_size();
    EXPECT_LT(kept, ridez_desktop::photos::media::max_video_for_thumb / 2);
}

TEST_F(PhotoCommands, MediaTokensShareOneKeptCopy) {
    Computer here;
    auto page = start(here);
    const auto [node, version] = ready_with_photo(page);
    auto session = session_of(*page->shell());
    auto& photos = page->shell()->photos;
    const std::string id = b64::encode(node);
    page->clear();
    (void)requests();

    auto first = call(page, "photo_media", Json{{"item", Json{{"id", id}}}});
    ASSERT_TRUE(first) << first.error();
    const std::string token = first->get<std::string>();
    EXPECT_TRUE(std::regex_match(token, std::regex("0-[0-9a-f]{64}"))) << token;
    const auto path = photos.media_path(token);
    ASSERT_TRUE(path);
    const fs::path folder = versions::work_dir(*session) / core::to_hex(version);
    EXPECT_EQ(path->parent_path(), folder);
    const auto size = fs::file_size(fs::path(KOVRA_FIXTURES_DIR) / "media" / "photo.jpg");
    EXPECT_EQ(fs::file_size(*path), size);

    // Progress under the id as sent, from nothing to all.
    const auto progress = named(*page, "photo-media");
    ASSERT_GE(progress.size(), 2u);
    // Counted as the download receives them, sealed.
    const auto total = progress.front().payload["total"].get<std::uint64_t>();
    EXPECT_GE(total, size);
    EXPECT_EQ(progress.front().payload, (Json{{"id", id}, {"done", 0}, {"total", total}}));
    EXPECT_EQ(progress.back().payload, (Json{{"id", id}, {"done", total}, {"total", total}}));

    // The kept copy again: a new token, no download.
    (void)requests();
    auto second = call(page, "photo_media", Json{{"item", Json::array({id})}});
    ASSERT_TRUE(second) << second.error();
    EXPECT_TRUE(std::regex_match(second->get<std::string>(), std::regex("1-[0-9a-f]{64}")));
    EXPECT_EQ(photos.media_path(second->get<std::string>()), path);
    for (const auto& r : requests()) EXPECT_EQ(r.find("/versions/"), std::string::npos) << r;

    // A copy that no longer matches its note: two calls at once, both whole.
    fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add);
    fs::remove(*path);
    auto a = std::async(std::launch::async, [&] {
        return call(page, "photo_media", Json{{"item", Json{{"id", id}}}});
    });
    auto b = std::async(std::launch::async, [&] {
        return call(page, "photo_media", Json{{"item", Json{{"id", id}}}});
    });
    for (auto* f : {&a, &b}) {
        auto got = f->get();
        ASSERT_TRUE(got) << got.error();
        const auto at = photos.media_path(got->get<std::string>());
        ASSERT_TRUE(at);
        EXPECT_EQ(fs::file_size(*at), size);
    }
    std::size_t files = 0;
    for (const auto& e : fs::directory_iterator(folder))
        if (e.path().filename() != ".qel-opened") ++files;
    EXPECT_EQ(files, 1u);

    // A folder: the 404 text, nothing on disk.
    const Id root = *session->ridez_root();
    EXPECT_EQ(error_of(page, "photo_media", Json{{"item", Json{{"id", b64::encode(root)}}}}),
              text_of("api.not_found"));
    EXPECT_FALSE(fs::exists(versions::work_dir(*session) / core::to_hex(root)));

    // Signing out ends every token.
    {
        std::vector<std::jthread> stopped;
        page->shell()->stop_background(&stopped);
        for (auto& t : stopped) t.join();
    }
    EXPECT_FALSE(photos.media_path(token));
    EXPECT_FALSE(photos.media_path(second->get<std::string>()));
}

// alice owns the family and puts a photo into its album; bob, a member, reads
// it through the library's tree and alice from her own drive.
TEST_F(PhotoCommands, FamilyPhotosThroughTheLibrarysTree) {
    std::vector<Computer> computers(2);
    auto pa = start(computers[0]);
    sign_up_ready(pa, "alice");
    auto pb = start(computers[1]);
    sign_up_ready(pb, "bob");
    auto a = session_of(*pa->shell());
    auto b = session_of(*pb->shell());
    ASSERT_TRUE(a && a->sync() && b && b->sync());
    ASSERT_TRUE(eventually([&] { return a->ridez_root() && b->ridez_root(); }));
    family_pages::PageFamily family;
    ASSERT_NO_FATAL_FAILURE(family.set_up(*a));
    ASSERT_NO_FATAL_FAILURE(family.join(*a, *b));
    const Id album_root = a->families().checked().space(true).value().root;
    upload::Options options;
    const auto node = upload::upload_new(a, fs::path(KOVRA_FIXTURES_DIR) / "media" / "photo.jpg",
                                         album_root, nullptr, options);
    ASSERT_TRUE(node) << upload::explain(node.error());
    ASSERT_TRUE(eventually([&] { return family.album_holds(*b, *node); }));
    const Id version = a->local(*node).value().current_version.value();
    const std::string id = b64::encode(*node);
    const Json item{{"id", id}, {"family", true}};

    // Before a library load bob looks in his own drive.
    EXPECT_EQ(error_of(pb, "photo_preview", Json{{"item", item}}), text_of("api.not_found"));

    auto loaded = call(pb, "photos_library", Json::object());
    ASSERT_TRUE(loaded) << loaded.error();
    ASSERT_TRUE((*loaded)["family"].is_object()) << loaded->dump();
    EXPECT_TRUE((*loaded)["familyError"].is_null());
    const Json& items = (*loaded)["family"]["items"];
    ASSERT_EQ(items.size(), 1u) << loaded->dump();
    EXPECT_EQ(items[0]["id"], id);
    EXPECT_EQ(items[0]["family"], true);
    EXPECT_EQ(items[0]["trashable"], false);  // alice added it
    EXPECT_TRUE((*loaded)["family"]["share"].is_string());
    ASSERT_NE(pb->shell()->photos.family_tree(), nullptr);

    // The pictures are the uploaded ones; the thumbnail never went through
    // the own drive's lookup, which does not hold the photo.
    const auto preview = picture(pb, "photo_preview", item);
    ASSERT_TRUE(preview);
    EXPECT_EQ(*preview, stored(*a, *node, version, "preview"));
    const auto thumb = picture(pb, "photo_thumbnail", item);
    ASSERT_TRUE(thumb);
    EXPECT_EQ(*thumb, stored(*a, *node, version, "thumb"));
    EXPECT_NE(b->thumbs().get(version), nullptr);
    auto placeholders = call(pb, "photo_placeholders", Json{{"items", Json::array({item})}});
    ASSERT_TRUE(placeholders) << placeholders.error();
    ASSERT_TRUE(placeholders->contains(id)) << placeholders->dump();
    EXPECT_TRUE(served(pb, (*placeholders)[id].get<std::string>(), "image/png"));

    // The viewer's copy of the family photo.
    auto token = call(pb, "photo_media", Json{{"item", item}});
    ASSERT_TRUE(token) << token.error();
    const auto path = pb->shell()->photos.media_path(token->get<std::string>());
    ASSERT_TRUE(path);
    EXPECT_EQ(path->parent_path(), versions::work_dir(*b) / core::to_hex(version));
    EXPECT_EQ(fs::file_size(*path),
              fs::file_size(fs::path(KOVRA_FIXTURES_DIR) / "media" / "photo.jpg"));

    // The owner: her own drive holds the album, so no tree is kept and all
    // is hers to trash.
    auto owned = call(pa, "photos_library", Json::object());
    ASSERT_TRUE(owned) << owned.error();
    ASSERT_TRUE((*owned)["family"].is_object()) << owned->dump();
    EXPECT_TRUE((*owned)["family"]["share"].is_null());
    EXPECT_EQ((*owned)["family"]["items"][0]["trashable"], true);
    EXPECT_EQ(pa->shell()->photos.family_tree(), nullptr);
    const auto own_preview = picture(pa, "photo_preview", item);
    ASSERT_TRUE(own_preview);
    EXPECT_EQ(*own_preview, *preview);
}

TEST_F(PhotoCommands, LibraryWithoutAFamily) {
    Computer here;
    auto page = start(here);
    sign_up_ready(page);
    auto got = call(page, "photos_library", Json::object());
    ASSERT_TRUE(got) << got.error();
    EXPECT_EQ(*got, (Json{{"own", Json::array()}, {"family", nullptr}, {"familyError", nullptr}}));
    EXPECT_EQ(page->shell()->photos.family_tree(), nullptr);
}

// The library's text written straight is, byte for byte, what the records'
// trees gave through the bridge's envelope: every field set, names that
// need escapes, text beyond ASCII, bytes that are not UTF-8, real numbers
// of several forms, and each shape of the family part.
TEST(PhotoLibraryText, EqualsTheTreesEnvelope) {
    namespace rp = ridez_desktop::photos;
    rp::PhotoView full;
    full.id = "AAECAwQFBgcICQoLDA0ODw";
    full.name = "Tatil \"2024\"\\ yaz\n\t\x01\x1f\x7f ğüşİ 東京 😀.heic";
    full.media_type = "image/heic";
    full.size = 18'446'744'073'709'551'615ull;
    full.taken_ms = -1'234;
    full.captured = true;
    full.uploaded_ms = 1'700'000'000'123;
    full.motion = 3;
    full.width = 4'032;
    full.height = 3'024;
    full.duration_ms = 12'345;
    full.camera = "Kamera \xff\xfe bozuk";
    full.location = std::pair{41.0082, -0.000012345};
    full.tone = "#a1b2c3";
    full.blur = true;
    full.version = "EBESExQVFhcYGRobHB0eHw";
    full.family = true;
    full.trashable = true;
    rp::PhotoView bare;
    bare.id = "plain";
    bare.name = "a.jpg";
    bare.media_type = "image/jpeg";
    rp::PhotoView whole = full;
    whole.location = std::pair{40.0, 1e21};
    whole.name = "";

    rp::FamilyPhotos family;
    family.items = {full, bare};
    family.people = 4;
    family.writes = true;
    family.share = "paylaşım \"ana\"";
    rp::FamilyPhotos empty_family;

    struct Case {
        const char* name;
        std::vector<rp::PhotoView> own;
        const rp::FamilyPhotos* family;
        std::optional<std::string> error;
    };
    const std::vector<Case> cases{
        {"all fields and a family", {full, bare, whole}, &family, std::nullopt},
        {"empty family", {bare}, &empty_family, std::nullopt},
        {"no family", {}, nullptr, std::nullopt},
        {"family error", {full}, nullptr, std::string("Aile okunamadı: \"bağlantı\"\n")},
    };
    for (const auto& c : cases) {
        nlohmann::ordered_json tree = nlohmann::ordered_json::object();
        nlohmann::ordered_json own = nlohmann::ordered_json::array();
        for (const auto& p : c.own) own.push_back(p.to_json());
        tree["own"] = std::move(own);
        tree["family"] = c.family ? c.family->to_json() : nlohmann::ordered_json(nullptr);
        tree["familyError"] =
            c.error ? nlohmann::ordered_json(*c.error) : nlohmann::ordered_json(nullptr);
        const std::string old_text(main::envelope(main::Json(tree)));

        std::string text;
        kovra_ridez::shell::photos::write_library(text, c.own, c.family, c.error);
        EXPECT_EQ(std::string(main::envelope(main::written(text))), old_text) << c.name;
    }
}

}  // namespace
}  // namespace shell_test::photo_commands_test_unit
