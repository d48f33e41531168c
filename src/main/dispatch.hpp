// The command table and the dispatcher: the page calls a command by name with
// one JSON object of named arguments and gets one answer, its result as JSON
// or an already translated error text. Task commands run each on a thread of
// its own, so a command that waits (a hold-off, a poll) never holds up another;
// immediate commands answer on the calling thread.
#pragma once

#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <optional>

#include <nlohmann/json.hpp>

#include "json/wiping.hpp"
#include "shell/app.hpp"

// The page's call as the web view hands it over; the header stays free of
// JavaScriptCore's.
typedef struct _JSCValue JSCValue;

namespace kovra_ridez::main {

// Ordered: answers keep the key order in which each record is written. Calls
// and answers may carry secrets (a password, the recovery words), so both
// live in wiping storage from the page's text to the page's answer.
using Json = ridez_desktop::json::SecretJson;
using ridez_desktop::json::SecretString;
// The error is a text for the page, already in the UI language.
using Answer = std::expected<Json, std::string>;

struct Call {
    std::string name;
    Json args = Json::object();
    std::shared_ptr<shell::AppHandle> app;
    // The page's mark of this call, with which it collects an answer that
    // comes after its message was answered; empty when it gave none.
    std::string id;

    // One named argument; the shell's argument error when it is missing or of
    // another type. For arguments that hold no secret: the value is read
    // through an ordinary copy.
    template <class T>
    std::expected<T, std::string> arg(std::string_view key) const {
        auto it = args.is_object() ? args.find(key) : args.end();
        if (it == args.end()) return std::unexpected(argument_error(key, "missing"));
        try {
            return nlohmann::ordered_json(*it).template get<T>();
        } catch (const std::exception& e) {
            return std::unexpected(argument_error(key, e.what()));
        }
    }
    // The same for an argument the page may leave out or send as null: none
    // then.
    template <class T>
    std::expected<std::optional<T>, std::string> optional_arg(std::string_view key) const {
        auto it = args.is_object() ? args.find(key) : args.end();
        if (it == args.end() || it->is_null()) return std::optional<T>();
        auto got = arg<T>(key);
        if (!got) return std::unexpected(std::move(got.error()));
        return std::optional<T>(std::move(*got));
    }
    std::string argument_error(std::string_view key, std::string_view why) const;
};

// An answer already written as JSON text: the envelope takes the text in as
// it stands. For listings of many thousand rows, which would otherwise be
// built as a tree only to be written out again.
Json written(std::string_view text);

// A shell command's answer in the dispatcher's form.
inline Answer answer_of(std::expected<nlohmann::ordered_json, std::string> answer) {
    if (!answer) return std::unexpected(std::move(answer.error()));
    return Json(std::move(*answer));
}

// Answers one call once; the window's responder posts the answer to the page.
using Responder = std::move_only_function<void(Answer)>;
using Handler = std::function<Answer(const Call&)>;

class Commands {
  public:
    // Registering a name twice keeps the later handler.
    void task(std::string name, Handler handler);
    void immediate(std::string name, Handler handler);

    bool has(std::string_view name) const;
    // Every name in the table, in order.
    std::vector<std::string> names() const;

    // False for a name not in the table (exact and case-sensitive): the call
    // and its responder are dropped unanswered and the caller rejects the
    // call as not found. Otherwise the call is answered exactly once: an
    // immediate command before this returns, a task command from its own
    // thread, which this does not wait for.
    bool dispatch(Call call, Responder respond) const;

  private:
    struct Entry {
        Handler handler;
        bool immediate = false;
    };
    std::map<std::string, Entry, std::less<>> table_;
};

// The answer as the page's bridge takes it: {"ok": result} or {"err": text},
// keys in the order written; text that is not UTF-8 carries U+FFFD. Takes
// the answer: a listing of many thousand items is not copied on its way.
SecretString envelope(Answer answer);

// The largest call the page may send, counted as the length of its JSON
// text. Arguments are small: the largest are the ids of a selection, some 25
// bytes each, so this holds over half a million of them (a drop sends a
// token, not its files).
inline constexpr std::size_t max_call_bytes = 16u << 20;

// The page's call {"cmd": name, "args": {...}, "call": id} read from the
// value it posted, as the window receives it; nothing for a value of another
// shape or larger than `max_call_bytes`. An id that is not a text is left
// empty. Its arguments may be a password: every text read out of the value is
// wiped before it goes back to the heap.
std::optional<Call> read_call(JSCValue* value);

// The longest id of a call the window takes.
inline constexpr std::size_t max_call_id_bytes = 64;

// The id of the page's {"collect": id}, with which it asks for the answer of
// its call once the window has told it the answer is ready; nothing for a
// value of another shape or an id that is empty or longer than
// `max_call_id_bytes`.
std::optional<std::string> read_collect(JSCValue* value);

// Runs a handler and turns an escaped exception into an error answer.
Answer run_handler(const Handler& handler, const Call& call);

// Every command of the program.
Commands command_table();

}  // namespace kovra_ridez::main
