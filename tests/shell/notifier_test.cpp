// The desktop notifier against python3-dbusmock's notification daemon on a
// private session bus (tests/notify-session.sh): what the daemon is handed,
// clicks coming back with our ids, and daemons that are missing or never
// answer. Without that bus the tests skip.
#include "main/notifier_libnotify.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <future>
#include <iterator>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace notifier_test_unit {

namespace {

using Desktop = kovra_ridez::main::DesktopNotifier;

constexpr const char* bus_name = "org.freedesktop.Notifications";
constexpr const char* object_path = "/org/freedesktop/Notifications";
constexpr const char* mock_iface = "org.freedesktop.DBus.Mock";
constexpr auto patience = std::chrono::seconds(30);

bool in_session() {
    return std::getenv("KOVRA_NOTIFY_SESSION") != nullptr;
}

const char* python() {
#ifdef KOVRA_PYTHON3
    return KOVRA_PYTHON3;
#else
    return "python3";
#endif
}

// A connection of the test's own, apart from the one libnotify uses.
class Bus {
  public:
    Bus() {
        gchar* address = g_dbus_address_get_for_bus_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
        if (address == nullptr) return;
        c_ = g_dbus_connection_new_for_address_sync(
            address,
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, nullptr);
        g_free(address);
    }
    ~Bus() {
        if (c_ != nullptr) g_object_unref(c_);
    }
    bool ok() const { return c_ != nullptr; }

    // The reply of one call (null on failure); the caller unrefs it.
    GVariant* call(const char* dest, const char* path, const char* iface, const char* method,
                   GVariant* args, const char* reply_type) {
        return g_dbus_connection_call_sync(
            c_, dest, path, iface, method, args, reply_type ? G_VARIANT_TYPE(reply_type) : nullptr,
            G_DBUS_CALL_FLAGS_NO_AUTO_START, 10000, nullptr, nullptr);
    }

