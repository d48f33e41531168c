#include "main/dispatch.hpp"

#include <jsc/jsc.h>

#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>
#include <string_view>
#include <thread>
#include <unordered_set>

#include "json/strict.hpp"

namespace kovra_ridez::main {

std::string Call::argument_error(std::string_view key, std::string_view why) const {
    std::string text = "invalid args `";
    text += key;
    text += "` for command `";
    text += name;
    text += "`: ";
    text += why;
    return text;
}

void Commands::task(std::string name, Handler handler) {
    table_.insert_or_assign(std::move(name), Entry{std::move(handler), false});
}

void Commands::immediate(std::string name, Handler handler) {
    table_.insert_or_assign(std::move(name), Entry{std::move(handler), true});
}

bool Commands::has(std::string_view name) const {
    return table_.contains(name);
}

std::vector<std::string> Commands::names() const {
    std::vector<std::string> out;
    out.reserve(table_.size());
    for (const auto& [name, entry] : table_) out.push_back(name);
    return out;
}

namespace {

// Marks the binary value that carries written text. The page's calls are
// read as JSON values, which have no binary ones, and no command answers one
// otherwise.
constexpr std::uint8_t written_mark = 0x4a;

}  // namespace

Json written(std::string_view text) {
    std::vector<std::uint8_t> bytes(text.size());
    if (!text.empty()) std::memcpy(bytes.data(), text.data(), text.size());
    return Json::binary(std::move(bytes), written_mark);
}

SecretString envelope(Answer answer) {
    if (answer && answer->is_binary() && answer->get_binary().has_subtype() &&
        answer->get_binary().subtype() == written_mark) {
        const auto& text = answer->get_binary();
        SecretString out;
        out.reserve(text.size() + 8);
        out += "{\"ok\":";
        out.append(reinterpret_cast<const char*>(text.data()), text.size());
        out += '}';
        return out;
    }
    Json e = Json::object();
    if (answer)
        e["ok"] = std::move(*answer);
    else
        e["err"] = std::move(answer.error());
    return ridez_desktop::json::dump_secret(e);
}

namespace {

// Reads the page's posted call straight from its values into wiping storage,
// as JSON.stringify would see it. Asking the engine for the call as JSON text
// left the text, a password among it, in the engine's own string buffers,
// which nothing here can wipe; a string read alone comes out through one
// buffer of ours, wiped before it goes back.
class PostedReader {
  public:
    explicit PostedReader(JSCContext* engine)
        : well_formed_(jsc_context_evaluate(engine, "(s) => s.isWellFormed()", -1)) {}
    PostedReader(const PostedReader&) = delete;
    PostedReader& operator=(const PostedReader&) = delete;
    ~PostedReader() {
        if (well_formed_ != nullptr) g_object_unref(well_formed_);
    }

    // False for a value JSON has no form for (a BigInt, a symbol), nested
    // deeper than a JSON text may be, or larger than a call may be, counted as
    // the length of its JSON text.
    bool value(JSCValue* v, Json& out, std::size_t depth) {
        if (jsc_value_is_string(v)) return string(v, out);
        if (jsc_value_is_number(v)) return number(jsc_value_to_double(v), out);
        if (jsc_value_is_boolean(v)) {
            const bool b = jsc_value_to_boolean(v);
            out = b;
            return spend(b ? 4 : 5);
        }
        if (jsc_value_is_null(v) || skipped(v)) {
            out = nullptr;
            return spend(4);
        }
        if (!jsc_value_is_object(v) || depth >= ridez_desktop::json::kMaxDepth) return false;
        return jsc_value_is_array(v) ? array(v, out, depth + 1) : object(v, out, depth + 1);
    }

  private:
    // What JSON.stringify leaves out of an object, and writes as null in a list.
    static bool skipped(JSCValue* v) {
        return jsc_value_is_undefined(v) || jsc_value_is_function(v);
    }

    // The engine's UTF-8 of a text with a lone surrogate ends before it, so
    // such a text is refused rather than read cut short.
    bool string(JSCValue* v, Json& out) {
        if (!well_formed(v)) return false;
        GBytes* bytes = jsc_value_to_string_as_bytes(v);
        if (bytes == nullptr) return false;
        gsize size = 0;
        const void* data = g_bytes_get_data(bytes, &size);
        out = Json(SecretString(static_cast<const char*>(data), size));
        // The buffer is ours alone; the engine gave it only to us.
        kovra_ridez_core::wipe(const_cast<void*>(data), size);
        g_bytes_unref(bytes);
        return spend(size + 2);
    }

    // As parse_secret reads the number JSON.stringify writes: an integer in
    // 64 bits as one, anything else as a double, and NaN and the infinities,
    // which it writes as null, as null.
    bool number(double d, Json& out) {
        char text[32];
        if (!std::isfinite(d)) {
            out = nullptr;
            return spend(4);
        }
        if (d == std::trunc(d) && d >= 0 && d < 0x1p64)
            out = static_cast<std::uint64_t>(d);
        else if (d == std::trunc(d) && d < 0 && d >= -0x1p63)
            out = static_cast<std::int64_t>(d);
        else
            out = d;
        const auto written = std::to_chars(std::begin(text), std::end(text), d);
        return spend(static_cast<std::size_t>(written.ptr - text));
    }

