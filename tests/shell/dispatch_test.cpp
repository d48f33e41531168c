/*
 * Exercises the command table from the page's message to the answer it gets back. Posted runs a
 * script in a real JavaScriptCore context, and read_call and read_collect turn the resulting value
 * into a call or into the id of an answer to collect. The dispatch tests skip that step: they
 * build a Call by hand, register small lambdas on a Commands table or take command_table(), and
 * pass a responder that the table answers through. Immediate commands answer before dispatch
 * returns, while tasks run on other threads, so Answered blocks on a future until the answer is
 * in. The last test covers the final step, envelope, which writes an answer as the text for the
 * page.
 */
#include "main/dispatch.hpp"

#include <gtest/gtest.h>
#include <jsc/jsc.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <latch>
#include <mutex>
#include <string>
#include <thread>

#include "i18n/i18n.hpp"
#include "shell/phase.hpp"
#include "view/view.hpp"

namespace dispatch_test_unit {

namespace {

using namespace kovra_ridez::main;
namespace i18n = ridez_desktop::i18n;

// Waits for one answer from a responder that may run on another thread.
struct Answered {
    // Declared before the future because members are initialised in declaration order and the
    // future is taken from this promise. A promise can be fulfilled once, so a second answer
    // through the same responder throws std::future_error.
    std::promise<Answer> promise;
    std::future<Answer> future = promise.get_future();
    Responder responder() {
        // The lambda holds a bare pointer to this object, so an Answered must stay at its address
        // and outlive the call it waits for.
        return [this](Answer a) { promise.set_value(std::move(a)); };
    }
    // Blocks until the responder has run. std::future::get gives up its value, so call this once
    // per object.
    Answer get() { return future.get(); }
};

Call call(std::string name, Json args = Json::object()) {
    Call c;
    c.name = std::move(name);
    c.args = std::move(args);
    return c;
}

// The page's script engine; the window's calls come from the web view's.
JSCContext* page_engine() {
    // Created on first use and kept for the whole process, so values from different tests share
    // one global object. The scripts are single expressions and leave no names behind in it.
    static JSCContext* const context = jsc_context_new();
    return context;
}

// A value the page's script makes, as it would post it.
struct Posted {
    JSCValue* value;
    explicit Posted(std::string_view script)
        : value(jsc_context_evaluate(page_engine(), script.data(),
                                     static_cast<gssize>(script.size()))) {}
    // Each object owns one reference, which the destructor drops; a copy would drop the same
    // reference twice.
    Posted(const Posted&) = delete;
    Posted& operator=(const Posted&) = delete;
    ~Posted() { g_object_unref(value); }
};

// A call larger than the cap, counted as its JSON text, is refused.
TEST(Dispatch, CallsPastTheCapAreRefused) {
    // The JSON text around the padding, written without spaces as the engine writes it. It is 31
    // bytes before and 3 bytes after, so a padding of size - 34 letters makes the whole text
    // exactly size bytes long.
    const std::string head = R"({"cmd":"folder","args":{"pad":")", tail = R"("}})";
    for (const std::size_t size : {max_call_bytes, max_call_bytes + 1}) {
        const Posted call("({cmd: 'folder', args: {pad: 'a'.repeat(" +
                          std::to_string(size - head.size() - tail.size()) + ")}})");
        auto read = read_call(call.value);
        // The cap itself is still allowed: max_call_bytes is read and one byte more is refused.
        EXPECT_EQ(read.has_value(), size == max_call_bytes) << size;
        if (read) {
            EXPECT_EQ(read->name, "folder");
        }
    }
    // A list of a billion holes stops at the cap rather than read them all.
    EXPECT_FALSE(read_call(Posted("({cmd: 'folder', args: {ids: new Array(1 << 30)}})").value));
}

// Read from the posted value, a call holds what the engine's JSON text of it
// gives once read: the way the window read calls before it stopped asking for
// that text.
TEST(Dispatch, PostedCallsHoldWhatTheirJsonTextHolds) {
    // Each script is a case where the engine's JSON text differs from the value or cannot be made.
    // NaN and -Infinity become null, and -0 becomes 0. Undefined members and functions vanish from
    // objects but turn into null inside lists. The key 1 moves ahead of b and a. A big integer or
    // an object holding itself gives no text at all. For depth, 254 wraps around {} make 255
    // levels and the outer object makes 256; the last script has 257.
    const char* const scripts[] = {
        R"(({cmd: "rename", args: {id: "a", newName: "b.txt"}}))",
        R"(({cmd: "x", args: {a: 5, b: -3, c: 1.5, d: NaN, e: -Infinity, f: -0, g: 2 ** 64,
                              h: 1e21, i: 0.1, j: 2 ** 53 + 2, k: -(2 ** 53)}}))",
        R"(({cmd: "x", args: {s: "a\u0000b\"\\\n\t", u: "\u011f\u00fc\ud83d\ude00", e: ""}}))",
        R"(({cmd: "x", args: {s: "a\ud800b"}}))",
        R"(({cmd: "x", args: {["a\ud800"]: 1}}))",
        R"(({cmd: "x", args: {["a\ud800"]: 1, a: 2}}))",
        R"(({cmd: "x", args: {u: undefined, f() {}, l: [undefined, () => 1, null, true, false]}}))",
        R"(({cmd: "x", args: {b: 1, a: {c: [[], {}, [{d: "e"}]]}, 1: 3}}))",
        R"(({args: {x: 1}, cmd: "x", other: "y"}))",
        R"(({cmd: "x", args: [1]}))",
        R"(({cmd: "x"}))",
        R"(({cmd: "x", args: null}))",
        R"(([{cmd: "x"}]))",
        R"(({cmd: 5, args: {}}))",
        R"(({args: {}}))",
        R"(({cmd: "x", args: {b: 10n}}))",
        R"((() => { const a = {cmd: "x", args: {}}; a.args.self = a; return a; })())",
        // 256 levels of objects, as deep as a JSON text may be, then one more.
        R"((() => { let a = {}; for (let i = 0; i < 254; i++) a = {a}; return {cmd: "x", args: a}; })())",
        R"((() => { let a = {}; for (let i = 0; i < 255; i++) a = {a}; return {cmd: "x", args: a}; })())",
    };
    for (const char* script : scripts) {
        const Posted call(script);
        ASSERT_TRUE(call.value) << script;
        std::optional<Call> expected;
        // No text means the engine could not serialise the value; expected then stays empty and
        // read_call has to refuse the value too.
        if (gchar* text = jsc_value_to_json(call.value, 0)) {
            auto message = ridez_desktop::json::parse_secret(text);
            // The text belongs to the caller, and it is freed only once it has been parsed.
            g_free(text);
            // The oracle for what counts as a call: an object whose cmd is a string. The list
            // around a call, the number 5 as cmd and the object with only args fall out here.
            if (message && message->is_object() && message->contains("cmd") &&
                message->at("cmd").is_string()) {
                expected.emplace();
                const auto& name = message->at("cmd").get_ref<const SecretString&>();
                expected->name.assign(name.begin(), name.end());
                // Args that are missing, null or a list do not spoil the call; they leave the args
                // a fresh Call starts with.
                if (message->contains("args") && message->at("args").is_object())
                    expected->args = message->at("args");
            }
        }
        const auto read = read_call(call.value);
        // Stops the test on a mismatch, because the lines below dereference both optionals.
        ASSERT_EQ(read.has_value(), expected.has_value()) << script;
        if (!read) continue;
        EXPECT_EQ(read->name, expected->name) << script;
        // The written form tells an integer from a double, and keeps the order.
        EXPECT_EQ(std::string(ridez_desktop::json::dump_secret(read->args)),
                  std::string(ridez_desktop::json::dump_secret(expected->args)))
            << script;
    }
}

