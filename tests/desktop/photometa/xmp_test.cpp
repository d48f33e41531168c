/*
 * Checks how XMP text and the file size together decide whether a picture is a motion photo. A
 * flag counts only under a prefix declared for the camera namespace, and a length or offset in the
 * text can then overrule it. Most cases are rows of small texts, followed by large inputs and the
 * text helpers.
 */
#include <gtest/gtest.h>

#include <string>

#include "photometa/xmp.hpp"

namespace xmp_test_unit {

using namespace ridez_desktop::photometa;

namespace {

// Declares the prefix C; the space at the end lets the next attribute follow directly.
const std::string decl = R"(xmlns:C="http://ns.google.com/photos/1.0/camera/" )";

// Adds a container item whose length is compared with the file size, so the caller can vary flag,
// length and size separately.
std::string motion(std::string props, std::string length = "123456") {
    return "<rdf:Description " + decl + props +
           R"(><Container:Item Item:Semantic="MotionPhoto" Item:Length=")" + length +
           R"("/></rdf:Description>)";
}

TEST(MotionPhoto, DecidesFromDeclaredPrefixesAndSizes) {
    struct Case {
        const char* what;
        std::string text;
        // Rows of size 10 with Length="99" show whether an item was recognised: if it was, 99 does
        // not fit and the answer is false; if it was not, the flag alone gives true.
        std::uint64_t size;
        bool motion;
    } cases[] = {
        {"length inside the file", motion(R"(C:MotionPhoto="1")"), 3'000'000, true},
        {"length beyond the file", motion(R"(C:MotionPhoto="1")"), 100'000, false},
        {"size zero", motion(R"(C:MotionPhoto="1")"), 0, false},
        {"undeclared prefix", "<x " + decl + R"(D:MotionPhoto="1"/>)", 3'000'000, false},
        {"flag 0", motion(R"(C:MotionPhoto="0")"), 3'000'000, false},
        {"flag 0 but micro video", "<x " + decl + R"(C:MotionPhoto="0" C:MicroVideo="1"/>)", 10,
         true},
        {"element form", "<x " + decl + "><C:MotionPhoto>1</C:MotionPhoto></x>", 10, true},
        {"no word boundary", "<x " + decl + R"(xC:MotionPhoto="1"/>)", 10, false},
        {"underscore before", "<x " + decl + R"(_C:MotionPhoto="1"/>)", 10, false},
        {"plus sign", "<x " + decl + R"(C:MotionPhoto="+1"/>)", 10, false},
        {"spaces trimmed", "<x " + decl + R"(C:MotionPhoto = ' 1 '/>)", 10, true},
        {"micro video without offset", "<x " + decl + R"(C:MicroVideo="1"/>)", 10, true},
        {"micro video offset 0", "<x " + decl + R"(C:MicroVideo="1" C:MicroVideoOffset="0"/>)", 10,
         false},
        {"micro video offset inside", "<x " + decl + R"(C:MicroVideo="1" C:MicroVideoOffset="9"/>)",
         10, true},
        {"no length: the flag alone", "<x " + decl + R"(C:MotionPhoto="1"/>)", 10, true},
        {"19 digits are no number", "<x " + decl + R"(C:MotionPhoto="0000000000000000001"/>)", 10,
         false},
        {"other prefix name declared",
         R"(<x xmlns:GCam="http://ns.google.com/photos/1.0/camera/" GCam:MotionPhoto="1"/>)", 10,
         true},
        {"empty text", "", 10, false},
        {"a > before the occurrence: no item",
         "<x " + decl + R"(C:MotionPhoto="1"><a>Semantic="MotionPhoto" Length="99"/>)", 10, true},
        {"a < after the occurrence: no item",
         "<x " + decl + R"(C:MotionPhoto="1"/><a Semantic="MotionPhoto" <b Length="99">)", 10,
         true},
        {"the first item decides",
         "<x " + decl +
             R"(C:MotionPhoto="1"/><a Semantic="MotionPhoto" Length="99"/><a Semantic="MotionPhoto" Length="5"/>)",
         10, false},
        {"Semantic without boundary",
         "<x " + decl + R"(C:MotionPhoto="1"/><a xSemantic="MotionPhoto" Length="99"/>)", 10, true},
    };
    for (const auto& c : cases) EXPECT_EQ(xmp::is_motion_photo(c.text, c.size), c.motion) << c.what;
    EXPECT_FALSE(xmp::is_motion_photo(std::nullopt, 10));
}

TEST(MotionPhoto, LargeHostileTextsStayCheap) {
    // Many items that never close, and many declared prefixes: one pass each.
    std::string items = "<x " + decl + R"(C:MotionPhoto="1"><)";
    while (items.size() < (1u << 20)) items += R"(Semantic="MotionPhoto" )";
    // About 45,000 item starts follow with no closing bracket. A search to the end of the text
    // from each of them would take quadratic time. None becomes an item, so the flag alone
    // decides.
    EXPECT_TRUE(xmp::is_motion_photo(items, 10));
    // Only the first 16 declared prefixes are looked at.
    std::string many = "<x ";
    // p0 to p15 use up all 16 places. C, declared after them, is the 17th and is ignored, while
    // p15 is the last one that counts.
    for (int i = 0; i < 16; ++i)
        many += "xmlns:p" + std::to_string(i) + R"(="http://ns.google.com/photos/1.0/camera/" )";
    EXPECT_FALSE(xmp::is_motion_photo(many + decl + R"(C:MotionPhoto="1"/>)", 10));
    EXPECT_TRUE(xmp::is_motion_photo(many + R"(p15:MotionPhoto="1"/>)", 10));
}

TEST(MotionPhoto, Helpers) {
    EXPECT_EQ(xmp::quoted_after_equals(R"( = "a b" x)"), "a b");
    // The closing quote must be the same kind as the opening one, so the double quote stays in the
    // value.
    EXPECT_EQ(xmp::quoted_after_equals(R"(='it"s')"), R"(it"s)");
    EXPECT_EQ(xmp::quoted_after_equals(R"(="open)"), std::nullopt);
    EXPECT_EQ(xmp::quoted_after_equals(R"(: "x")"), std::nullopt);
    EXPECT_TRUE(xmp::boundary("ab", 0));
    EXPECT_TRUE(xmp::boundary(" ab", 1));
    // The literal is split because "ab" would otherwise be read as more hex digits of the escape.
    // Position 2 follows the last byte of é, which counts as part of a word.
    EXPECT_FALSE(
        xmp::boundary("\xc3\xa9"
                      "ab",
                      2));  // after a letter of two bytes
    // The helper gives the number itself; whether it means yes is decided by the caller.
    EXPECT_EQ(xmp::flag(R"(<C:P>7</C:P>)", "C", "P"), 7u);
}

}  // namespace

}  // namespace xmp_test_unit