    bool array(JSCValue* v, Json& out, std::size_t depth) {
        JSCValue* length = jsc_value_object_get_property(v, "length");
        // A list's length is below 2^32.
        const auto n = static_cast<guint>(jsc_value_to_int32(length));
        g_object_unref(length);
        out = Json::array();
        if (!spend(2)) return false;
        // Each item costs a byte at least, so a long list stops at the limit.
        for (guint i = 0; i < n; ++i) {
            if (!spend(i == 0 ? 0 : 1)) return false;
            JSCValue* item = jsc_value_object_get_property_at_index(v, i);
            Json read;
            const bool ok = value(item, read, depth);
            g_object_unref(item);
            if (!ok) return false;
            out.push_back(std::move(read));
        }
        return true;
    }

    bool object(JSCValue* v, Json& out, std::size_t depth) {
        out = Json::object();
        auto& members = out.get_ref<Json::object_t&>();
        if (!spend(2)) return false;
        gchar** names = jsc_value_object_enumerate_properties(v);
        // The map's own find walks every key; the names stay until freed below.
        std::unordered_set<std::string_view> seen;
        bool ok = true;
        for (gchar** name = names; ok && name != nullptr && *name != nullptr; ++name) {
            // A name with a lone surrogate comes out cut short: as no name of
            // the object, or as another one, seen twice then. Either refuses
            // the call, as the text of such a name would.
            if (!jsc_value_object_has_property(v, *name)) {
                ok = false;
                break;
            }
            JSCValue* member = jsc_value_object_get_property(v, *name);
            if (!skipped(member)) {
                const std::string_view key(*name);
                Json read;
                ok = seen.insert(key).second && spend(key.size() + (members.empty() ? 3 : 4)) &&
                     value(member, read, depth);
                if (ok) members.emplace_back(SecretString(key), std::move(read));
            }
            g_object_unref(member);
        }
        g_strfreev(names);
        return ok;
    }

    bool well_formed(JSCValue* v) {
        if (well_formed_ == nullptr || !jsc_value_is_function(well_formed_)) return false;
        JSCValue* answer = jsc_value_function_call(well_formed_, JSC_TYPE_VALUE, v, G_TYPE_NONE);
        const bool yes =
            answer != nullptr && jsc_value_is_boolean(answer) && jsc_value_to_boolean(answer);
        if (answer != nullptr) g_object_unref(answer);
        return yes;
    }

    bool spend(std::size_t bytes) {
        if (bytes > left_) return false;
        left_ -= bytes;
        return true;
    }

    JSCValue* well_formed_;
    std::size_t left_ = max_call_bytes;
};

}  // namespace

std::optional<Call> read_call(JSCValue* value) {
    if (value == nullptr || !jsc_value_is_object(value) || jsc_value_is_array(value))
        return std::nullopt;
    Json message;
    if (!PostedReader(jsc_value_get_context(value)).value(value, message, 0)) return std::nullopt;
    auto cmd = message.find("cmd");
    if (cmd == message.end() || !cmd->is_string()) return std::nullopt;
    Call call;
    const auto& name = cmd->get_ref<const SecretString&>();
    call.name.assign(name.begin(), name.end());
    if (auto args = message.find("args"); args != message.end() && args->is_object())
        call.args = std::move(*args);
    if (auto id = message.find("call"); id != message.end() && id->is_string()) {
        const auto& text = id->get_ref<const SecretString&>();
        call.id.assign(text.begin(), text.end());
    }
    return call;
}

std::optional<std::string> read_collect(JSCValue* value) {
    if (value == nullptr || !jsc_value_is_object(value) || jsc_value_is_array(value) ||
        !jsc_value_object_has_property(value, "collect"))
        return std::nullopt;
    JSCValue* id = jsc_value_object_get_property(value, "collect");
    std::optional<std::string> out;
    if (jsc_value_is_string(id)) {
        gchar* text = jsc_value_to_string(id);
        if (text != nullptr && text[0] != '\0' && std::strlen(text) <= max_call_id_bytes)
            out = std::string(text);
        g_free(text);
    }
    g_object_unref(id);
    return out;
}

Answer run_handler(const Handler& handler, const Call& call) {
    try {
        return handler(call);
    } catch (const std::exception& e) {
        return std::unexpected(std::string("command `") + call.name + "` failed: " + e.what());
    } catch (...) {
        return std::unexpected(std::string("command `") + call.name + "` failed");
    }
}

bool Commands::dispatch(Call call, Responder respond) const {
    auto it = table_.find(call.name);
    if (it == table_.end()) return false;
    const Entry& entry = it->second;
    if (entry.immediate) {
        respond(run_handler(entry.handler, call));
        return true;
    }
    // A thread per call rather than a fixed pool: a command that blocks for a
    // long time can never starve the others.
    std::thread([handler = entry.handler, call = std::move(call),
                 respond = std::move(respond)]() mutable {
        respond(run_handler(handler, call));
    }).detach();
    return true;
}

}  // namespace kovra_ridez::main
