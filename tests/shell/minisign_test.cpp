// The minisign reader and verifier against signatures of the minisign tool
// itself (prehashed and legacy), and the test signer against the tool's
// verifier; refusals as a table of flipped bytes and broken files.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "selfupdate/minisign.hpp"
#include "../testserver/signer.hpp"

namespace minisign_test_unit {

namespace {

namespace ms = ridez_desktop::selfupdate::minisign;
namespace signer = ridez_testserver::minisign;
namespace fs = std::filesystem;
using kovra_ridez_core::Bytes;

Bytes bytes(std::string_view s) {
    return Bytes(s.begin(), s.end());
}

// A file that cannot be opened reads as an empty string, so a missing key or signature shows up
// later, when the reader refuses it. Binary mode keeps the bytes as they are on disk.
std::string slurp(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    std::ostringstream s;
    s << in.rdbuf();
    return s.str();
}

// Replaces what the file held. The temporary stream is closed at the end of the statement, so the
// text is on disk before the next line hands the path to the tool.
void spill(const fs::path& p, std::string_view text) {
    std::ofstream(p, std::ios::binary) << text;
}

// The three things `verify` takes, already parsed and open to change, so that a test can spoil one
// field without writing a broken file.
struct Signed {
    ms::PublicKey key;
    ms::Signature sig;
    Bytes message;
};

// Makes a new key for each call and passes both key and signature through their text form, so the
// reader is tested along with the verifier. `value()` throws if the reader refuses either text.
Signed ours(std::string_view comment, bool prehashed) {
    const auto key = signer::SigningKey::generate();
    Signed s;
    s.message = bytes("#!/bin/sh\necho new\n");
    s.key = ms::read_public_key(key.public_key_file()).value();
    s.sig = ms::read_signature(signer::sign(key, s.message, comment, prehashed)).value();
    return s;
}

TEST(Minisign, OurSignaturesVerifyInBothForms) {
    for (bool prehashed : {true, false}) {
        auto s = ours("version:0.1.11", prehashed);
        // The reader has to find the form in the signature text itself; the flag is given only to
        // the signer.
        EXPECT_EQ(s.sig.prehashed, prehashed);
        EXPECT_TRUE(ms::verify(s.key, s.sig, s.message));
    }
}

TEST(Minisign, RefusesWhatWasNotSigned) {
    struct Case {
        const char* name;
        void (*spoil)(Signed&);
    };
    // Each row changes one thing and leaves the rest valid, so a refusal can be put down to that
    // change. For example, byte 3 of the message is the 'b' of "/bin", and flipping 0x20 makes it
    // 'B'. The "form" row leaves the bytes alone and only claims the other way of hashing.
    const Case cases[] = {
        {"message bit", [](Signed& s) { s.message[3] ^= 0x20; }},
        {"signature bit", [](Signed& s) { s.sig.signature[10] ^= 0x01; }},
        {"global signature bit", [](Signed& s) { s.sig.global_signature[0] ^= 0x80; }},
        {"trusted comment", [](Signed& s) { s.sig.trusted_comment = "version:9.9.9"; }},
        {"key id", [](Signed& s) { s.sig.key_id[7] ^= 0x01; }},
        {"public key", [](Signed& s) { s.key.key[0] ^= 0x01; }},
        {"form", [](Signed& s) { s.sig.prehashed = !s.sig.prehashed; }},
    };
    for (const auto& c : cases) {
        for (bool prehashed : {true, false}) {
            // `spoil` edits in place, so every round starts from a fresh set. With a shared one
            // the changes would pile up, and a second flip of the same bit would undo the first.
            auto s = ours("version:0.1.11", prehashed);
            c.spoil(s);
            EXPECT_FALSE(ms::verify(s.key, s.sig, s.message)) << c.name << " " << prehashed;
        }
    }
}

TEST(Minisign, ReadsOnlyWellFormedFiles) {
    const auto key = signer::SigningKey::generate();
    const std::string good_key = key.public_key_file();
    const std::string good_sig = signer::sign(key, bytes("x"), "version:1.0.0");
    // The unbroken texts must read first; otherwise the refusals below would prove nothing about
    // the edits.
    ASSERT_TRUE(ms::read_public_key(good_key));
    ASSERT_TRUE(ms::read_signature(good_sig));

    // `getline` drops the line end and gives no empty last entry after a closing newline, so the
    // cases below put each "\n" back themselves. A key text gives two lines here and a signature
    // text four.
    auto lines = [](const std::string& text) {
        std::vector<std::string> out;
        std::istringstream in(text);
        for (std::string l; std::getline(in, l);) out.push_back(l);
        return out;
    };
    const auto k = lines(good_key);
    const auto s = lines(good_sig);
    // Built from the good lines, so one defect stands alone in each. Cutting four base64
    // characters keeps the encoding valid but makes the decoded key too short, while changing the
    // first two characters keeps the length and alters only the leading algorithm bytes.
    const std::string key_cases[] = {
        k[1] + "\n",                                           // no comment line
        "comment: x\n" + k[1] + "\n",                          // not an untrusted comment
        k[0] + "\n" + k[1] + "=\n",                            // bad base64
        k[0] + "\n" + k[1].substr(0, k[1].size() - 4) + "\n",  // short
        k[0] + "\n" + k[1] + "\n" + k[1] + "\n",               // a line too many
        k[0] + "\nRU" + k[1].substr(2) + "\n",                 // another algorithm
    };
    for (const auto& text : key_cases) EXPECT_FALSE(ms::read_public_key(text)) << text;
    // The four lines have a fixed order: comment, signature, trusted comment, global signature.
    // The third case adds a letter after a complete base64 text, whose length is then no longer a
    // multiple of four.
    const std::string sig_cases[] = {
        s[0] + "\n" + s[1] + "\n" + s[2] + "\n",                            // no global signature
        s[0] + "\n" + s[1] + "\nuntrusted comment: x\n" + s[3] + "\n",      // no trusted comment
        s[0] + "\n" + s[1] + "\n" + s[2] + "\n" + s[3] + "A\n",             // bad base64
        s[0] + "\nRX" + s[1].substr(2) + "\n" + s[2] + "\n" + s[3] + "\n",  // another algorithm
    };
    for (const auto& text : sig_cases) EXPECT_FALSE(ms::read_signature(text)) << text;
    // Windows line ends read as well.
    EXPECT_TRUE(ms::read_signature(s[0] + "\r\n" + s[1] + "\r\n" + s[2] + "\r\n" + s[3] + "\r\n"));
}

TEST(Minisign, SignedVersion) {
    struct Case {
        const char* comment;
        std::optional<std::string> version;
    };
    // The version counts only as a field of its own, at the start or after a tab or space, hence
    // "myversion:1.0.0" gives none. An empty value gives none, and neither does a field named
    // twice, even when both values agree.
    const Case cases[] = {
        {"version:0.1.11", "0.1.11"},
        {"timestamp:1765700000\tfile:kovra_ridez\tversion:0.1.11", "0.1.11"},
        {"timestamp:1 version:2.0.0-beta.1", "2.0.0-beta.1"},
        {"timestamp:1765700000\tfile:kovra_ridez", std::nullopt},
        {"version:", std::nullopt},
        {"version:1.0.0 version:1.0.0", std::nullopt},
        {"myversion:1.0.0", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(ms::signed_version(c.comment), c.version) << c.comment;
}

#ifdef KOVRA_MINISIGN
// Needs the real tool: `KOVRA_MINISIGN` is its command, and without that macro these tests are not
// built.
class MinisignTool : public ::testing::Test {
  protected:
    void SetUp() override {
        // The process id keeps test processes that run side by side apart. A directory left by an
        // earlier process with the same id is removed first.
        dir = fs::temp_directory_path() / ("kovra-minisign-" + std::to_string(::getpid()));
        fs::remove_all(dir);
        fs::create_directories(dir);
        // The literal is split because a hex escape takes in every hex digit that follows, and the
        // 'E' of "ELF" would be read as one.
        spill(dir / "package",
              "\x7f"
              "ELF the new program");
        // `-W` makes a key without a password, so the tool does not stop to ask for one.
        ASSERT_EQ(run("-G -W -p " + q("pk") + " -s " + q("sk")), 0);
    }
    void TearDown() override { fs::remove_all(dir); }

    int run(const std::string& args) {
        return std::system(
            (std::string(KOVRA_MINISIGN) + " -q " + args + " >/dev/null 2>&1").c_str());
    }
    std::string q(const char* name) { return "'" + (dir / name).string() + "'"; }

    fs::path dir;
};

TEST_F(MinisignTool, ItsSignaturesVerifyHere) {
    const auto key = ms::read_public_key(slurp(dir / "pk"));
    ASSERT_TRUE(key);
    const auto message = bytes(slurp(dir / "package"));
    for (const char* form : {"", "-l"}) {
        ASSERT_EQ(run(std::string("-S ") + form + " -s " + q("sk") + " -m " + q("package") +
                      " -x " + q("sig") + " -t 'timestamp:1 version:0.1.11'"),
                  0);
        const auto sig = ms::read_signature(slurp(dir / "sig"));
        ASSERT_TRUE(sig) << form;
        // The empty option is the tool's default, the prehashed form; `-l` asks for the legacy
        // one.
        EXPECT_EQ(sig->prehashed, *form == '\0');
        EXPECT_TRUE(ms::verify(*key, *sig, message)) << form;
        EXPECT_EQ(ms::signed_version(sig->trusted_comment), "0.1.11");
        auto other = message;
        other.back() ^= 0x01;
        EXPECT_FALSE(ms::verify(*key, *sig, other)) << form;
    }
}

TEST_F(MinisignTool, ItVerifiesOurSignatures) {
    const auto key = signer::SigningKey::generate();
    spill(dir / "ours.pub", key.public_key_file());
    const auto message = bytes(slurp(dir / "package"));
    for (bool prehashed : {true, false}) {
        spill(dir / "ours.sig", signer::sign(key, message, "version:0.1.11", prehashed));
        EXPECT_EQ(run("-V -p " + q("ours.pub") + " -m " + q("package") + " -x " + q("ours.sig")), 0)
            << prehashed;
        auto spoiled = signer::sign(key, message, "version:0.1.11", prehashed);
        // The search starts with the newline so that it cannot match inside "untrusted comment: ".
        // The text searched for is 18 characters long, so the flipped one is the first of the
        // comment, turning "version" into "wersion".
        spoiled[spoiled.find("\ntrusted comment: ") + 18] ^= 0x01;
        spill(dir / "ours.sig", spoiled);
        EXPECT_NE(run("-V -p " + q("ours.pub") + " -m " + q("package") + " -x " + q("ours.sig")),
                  0);
    }
}
#endif

}  // namespace

}  // namespace minisign_test_unit