// The page's id of a call, and the id it collects a later answer by.
TEST(Dispatch, CallIdsAndCollectionsAreRead) {
    struct Row {
        const char* script;
        std::optional<std::string> call_id;  // none: not a call
        std::optional<std::string> collected;
    };
    // As long as an id may be; one more letter is refused at the end of the test.
    const std::string longest(max_call_id_bytes, 'a');
    // A call id that is absent or not a string reads as an empty id and the call still stands. A
    // bad collect id is not forgiven in that way: empty, a number or null all read as none. No row
    // is both a call and a collection.
    const Row rows[] = {
        {R"(({cmd: "x", args: {}, call: "k3f.12"}))", "k3f.12", std::nullopt},
        {R"(({cmd: "x", args: {}}))", "", std::nullopt},
        {R"(({cmd: "x", call: 12}))", "", std::nullopt},
        {R"(({collect: "k3f.12"}))", std::nullopt, "k3f.12"},
        {R"(({collect: ""}))", std::nullopt, std::nullopt},
        {R"(({collect: 12}))", std::nullopt, std::nullopt},
        {R"(({collect: null}))", std::nullopt, std::nullopt},
        {R"((["collect"]))", std::nullopt, std::nullopt},
        {R"(("collect"))", std::nullopt, std::nullopt},
    };
    for (const auto& row : rows) {
        const Posted posted(row.script);
        const auto call = read_call(posted.value);
        // Checks presence first, so a row that is no call must make read_call return nothing
        // rather than a call with an empty id.
        EXPECT_EQ(call.has_value(), row.call_id.has_value()) << row.script;
        if (call && row.call_id) {
            EXPECT_EQ(call->id, *row.call_id) << row.script;
        }
        EXPECT_EQ(read_collect(posted.value), row.collected) << row.script;
    }
    EXPECT_EQ(read_collect(Posted("({collect: '" + longest + "'})").value), longest);
    EXPECT_EQ(read_collect(Posted("({collect: '" + longest + "b'})").value), std::nullopt);
}

