#include "main/dispatch.hpp"

#include <thread>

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
// read from JSON text, which has no binary values, and no command answers
// one otherwise.
constexpr std::uint8_t written_mark = 0x4a;

}  // namespace

Json written(std::string_view text) {
    return Json::binary(std::vector<std::uint8_t>(text.begin(), text.end()), written_mark);
}

SecretString envelope(Answer answer) {
    if (answer && answer->is_binary() && answer->get_binary().has_subtype() &&
        answer->get_binary().subtype() == written_mark) {
        const auto& text = answer->get_binary();
        SecretString out;
        out.reserve(text.size() + 8);
        out += "{\"ok\":";
        out.append(text.begin(), text.end());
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

std::optional<Call> read_call(std::span<char> text) {
    if (text.size() > max_call_bytes) {
        kovra_ridez_core::wipe(text.data(), text.size());
        return std::nullopt;
    }
    auto message = ridez_desktop::json::parse_secret(std::string_view(text.data(), text.size()));
    kovra_ridez_core::wipe(text.data(), text.size());
    if (!message || !message->is_object()) return std::nullopt;
    auto cmd = message->find("cmd");
    if (cmd == message->end() || !cmd->is_string()) return std::nullopt;
    Call call;
    const auto& name = cmd->get_ref<const SecretString&>();
    call.name.assign(name.begin(), name.end());
    if (auto args = message->find("args"); args != message->end() && args->is_object())
        call.args = std::move(*args);
    return call;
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