    bool has_owner(const char* name) {
        GVariant* r = call("org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                           "NameHasOwner", g_variant_new("(s)", name), "(b)");
        if (r == nullptr) return false;
        gboolean owned = FALSE;
        g_variant_get(r, "(b)", &owned);
        g_variant_unref(r);
        return owned;
    }

  private:
    GDBusConnection* c_ = nullptr;
};

template <class F>
bool eventually(F done) {
    const auto end = std::chrono::steady_clock::now() + patience;
    while (std::chrono::steady_clock::now() < end) {
        if (done()) return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return done();
}

// One Notify as the daemon got it.
struct Shown {
    std::string app, summary, body;
    std::vector<std::string> actions;
};

// A mock daemon owning the notification name, run as its own process.
class Daemon {
  public:
    // The notification-daemon template with these capabilities.
    static std::unique_ptr<Daemon> with_caps(Bus& bus, const std::string& caps) {
        const std::string params = "{\"capabilities\": \"" + caps + "\"}";
        return start(
            bus, {python(), "-m", "dbusmock", "--template", "notification_daemon", "-p", params});
    }
    // Owns the name and holds the first call libnotify makes unanswered. Its
    // calls are logged to `log`.
    static std::unique_ptr<Daemon> stalled(Bus& bus, const std::filesystem::path& log) {
        auto d = start(
            bus, {python(), "-m", "dbusmock", "-l", log.string(), bus_name, object_path, bus_name});
        if (!d) return d;
        GVariant* r = bus.call(
            bus_name, object_path, mock_iface, "AddMethod",
            g_variant_new("(sssss)", "", "GetServerInformation", "", "ssss", "time.sleep(3600)"),
            nullptr);
        if (r == nullptr) return nullptr;
        g_variant_unref(r);
        return d;
    }

    ~Daemon() {
        ::kill(pid_, SIGKILL);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // The next daemon must not find this one's name still held.
        eventually([&] { return !bus_.has_owner(bus_name); });
    }

    std::vector<Shown> notified() {
        std::vector<Shown> out;
        GVariant* r = bus_.call(bus_name, object_path, mock_iface, "GetMethodCalls",
                                g_variant_new("(s)", "Notify"), "(a(tav))");
        if (r == nullptr) return out;
        GVariant* calls = g_variant_get_child_value(r, 0);
        for (gsize i = 0; i < g_variant_n_children(calls); ++i) {
            GVariant* call = g_variant_get_child_value(calls, i);
            GVariant* args = g_variant_get_child_value(call, 1);
            auto text = [&](gsize k) {
                GVariant* boxed = g_variant_get_child_value(args, k);
                GVariant* v = g_variant_get_variant(boxed);
                std::string s = g_variant_get_string(v, nullptr);
                g_variant_unref(v);
                g_variant_unref(boxed);
                return s;
            };
            Shown s{text(0), text(3), text(4), {}};
            GVariant* boxed = g_variant_get_child_value(args, 5);
            GVariant* actions = g_variant_get_variant(boxed);
            for (gsize a = 0; a < g_variant_n_children(actions); ++a) {
                GVariant* e = g_variant_get_child_value(actions, a);
                s.actions.emplace_back(g_variant_get_string(e, nullptr));
                g_variant_unref(e);
            }
            g_variant_unref(actions);
            g_variant_unref(boxed);
            out.push_back(std::move(s));
            g_variant_unref(args);
            g_variant_unref(call);
        }
        g_variant_unref(calls);
        g_variant_unref(r);
        return out;
    }

    bool got(const std::string& body) {
        return eventually([&] {
            for (const auto& s : notified())
                if (s.body == body) return true;
            return false;
        });
    }

    std::vector<Shown> wait_for(std::size_t count) {
        std::vector<Shown> seen;
        eventually([&] {
            seen = notified();
            return seen.size() >= count;
        });
        return seen;
    }

    // The daemon's signal as it sends it when a notification is clicked or
    // closed.
    void clicked(std::uint32_t id, const char* action) {
        emit("ActionInvoked", "us", {g_variant_new_uint32(id), g_variant_new_string(action)});
    }
    void closed(std::uint32_t id) {
        emit("NotificationClosed", "uu", {g_variant_new_uint32(id), g_variant_new_uint32(2)});
    }

  private:
    Daemon(Bus& bus, pid_t pid) : bus_(bus), pid_(pid) {}

    static std::unique_ptr<Daemon> start(Bus& bus, std::vector<std::string> argv) {
        std::vector<char*> args;
        for (auto& a : argv) args.push_back(a.data());
        args.push_back(nullptr);
        pid_t pid = 0;
        if (::posix_spawn(&pid, args[0], nullptr, nullptr, args.data(), environ) != 0)
            return nullptr;
        std::unique_ptr<Daemon> d(new Daemon(bus, pid));
        if (!eventually([&] { return bus.has_owner(bus_name); })) return nullptr;
        return d;
    }

    void emit(const char* name, const char* signature, std::vector<GVariant*> values) {
        GVariantBuilder b;
        g_variant_builder_init(&b, G_VARIANT_TYPE("av"));
        for (GVariant* v : values) g_variant_builder_add(&b, "v", v);
        GVariant* r = bus_.call(bus_name, object_path, mock_iface, "EmitSignal",
                                g_variant_new("(sssav)", bus_name, name, signature, &b), nullptr);
        ASSERT_NE(r, nullptr) << "the mock did not emit " << name;
        g_variant_unref(r);
    }

    Bus& bus_;
    pid_t pid_;
};

// The ids that clicks brought, in order.
class Clicks {
  public:
    kovra_ridez::shell::Notifier::Click handler() {
        return [this](std::int32_t id) {
            std::lock_guard g(m_);
            ids_.push_back(id);
            cv_.notify_all();
        };
    }
    std::optional<std::int32_t> next() {
        std::unique_lock g(m_);
        if (!cv_.wait_for(g, patience, [&] { return !ids_.empty(); })) return std::nullopt;
        const auto id = ids_.front();
        ids_.pop_front();
        return id;
    }

  private:
    std::mutex m_;
    std::condition_variable cv_;
    std::deque<std::int32_t> ids_;
};

class DesktopNotifier : public ::testing::Test {
  protected:
    void SetUp() override {
        if (!in_session())
            GTEST_SKIP() << "needs the private session bus of tests/notify-session.sh";
        ASSERT_TRUE(bus.ok());
    }
    Bus bus;
};

}  // namespace

// The daemon reads the body as markup only where it says so; the title is
// never markup.
TEST_F(DesktopNotifier, BodyIsEscapedOnlyForADaemonThatReadsMarkup) {
    struct Row {
        const char* name;
        const char* caps;
        const char* body;
    };
    const Row rows[] = {
        {"markup listed: escaped", "body body-markup actions", "&lt;b&gt;x&lt;/b&gt; &amp; y"},
        {"markup not listed: as it is", "body actions", "<b>x</b> & y"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        auto daemon = Daemon::with_caps(bus, row.caps);
        ASSERT_TRUE(daemon);
        {
            Desktop notifier("kovra Ridez");
            notifier.show("kovra Ridez", "<b>x</b> & y", 5);
            const auto seen = daemon->wait_for(1);
            ASSERT_EQ(seen.size(), 1u);
            EXPECT_EQ(seen[0].app, "kovra Ridez");
            EXPECT_EQ(seen[0].summary, "kovra Ridez");
            EXPECT_EQ(seen[0].body, row.body);
            ASSERT_FALSE(seen[0].actions.empty());
            EXPECT_EQ(seen[0].actions[0], "default");
        }
    }
}

// Each notification carries its own id back on a click; one closed no longer
// answers, and other actions are not clicks.
TEST_F(DesktopNotifier, AClickBringsBackTheIdOfItsNotification) {
    auto daemon = Daemon::with_caps(bus, "body actions");
    ASSERT_TRUE(daemon);
    Desktop notifier("kovra Ridez");
    Clicks clicks;
    notifier.on_click(clicks.handler());
    notifier.show("kovra Ridez", "first", 41);
    notifier.show("kovra Ridez", "second", 2147483647);
    ASSERT_EQ(daemon->wait_for(2).size(), 2u);  // the daemon's ids 1 and 2

    daemon->clicked(2, "default");
    EXPECT_EQ(clicks.next(), 2147483647);
    daemon->clicked(1, "default");
    EXPECT_EQ(clicks.next(), 41);

    daemon->closed(2);
    daemon->clicked(2, "default");
    daemon->clicked(1, "other");
    daemon->clicked(1, "default");
    EXPECT_EQ(clicks.next(), 41);
}

// A daemon that holds its calls holds the notifier's thread only: shows
// return while that thread waits, and once a daemon answers again later
// notifications arrive.
TEST_F(DesktopNotifier, ADaemonThatNeverAnswersBlocksNoShow) {
    const auto log = std::filesystem::path(::testing::TempDir()) /
                     ("stalled-daemon-" + std::to_string(::getpid()) + ".log");
    std::filesystem::remove(log);
    auto stalled = Daemon::stalled(bus, log);
    ASSERT_TRUE(stalled);
    Desktop notifier("kovra Ridez");
    notifier.show("kovra Ridez", "held", 1);
    ASSERT_TRUE(eventually([&] {
        std::ifstream in(log);
        const std::string text((std::istreambuf_iterator<char>(in)), {});
        return text.find("GetServerInformation") != std::string::npos;
    })) << "the notifier never asked the daemon";

    // The notifier's thread now waits inside the call. A show that waited with
    // it would wait out D-Bus's own 25 s timeout; the deadline is only there to
    // end a broken test well before.
    auto more = std::async(std::launch::async, [&] {
        for (int i = 2; i < 5; ++i) notifier.show("kovra Ridez", "held", i);
    });
    EXPECT_EQ(more.wait_for(std::chrono::seconds(15)), std::future_status::ready);
    more.wait();
    stalled.reset();
    std::filesystem::remove(log);

    auto daemon = Daemon::with_caps(bus, "body actions");
    ASSERT_TRUE(daemon);
    notifier.show("kovra Ridez", "after", 9);
    EXPECT_TRUE(daemon->got("after"));
}

// No daemon on the bus: the show fails on the notifier's thread and is
// dropped; a daemon that comes later gets the next one.
TEST_F(DesktopNotifier, WithoutADaemonAShowIsDropped) {
    ASSERT_FALSE(bus.has_owner(bus_name));
    Desktop notifier("kovra Ridez");
    notifier.show("kovra Ridez", "nobody", 1);

    auto daemon = Daemon::with_caps(bus, "body actions");
    ASSERT_TRUE(daemon);
    notifier.show("kovra Ridez", "somebody", 2);
    EXPECT_TRUE(daemon->got("somebody"));
}

}  // namespace notifier_test_unit