TEST(Dispatch, NamesMatchExactly) {
    const Commands table = command_table();
    // Near misses of real names: other case, a trailing space, one letter short, and nothing at
    // all.
    for (const char* name : {"Stage", "stage ", "ui_languag", "ui_language ", "UI_LANGUAGE", ""}) {
        bool answered = false;
        // For an unknown name dispatch returns false and leaves the responder alone, so reporting
        // it is up to the caller.
        EXPECT_FALSE(table.dispatch(call(name), [&](Answer) { answered = true; })) << name;
        EXPECT_FALSE(answered) << name;
    }
}

TEST(Dispatch, UiLanguageAndStartView) {
    const Commands table = command_table();
    struct Row {
        i18n::Lang lang;
        const char* page;
    };
    // The language is set through a free function and outlives the loop; English comes last, so
    // that is what stays set afterwards.
    for (auto [lang, page] : {Row{i18n::Lang::Turkish, "tr"}, Row{i18n::Lang::English, "en"}}) {
        i18n::set(lang);
        Answered a;
        ASSERT_TRUE(table.dispatch(call("ui_language"), a.responder()));
        // Immediate: answered before dispatch returns.
        ASSERT_EQ(a.future.wait_for(std::chrono::seconds(0)), std::future_status::ready);
        EXPECT_EQ(a.get(), Answer(Json(page)));
    }
    Answered v;
    ASSERT_TRUE(table.dispatch(call("start_view"), v.responder()));
    EXPECT_EQ(v.get(), Answer(Json(nullptr)));
}

TEST(Dispatch, WaitingTasksNeverHoldUpOtherCommands) {
    // More waiting commands than any fixed pool would have threads: each
    // blocks until the last one has started, which only works when every
    // call has a thread of its own.
    constexpr int calls = 64;
    // Lives outside the table because the command's lambda refers to it from all of the threads.
    std::latch all_started(calls);
    Commands table;
    table.task("wait_for_all", [&](const Call& c) -> Answer {
        // Each thread first counts itself and then waits for the rest. With one thread too few the
        // count never reaches zero, so the test would hang rather than report a failed check.
        all_started.count_down();
        all_started.wait();
        return Json(c.args.at("i"));
    });
    // Sized once and never grown: the responders point into its elements, and a reallocation would
    // leave them dangling.
    std::vector<Answered> answers(calls);
    for (int i = 0; i < calls; ++i)
        ASSERT_TRUE(table.dispatch(call("wait_for_all", Json{{"i", i}}), answers[i].responder()));
    for (int i = 0; i < calls; ++i) EXPECT_EQ(answers[i].get(), Answer(Json(i)));
}

