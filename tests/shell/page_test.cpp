/*
 * Checks how the page's built-in files are served, how versions are read, what the built-in
 * context holds and where the data folder lies. The page tests take a context from inner() and
 * hand it to serve_page with a path, then look at the status, body and headers of the answer. The
 * files compiled in are compared with the folder KOVRA_UI_DIR names, so that folder must be
 * readable when the tests run. The last test changes the process environment and uses no context.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>

#include "main/context.hpp"
#include "main/page.hpp"
#include "main/setup.hpp"

namespace page_test_unit {

namespace {

using namespace kovra_ridez::main;
namespace fs = std::filesystem;

// Opened as binary so that the bytes compare exactly. A file that cannot be opened reads as an
// empty string.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Gives the first match, with the name compared case by case. The value is copied out, so callers
// may pass a temporary answer; a header that is absent gives nullopt, which differs from one that
// is present but empty.
std::optional<std::string> header(const PageAnswer& a, std::string_view name) {
    for (const auto& [k, v] : a.headers)
        if (k == name) return v;
    return std::nullopt;
}

TEST(Version, Reads) {
    struct Row {
        const char* text;
        std::optional<Version> expected;
    };
    // Zero alone is a valid part, as in 0.1.10, but a leading zero is not, as in 0.01.1.
    for (const auto& [text, expected] : {
             Row{"0.1.10", Version{0, 1, 10}},
             Row{"12.0.3", Version{12, 0, 3}},
             Row{"0.1", std::nullopt},
             Row{"0.01.1", std::nullopt},
             Row{"0.1.x", std::nullopt},
             Row{"0.1.1.", std::nullopt},
             Row{"", std::nullopt},
         })
        EXPECT_EQ(Version::parse(text), expected) << text;
}

TEST(Context, BuiltInFacts) {
    auto c = inner();
    ASSERT_TRUE(c);
    // The extra parentheses keep the commas inside the braces from splitting the macro's
    // arguments.
    EXPECT_EQ(c->package.version, (Version{0, 1, 10}));
    EXPECT_EQ(c->package.identifier, "com.dalvem.kovra.ridez");
    EXPECT_EQ(c->window.label, "main");
    EXPECT_EQ(c->window.title, "kovra Ridez");
    EXPECT_EQ(std::pair(c->window.width, c->window.height), std::pair(1180, 760));
    EXPECT_EQ(std::pair(c->window.min_width, c->window.min_height), std::pair(760, 540));
    EXPECT_EQ(c->updates.public_key.size(), 152u);
    EXPECT_TRUE(c->updates.endpoint.starts_with("https://"));
    EXPECT_TRUE(c->updates.endpoint.ends_with("/updates/latest.json"));
    // 4096 bytes: 32 by 32 pixels at four bytes each.
    EXPECT_EQ(c->window_icon.size(), 32u * 32u * 4u);
}

// Every file of ui/ is served at its path, decompressed to its own bytes.
TEST(Page, ServesEveryFileAsWritten) {
    auto c = inner();
    ASSERT_TRUE(c);
    const fs::path ui = KOVRA_UI_DIR;
    std::set<std::string> on_disk;
    for (const auto& e : fs::recursive_directory_iterator(ui)) {
        const auto ext = e.path().extension();
        // A file with another extension is left out here, so serving one would make the two sets
        // differ.
        if (e.is_regular_file() && (ext == ".html" || ext == ".js" || ext == ".css"))
            on_disk.insert(std::string("/").append(fs::relative(e.path(), ui).generic_string()));
    }
    std::set<std::string> served;
    for (const auto& f : c->files) served.insert(std::string(f.path));
    EXPECT_EQ(served, on_disk);
    for (const auto& path : on_disk) {
        const PageAnswer a = serve_page(*c, path);
        EXPECT_EQ(a.status, 200) << path;
        // The leading slash is dropped because joining an absolute path would replace the ui
        // folder instead of extending it.
        EXPECT_EQ(a.body, slurp(ui / path.substr(1))) << path;
    }
}

TEST(Page, OnlyTheDocumentCarriesThePolicyWithEveryScriptHash) {
    auto c = inner();
    ASSERT_TRUE(c);
    const PageAnswer doc = serve_page(*c, "/index.html");
    ASSERT_EQ(doc.status, 200);
    EXPECT_EQ(header(doc, "Content-Type"), "text/html; charset=utf-8");
    const auto policy = header(doc, "Content-Security-Policy");
    ASSERT_TRUE(policy);
    EXPECT_TRUE(policy->starts_with("default-src 'self'; img-src 'self' data: zovuroze: "));
    EXPECT_TRUE(policy->ends_with("; object-src 'none'; base-uri 'none'; form-action 'none'"));
    std::size_t scripts = 0;
    for (const auto& f : c->files) {
        if (!f.path.ends_with(".js")) {
            EXPECT_TRUE(f.hash.empty()) << f.path;
            continue;
        }
        ++scripts;
        EXPECT_TRUE(f.hash.starts_with("'sha256-")) << f.path;
        // The stored hash already has its opening quote and prefix, so it is searched for in the
        // policy unchanged.
        EXPECT_NE(policy->find(std::string(f.hash)), std::string::npos) << f.path;
        EXPECT_FALSE(header(serve_page(*c, f.path), "Content-Security-Policy")) << f.path;
    }
    // Without this, a context with no scripts would pass the loop unchecked.
    EXPECT_GT(scripts, 0u);
}

// Videos play from the media listener: the document's policy names it with
// its port, and the bridge carries its origin to the page.
TEST(Page, TheListenersOriginReachesThePolicyAndTheBridge) {
    auto c = inner();
    ASSERT_TRUE(c);
    // A missing policy becomes an empty string, so the searches below fail instead of reading an
    // empty optional.
    const auto policy = [&](std::string_view origin) {
        return header(serve_page(*c, "/index.html", origin), "Content-Security-Policy")
            .value_or("");
    };
    EXPECT_NE(policy("http://127.0.0.1:43210")
                  .find("; media-src zovuroze: http://zovuroze.localhost http://127.0.0.1:43210; "),
              std::string::npos);
    // With no origin the directive ends right after the fixed sources, with no stray space before
    // the semicolon.
    EXPECT_NE(policy("").find("; media-src zovuroze: http://zovuroze.localhost; "),
              std::string::npos);
    const PageAnswer script = serve_page(*c, "/js/viewer.js", "http://127.0.0.1:43210");
    EXPECT_EQ(script.status, 200);
    EXPECT_FALSE(header(script, "Content-Security-Policy"));

    EXPECT_TRUE(bridge_with_version("B", "0.1.10", "http://127.0.0.1:43210")
                    .ends_with("})(\"0.1.10\", \"http://127.0.0.1:43210\");\n"));
    // Without an origin the script receives a bare null, not a quoted empty string.
    EXPECT_TRUE(bridge_with_version("B", "0.1.10").ends_with("})(\"0.1.10\", null);\n"));
}

TEST(Page, UnknownPathsAreNotFound) {
    auto c = inner();
    ASSERT_TRUE(c);
    // Paths match exactly: the root is not mapped to index.html, a folder is not a file, and the
    // leading slash and letter case count.
    for (const char* path :
         {"/", "", "/index.htm", "/js", "/../CMakeLists.txt", "index.html", "/INDEX.HTML"})
        EXPECT_EQ(serve_page(*c, path).status, 404) << path;
}

}  // namespace

namespace {

TEST(DataFolder, IsTheIdentifierUnderTheUsersDataFolder) {
    // GLib reads the variable once per process; each test runs in its own.
    ::setenv("XDG_DATA_HOME", "/tmp/kovra-data-home", 1);
    // The last part is the package identifier the context test also expects, so the two change
    // together.
    EXPECT_EQ(kovra_ridez::setup::data_folder(),
              std::filesystem::path("/tmp/kovra-data-home/com.dalvem.kovra.ridez"));
}

}  // namespace

}  // namespace page_test_unit
