/*
 * Pins down two plain value types: a default-built `Checked` yields no space for either argument,
 * and an `Invitation` turns into JSON whose exact text, absent values included, is fixed.
 */
#include "family/checked.hpp"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

namespace family_checked_test {

using ridez_desktop::family::Checked;
using ridez_desktop::family::Invitation;

namespace {

TEST(FamilyChecked, EmptyCheckHasNoSpaces) {
    const Checked empty;
    EXPECT_FALSE(empty.space(true));
    EXPECT_FALSE(empty.space(false));
    EXPECT_FALSE(empty.unverified);
}

TEST(FamilyChecked, InvitationWritesAbsentValuesAsNull) {
    Invitation bare{"EREREREREREREREREREREQ",
                    "0a0b0c0d-0000-4000-8000-0000000000ff",
                    std::nullopt,
                    false,
                    std::nullopt,
                    std::nullopt};
    // Comparing dumped text rather than parsed JSON also fixes the member order and tells a null
    // from a member left out.
    EXPECT_EQ(
        bare.to_json().dump(),
        R"({"family":"EREREREREREREREREREREQ","owner":"0a0b0c0d-0000-4000-8000-0000000000ff",)"
        R"("ownerName":null,"ownerChecked":false,"problem":null,"invitedAtMs":null})");
    // The copy keeps family and owner, so the four values set below are the only difference.
    Invitation full = bare;
    full.owner_name = "Zed";
    full.owner_checked = true;
    full.problem = "key_changed";
    full.invited_at_ms = 1709296205123;
    EXPECT_EQ(
        full.to_json().dump(),
        R"({"family":"EREREREREREREREREREREQ","owner":"0a0b0c0d-0000-4000-8000-0000000000ff",)"
        R"("ownerName":"Zed","ownerChecked":true,"problem":"key_changed","invitedAtMs":1709296205123})");
}

}  // namespace

}  // namespace family_checked_test
