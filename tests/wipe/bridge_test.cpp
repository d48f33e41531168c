// A password or the recovery words on their way from the page's posted call
// through the dispatcher to a command, the words on their way back to the
// page, and the sign-in token as it is kept, leave nothing in memory given
// back to the heap.
#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <future>
#include <memory>
#include <string>
#include <thread>

#include <unistd.h>

#include "accounts/records.hpp"
#include "main/dispatch.hpp"
#include "secrets/secrets.hpp"
#include "setup/draft.hpp"
#include "setup/env.hpp"
#include "shell/shell.hpp"
#include "wipe/released_memory.hpp"

namespace {

namespace main = kovra_ridez::main;
namespace shell = kovra_ridez::shell;

class Page final : public shell::AppHandle {
  public:
    bool emit(std::string_view, const nlohmann::ordered_json&) override { return true; }
};

std::size_t threads() {
    std::size_t n = 0;
    for ([[maybe_unused]] const auto& t : std::filesystem::directory_iterator("/proc/self/task"))
        ++n;
    return n;
}

// The page's script engine; the window's calls come from the web view's.
JSCContext* page_engine() {
    static JSCContext* const context = jsc_context_new();
    return context;
}

// The call as the page posts it: an object of the page's script engine, made
// from the call written as a script.
JSCValue* posted(std::string_view call) {
    const std::string script = "(" + std::string(call) + ")";
    return jsc_context_evaluate(page_engine(), script.data(), static_cast<gssize>(script.size()));
}

// What the window does with a call: read it from the posted value, dispatch
// it and wait for the envelope of its answer. Returns once the command's
// thread has let go of the call, so everything it released was seen.
main::SecretString call_through(const main::Commands& table, JSCValue* value,
                                std::shared_ptr<shell::AppHandle> app) {
    const std::size_t before = threads();
    auto read = main::read_call(value);
    if (!read) return main::SecretString("malformed");
    read->app = std::move(app);
    std::promise<main::SecretString> answered;
    auto answer = answered.get_future();
    if (!table.dispatch(std::move(*read),
                        [&](main::Answer a) { answered.set_value(main::envelope(a)); }))
        return main::SecretString("not found");
    auto out = answer.get();
    while (threads() > before) std::this_thread::yield();
    return out;
}

std::shared_ptr<ridez_desktop::setup::RecoveryDraft> marked_draft() {
    auto draft = std::make_shared<ridez_desktop::setup::RecoveryDraft>();
    std::string words(marker);
    for (int i = 1; i < 24; ++i) words += " abandon";
    draft->words.assign(words.begin(), words.end());
    kovra_ridez_core::wipe(words.data(), words.capacity());
    draft->positions = {1, 2, 3};
    return draft;
}

TEST(BridgeReleasedMemory, SecretsGoingInAndOutLeaveNothingBehind) {
    const main::Commands table = main::command_table();
    const std::string secret = std::string(marker) + " and a password past any inline buffer";
    auto bare = std::make_shared<Page>();
    auto first = std::make_shared<Page>();
    first->manage(std::make_shared<shell::Shell>(nullptr));
    first->shell()->phase = shell::phase::FirstDevice{marked_draft(), nullptr};

    const struct {
        const char* what;
        std::string call;
        std::shared_ptr<shell::AppHandle> app;
        bool marked_answer;
    } cases[] = {
        {"register",
         R"({"cmd":"register","args":{"username":"alice","password":")" + secret + R"("}})", bare,
         false},
        {"sign_in", R"({"cmd":"sign_in","args":{"password":")" + secret + R"(","username":"a"}})",
         bare, false},
        {"recover", R"({"cmd":"recover","args":{"words":")" + secret + R"("}})", bare, false},
        {"step_up", R"({"cmd":"step_up","args":{"password":")" + secret + R"("}})", bare, false},
        {"an escaped password",
         R"({"cmd":"register","args":{"username":"alice","password":"\u0077ipe-me-7c1e\n"}})", bare,
         false},
        {"a command that does not exist",
         R"({"cmd":"no_such","args":{"password":")" + secret + R"("}})", bare, false},
        {"a call of another shape",
         R"({"cmd":["register"],"args":{"password":")" + secret + R"("}})", bare, false},
        {"a password in a list",
         R"({"cmd":"register","args":{"username":"alice","password":[")" + secret + R"("]}})", bare,
         false},
        {"recovery_words", R"({"cmd":"recovery_words","args":{}})", first, true},
    };
    for (const auto& c : cases) {
        JSCValue* value = posted(c.call);
        ASSERT_TRUE(value && jsc_value_is_object(value)) << c.what;
        bool marked = false;
        EXPECT_EQ(released_with_marker([&] {
                      const auto answer = call_through(table, value, c.app);
                      marked = std::string_view(answer).find(marker) != std::string_view::npos;
                  }),
                  0u)
            << c.what;
        EXPECT_EQ(marked, c.marked_answer) << c.what;
        g_object_unref(value);
    }
}

// The scan sees the engine's own blocks: its JSON text of a call, which the
// window no longer asks for, leaves the password in them.
TEST(BridgeReleasedMemory, TheScanSeesTheEnginesHeap) {
#ifdef KOVRA_SANITIZED
    GTEST_SKIP() << "under the sanitizers the scan sees only the operators, not the engine's free";
#endif
    JSCValue* value = posted(R"({"cmd":"sign_in","args":{"password":")" + std::string(marker) +
                             R"( and a password past any inline buffer"}})");
    ASSERT_TRUE(value);
    EXPECT_GT(released_with_marker([&] {
                  gchar* text = jsc_value_to_json(value, 0);
                  ASSERT_TRUE(text);
                  kovra_ridez_core::wipe(text, std::strlen(text));
                  g_free(text);
              }),
              0u);
    g_object_unref(value);
}

TEST(BridgeReleasedMemory, TheKeptSignInLeavesNoTokenBehind) {
    namespace rd = ridez_desktop;
    const std::string stored = R"({"token":")" + std::string(marker) +
                               R"(-and-the-rest-of-the-token","account":{"username":"alice",)"
                               R"("address":"alice@kovra.com","state":"active"}})";
    rd::setup::Env env;
    env.secrets = std::make_shared<rd::secrets::MemoryStore>();
    EXPECT_EQ(released_with_marker([&] {
                  // Read as the stored item is read, then written as a new one is.
                  auto kept = rd::json::parse_secret(stored);
                  ASSERT_TRUE(kept);
                  auto session = rd::accounts::AppSession::from_json(*kept);
                  ASSERT_TRUE(session);
                  EXPECT_TRUE(env.keep(*session));
              }),
              0u);
    auto item = env.secrets->read(rd::secrets::item::app_session);
    ASSERT_TRUE(item && *item);
    EXPECT_EQ(std::string((*item)->begin(), (*item)->end()), stored);
}

}  // namespace

// The engine keeps its strings in a heap of its own, out of the scan's sight;
// with "Malloc" set in its environment it takes its blocks from malloc and
// hands them back through free. It reads the setting before any test runs,
// so the executable starts itself again with it.
int main(int argc, char** argv) {
    if (std::getenv("Malloc") == nullptr) {
        setenv("Malloc", "1", 1);
        execv("/proc/self/exe", argv);
        return 127;
    }
    testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
