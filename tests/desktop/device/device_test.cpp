/*
 * Checks how a device keeps its identity in a secret store and how its display name is cleaned,
 * shortened and encoded. An identity is created on first use and then read back from one stored
 * item; a damaged item counts as absent and is replaced, while a failing store or random source
 * gives an error text. A name passes from raw host text through from_raw, then through encoded and
 * decode, which hold it to a fixed byte size and a strict shape.
 */
#include "device/device.hpp"

#include <gtest/gtest.h>

#include <functional>

#include "core/random_sources.hpp"
#include "i18n/i18n.hpp"

namespace device_test_unit {

namespace device = ridez_desktop::device;
namespace secrets = ridez_desktop::secrets;
using device::DeviceIdentity;
using device::DeviceName;
using kovra_ridez_core::Bytes;

namespace {

Bytes text(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// The stored item is 80 bytes long and starts with the id. The second load must give the same
// keys, which are compared by their public halves.
TEST(DeviceIdentity, CreatedOnceThenLoaded) {
    secrets::MemoryStore store;
    auto first = DeviceIdentity::load_or_create(store);
    ASSERT_TRUE(first.has_value()) << first.error();
    auto item = store.read("device");
    // The read can fail, or succeed and find nothing, so both layers are checked before the item
    // is used.
    ASSERT_TRUE(item && *item);
    EXPECT_EQ((*item)->size(), 80u);
    EXPECT_TRUE(std::equal(first->id.begin(), first->id.end(), (*item)->begin()));

    auto second = DeviceIdentity::load_or_create(store);
    ASSERT_TRUE(second.has_value());
    EXPECT_EQ(second->id, first->id);
    EXPECT_EQ(second->signing.public_key(), first->signing.public_key());
    EXPECT_EQ(second->receiving.public_key(), first->receiving.public_key());

    ASSERT_TRUE(DeviceIdentity::forget(store));
    // The arrow passes through the outer result to the optional inside: after forget, load still
    // succeeds but holds no identity.
    EXPECT_FALSE(DeviceIdentity::load(store)->has_value());
}

TEST(DeviceIdentity, ADamagedItemIsReplacedByANewIdentity) {
    struct Case {
        const char* name;
        std::function<void(secrets::MemoryStore&)> plant;
    };
    // The length must be exactly 80, so one byte less and one more are both tried. The last row
    // plants raw text beneath the store's own encoding, so it cannot be decoded at all.
    const Case cases[] = {
        {"79 bytes", [](auto& s) { ASSERT_TRUE(s.write("device", Bytes(79, 1))); }},
        {"81 bytes", [](auto& s) { ASSERT_TRUE(s.write("device", Bytes(81, 1))); }},
        {"not base64url", [](auto& s) { s.set_stored_text("device", "not base64url!"); }},
    };
    for (const auto& c : cases) {
        secrets::MemoryStore store;
        c.plant(store);
        auto loaded = DeviceIdentity::load(store);
        ASSERT_TRUE(loaded.has_value()) << c.name << ": " << loaded.error();
        // Damage is not an error here: load succeeds and reports no identity, which lets
        // load_or_create make a new one.
        EXPECT_FALSE(loaded->has_value()) << c.name;

        auto made = DeviceIdentity::load_or_create(store);
        ASSERT_TRUE(made.has_value()) << c.name << ": " << made.error();
        // Loading once more proves that the new identity replaced the damaged item and was not
        // just handed back.
        auto again = DeviceIdentity::load(store);
        ASSERT_TRUE(again.has_value() && again->has_value()) << c.name;
        EXPECT_EQ((*again)->id, made->id) << c.name;
        EXPECT_EQ((*again)->signing.public_key(), made->signing.public_key()) << c.name;
    }
}

// The expected texts are English, so the language is set for this test and put back at the end.
TEST(DeviceIdentity, FailuresAreTexts) {
    ridez_desktop::i18n::Lang saved = ridez_desktop::i18n::current();
    ridez_desktop::i18n::set(ridez_desktop::i18n::Lang::English);
    {
        secrets::MemoryStore store;
        kovra_ridez_core::test_support::FailingSource failing;
        kovra_ridez_core::random::ScopedSource guard(failing);
        auto made = DeviceIdentity::load_or_create(store);
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error(), "Could not get random numbers.");
        // A failed creation must leave nothing behind, or the next start would find an incomplete
        // item.
        EXPECT_FALSE(store.stored_text("device"));
    }
    {
        secrets::MemoryStore store;
        store.fail_with("locked");
        auto made = DeviceIdentity::load_or_create(store);
        ASSERT_FALSE(made.has_value());
        EXPECT_EQ(made.error(), "Could not read the keychain: locked");
    }
    ridez_desktop::i18n::set(saved);
}

// Control and invisible characters are dropped, outer blanks trimmed, and the rest cut to 64
// characters. If nothing is left, the name falls back to "Linux". A byte that is not valid UTF-8
// becomes the replacement character.
TEST(DeviceName, CleansTrimsAndCuts) {
    struct Case {
        std::optional<std::string> raw;
        std::string want;
    };
    const std::string seventy(70, 'x');
    // Trimming comes before the cut: these 65 characters have no outer blanks, and cutting at 64
    // leaves the space at the end, which then stays.
    const std::string blank_at_64 = std::string(63, 'y') + " z";
    const Case cases[] = {
        {"Office Mac\n", "Office Mac"},
        {"Off\u200bice", "Office"},
        {"Off\u202eice", "Office"},
        {" \t\x01\u00a0\x7f ", "Linux"},
        {std::nullopt, "Linux"},
        {seventy, std::string(64, 'x')},
        {blank_at_64, std::string(63, 'y') + " "},
        {std::string("a\xffz"), "a\uFFFDz"},
    };
    for (const auto& c : cases) {
        auto name = DeviceName::from_raw(c.raw);
        EXPECT_EQ(name.k, "linux");
        EXPECT_EQ(name.n, c.want) << c.raw.value_or("<none>");
    }
}

// The value may be quoted, with its escapes undone, or bare. Without the key there is no pretty
// name, and without the file computer_name asks the callback.
TEST(DeviceName, ComputerNamePrefersPrettyHostname) {
    EXPECT_EQ(device::pretty_hostname("X=1\nPRETTY_HOSTNAME=\"Ayşe's \\\"Laptop\\\"\"\n"),
              "Ayşe's \"Laptop\"");
    EXPECT_EQ(device::pretty_hostname("PRETTY_HOSTNAME=plain"), "plain");
    EXPECT_EQ(device::pretty_hostname("CHASSIS=laptop"), std::nullopt);
    auto host = [] { return std::optional<std::string>("host-1"); };
    EXPECT_EQ(device::computer_name("/nonexistent/machine-info", host), "host-1");
}

TEST(DeviceName, EncodedFitsTwoHundredFiftySixBytes) {
    EXPECT_EQ(DeviceName({"mac", "Office"}).encoded(), text(R"({"k":"mac","n":"Office"})"));

    auto long_ascii = DeviceName{"mac", std::string(300, 'a')}.encoded();
    EXPECT_EQ(long_ascii.size(), 256u);
    EXPECT_EQ(DeviceName::decode(long_ascii)->n, std::string(238, 'a'));

    std::string two_byte;
    for (int i = 0; i < 200; ++i) two_byte += "ş";
    auto cut = DeviceName{"mac", two_byte}.encoded();
    EXPECT_EQ(DeviceName::decode(cut)->n.size(), 119u * 2);

    // The escaping backslash counts.
    auto quoted = DeviceName{"mac", std::string("\"").append(300, 'b')}.encoded();
    EXPECT_EQ(quoted.size(), 256u);
    // The quote takes two bytes once escaped, so 236 letters "b" fit beside it: 18 + 2 + 236 =
    // 256.
    EXPECT_EQ(DeviceName::decode(quoted)->n, std::string("\"").append(236, 'b'));
}

// Key order does not matter, unknown keys are skipped, and a two-element array is read as kind and
// name. A missing or non-text name, a repeated key, a short array, a bare string and trailing
// bytes are each refused.
TEST(DeviceName, DecodeRules) {
    auto a = DeviceName::decode(text(R"({"n":"x","k":"mac","other":[1]})"));
    ASSERT_TRUE(a);
    EXPECT_EQ(*a, (DeviceName{"mac", "x"}));
    EXPECT_EQ(DeviceName::decode(text(R"(["phone","P"])")), (DeviceName{"phone", "P"}));
    for (std::string_view bad :
         {R"({"k":"mac"})", R"({"k":"mac","n":1})", R"({"k":"a","k":"b","n":"x"})", R"(["a"])",
          R"("mac")", R"({"k":"mac","n":"x"} x)"}) {
        EXPECT_FALSE(DeviceName::decode(text(bad))) << bad;
    }
}

}  // namespace

}  // namespace device_test_unit