TEST(Dispatch, ArgumentErrorsAnswerBeforeTheCommandRuns) {
    // Atomic because the command sets it on another thread while the test reads it here.
    std::atomic<bool> ran{false};
    Commands table;
    table.task("rename", [&](const Call& c) -> Answer {
        auto name = c.arg<std::string>("newName");
        if (!name) return std::unexpected(name.error());
        ran = true;
        return Json(*name);
    });
    // The argument is missing, has the wrong type, or is spelled new_name. In all three cases the
    // error has to name newName, the key the command asked for.
    for (Json args : {Json::object(), Json{{"newName", 5}}, Json{{"new_name", "x"}}}) {
        Answered a;
        ASSERT_TRUE(table.dispatch(call("rename", args), a.responder()));
        const Answer got = a.get();
        ASSERT_FALSE(got.has_value()) << args.dump();
        EXPECT_NE(got.error().find("newName"), std::string::npos);
    }
    // Read after the three answers have come in, and before the good call below sets the flag.
    EXPECT_FALSE(ran);
    Answered ok;
    ASSERT_TRUE(table.dispatch(call("rename", Json{{"newName", "b.txt"}}), ok.responder()));
    EXPECT_EQ(ok.get(), Answer(Json("b.txt")));
}

TEST(Dispatch, AFailingCommandAnswersWithItsTextOnce) {
    Commands table;
    table.task("fails", [](const Call&) -> Answer {
        return std::unexpected(std::string("Bir hata oldu."));
    });
    // An exception must not escape the task's thread; the table has to turn it into an error
    // answer, which the responder checks for.
    table.task("throws", [](const Call&) -> Answer { throw std::runtime_error("boom"); });
    std::mutex m;
    int count = 0;
    std::promise<void> second;
    // Both tasks may call this at the same time from their own threads, so the count is changed
    // under the lock.
    auto responder = [&](Answer a) {
        EXPECT_FALSE(a.has_value());
        std::lock_guard g(m);
        // Fulfils the promise at exactly two, so a third answer would raise the count to 3 without
        // setting the promise again.
        if (++count == 2) second.set_value();
    };
    ASSERT_TRUE(table.dispatch(call("fails"), responder));
    ASSERT_TRUE(table.dispatch(call("throws"), responder));
    second.get_future().wait();
    // Gives a surplus answer a chance to arrive before the count is read.
    std::this_thread::yield();
    std::lock_guard g(m);
    EXPECT_EQ(count, 2);
}

// The page reads records in the order their Parts write them: what a command
// answers reaches the bridge with its keys in that order, never sorted.
TEST(Dispatch, AnswersKeepTheKeyOrderOfTheirRecords) {
    namespace view = ridez_desktop::view;
    // The records and the table live in this scope because the commands capture them by reference
    // and read them when called.
    view::FolderView folder;
    folder.id = "root";
    // A crumb without a name has to appear as "name":null in the text; the key is not left out.
    folder.path = {view::Crumb{"root", std::nullopt}};
    view::Entry e;
    e.id = "AAAA";
    e.name = "b.txt";
    folder.entries = {e};
    kovra_ridez::shell::StageView stage;
    stage.stage = "signed-out";
    Commands table;
    table.task("folder", [&](const Call&) -> Answer { return folder.to_json(); });
    table.immediate("stage", [&](const Call&) -> Answer { return stage.to_json(); });
    struct Row {
        const char* name;
        std::string text;
    };
    const Row rows[] = {
        {"stage", R"({"ok":{"stage":"signed-out","username":null,"address":null,"message":null}})"},
        {"folder",
         R"({"ok":{"id":"root","path":[{"id":"root","name":null}],"entries":[{"id":"AAAA","name":"b.txt","folder":false,"size":0,"modifiedMs":0,"mediaType":"","device":null,"deviceKind":null,"thisDevice":false,"removedDevice":false,"items":null,"person":null,"personChecked":false,"pending":false,"localOnly":false}]}})"},
    };
    for (const auto& row : rows) {
        Answered a;
        ASSERT_TRUE(table.dispatch(call(row.name), a.responder()));
        // Compared as text, since the order of the keys is what is being tested. The temporary
        // envelope lives until the comparison has ended, so the view into it holds.
        EXPECT_EQ(std::string_view(envelope(a.get())), row.text) << row.name;
    }
    EXPECT_EQ(std::string_view(envelope(std::unexpected(std::string("Bir hata oldu.")))),
              R"({"err":"Bir hata oldu."})");
}

}  // namespace

}  // namespace dispatch_test_unit
