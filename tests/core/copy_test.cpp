/*
 * Tests copying a file by wrapping its keys anew for a new node, while the content, its header and
 * its content version stay as they are. The fixture builds a source whose manifest, metadata and
 * wrapped keys agree, and the tests open the result step by step from the target's parent key.
 * Other tests copy a copy, script the random source, break one input at a time, and compare the
 * request for a transfer with text built by hand.
 */
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "copy.hpp"
#include "keys.hpp"
#include "prim/base64.hpp"
#include "random.hpp"
#include "random_sources.hpp"
#include "stream.hpp"
#include "test_values.hpp"

namespace copy_test_unit {

using namespace kovra_ridez_core;
using copy::CopySigner;
using copy::CopySource;
using copy::CopyTarget;
using manifest::Kind;
using manifest::Manifest;
using manifest::SigningIdentity;
using test_support::FailingSource;
using test_support::id;
using test_support::key;
using test_support::ScriptedSource;

namespace {

class CopyTest : public ::testing::Test {
  protected:
    const SigningIdentity uploader = SigningIdentity::from_seed(key(1));
    const SigningIdentity uploader_device = SigningIdentity::from_seed(key(2));
    const SigningIdentity copier = SigningIdentity::from_seed(key(3));
    const SigningIdentity copier_device = SigningIdentity::from_seed(key(4));
    const Key content_key = key(5);
    const Key preview_key = key(6);
    const Bytes content = to_bytes("the content of the file");

    // Returns a new, consistent source on each call, so a test can change its copy freely. Size,
    // hash, mac and the wrapped keys all describe the same content; a change to one of them alone
    // is what the refusal rows rely on.
    CopySource source() const {
        CopySource s;
        s.node = id(0x10);
        s.node_key = key(7);
        s.share = id(0x5e);
        Manifest& m = s.manifest;
        m.account_id = id(0x01);
        m.node_id = s.node;
        m.version_id = id(0x11);
        stream::Header h;
        // The header carries the version id of the upload. Copies keep the header unchanged, so
        // that id travels with them even though each copy gets a new version_id.
        h.id = m.version_id;
        h.nonce_prefix.fill(3);
        m.header = h.bytes();
        m.size = content.size();
        m.parts = 1;
        // Ties the content's hash to the content key, so the hash in the metadata has to be the
        // one the manifest was made for.
        m.mac = manifest::content_mac(content_key, prim::sha256(content));
        m.device_id = id(0x02);
        m.created_ms = 1000;
        s.content_key = wrapped(s.node_key, content_key, s.node, m.version_id, tree::Rep::Original);
        s.metadata.name = "notes.txt";
        s.metadata.media_type = "text/plain";
        s.metadata.size = content.size();
        s.metadata.modified_ms = 99;
        s.metadata.hash = prim::sha256(content);
        // The same call as for the content key but with another Rep; a key wrapped for one use
        // does not open as another. The source leaves thumb_key unset.
        s.preview_key = wrapped(s.node_key, preview_key, s.node, m.version_id, tree::Rep::Preview);
        return s;
    }

    // Turns the wrap into Bytes, whose length can change, which lets a refusal row cut one byte
    // off.
    static Bytes wrapped(const Key& k, const Key& plain, const Id& node, const Id& version,
                         tree::Rep rep) {
        auto w = tree::wrap_version_key(k, plain, node, version, rep);
        return Bytes(w->begin(), w->end());
    }

    CopyTarget target() const { return CopyTarget{id(0x20), key(8), id(0x21), std::nullopt}; }
    CopySigner signer() const {
        return CopySigner{copier, copier_device, id(0x30), id(0x31), 5555, key(9)};
    }
};

}  // namespace

TEST_F(CopyTest, CopyOpensUnderTheNewNode) {
    const CopySource s = source();
    const CopyTarget t = target();
    auto c = copy::copy_file(s, t, signer());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->parent, t.parent);
    EXPECT_EQ(c->owner, t.owner);
    EXPECT_EQ(c->source_node, s.node);
    EXPECT_EQ(c->source_version, s.manifest.version_id);
    EXPECT_EQ(c->content_version, s.manifest.version_id);
    EXPECT_EQ(c->source_share, s.share);
    EXPECT_EQ(c->target_share, std::nullopt);
    EXPECT_NE(c->node, s.node);
    // The copy is a version of its own, but its content still belongs to the source's version. The
    // key wraps below are therefore opened with content_version and not with version.
    EXPECT_NE(c->version, c->content_version);

    // Follows the path a reader takes: the parent key opens the node key, and that opens the
    // content key and the preview key. A wrong id at one step would stop the chain there.
    auto node_key = tree::unwrap_node_key(t.parent_key, c->wrapped_key, t.owner, c->node, t.parent);
    ASSERT_TRUE(node_key);
    auto ck = tree::unwrap_version_key(*node_key, c->content_key, c->node, c->content_version,
                                       tree::Rep::Original);
    ASSERT_TRUE(ck);
    EXPECT_EQ(*ck, content_key);
    auto pk = tree::unwrap_version_key(*node_key, *c->preview_key, c->node, c->content_version,
                                       tree::Rep::Preview);
    ASSERT_TRUE(pk);
    EXPECT_EQ(*pk, preview_key);
    EXPECT_EQ(c->thumb_key, std::nullopt);

    // The metadata is sealed under the copy's node key and its own meta_version, yet reads the
    // same as the source's.
    auto m = meta::open(*node_key, c->node, c->meta_version, c->metadata);
    ASSERT_TRUE(m);
    EXPECT_EQ(*m, s.metadata);

    // A restore manifest under the copier's keys, with the source's content.
    auto man = Manifest::verify_as(c->manifest, Kind::Restore, copier.public_key(),
                                   copier_device.public_key());
    ASSERT_TRUE(man);
    EXPECT_EQ(man->node_id, c->node);
    EXPECT_EQ(man->version_id, c->version);
    EXPECT_EQ(man->account_id, id(0x30));
    EXPECT_EQ(man->device_id, id(0x31));
    EXPECT_EQ(man->created_ms, 5555u);
    // Same mac and same header, because the content key and the encrypted content have not
    // changed.
    EXPECT_EQ(man->mac, s.manifest.mac);
    EXPECT_EQ(man->header, s.manifest.header);
    // Checks the parts against each other: the metadata has to fit the new manifest under the
    // recovered content key.
    EXPECT_TRUE(meta::open_version(*node_key, c->node, c->meta_version, c->metadata, *man, *ck));

    EXPECT_EQ(c->fingerprint, fingerprint::fingerprint(key(9), *s.metadata.hash));
}

TEST_F(CopyTest, CopyOfACopyKeepsTheFirstUpload) {
    const CopyTarget t = target();
    auto first = copy::copy_file(source(), t, signer());
    ASSERT_TRUE(first);
    // Starts from the fixture and replaces what belongs to the first copy. The metadata can stay,
    // since a copy holds the same.
    CopySource again = source();
    again.node = first->node;
    again.node_key =
        *tree::unwrap_node_key(t.parent_key, first->wrapped_key, t.owner, first->node, t.parent);
    again.manifest = *Manifest::verify_as(first->manifest, Kind::Restore, copier.public_key(),
                                          copier_device.public_key());
    again.content_key = Bytes(first->content_key.begin(), first->content_key.end());
    // The fixture's preview key is wrapped under the first source's node key and would not open
    // under the copy's, so it is left out.
    again.preview_key.reset();
    CopyTarget t2{id(0x40), key(10), id(0x41), id(0x42)};
    auto second = copy::copy_file(again, t2, signer());
    ASSERT_TRUE(second);
    // The first copy's own version is not 0x11, so this id can only have come through as the
    // content version.
    EXPECT_EQ(second->content_version, id(0x11));
    EXPECT_NE(second->version, id(0x11));
    EXPECT_EQ(second->preview_key, std::nullopt);
    auto man = Manifest::verify_as(second->manifest, Kind::Restore, copier.public_key(),
                                   copier_device.public_key());
    ASSERT_TRUE(man);
    EXPECT_EQ(man->content_version(), id(0x11));
}

TEST_F(CopyTest, NewVersionIsDrawnAgainWhenItEqualsTheContentVersion) {
    // Built before the scripted source is in place, so that nothing it draws uses up the script.
    const CopySource s = source();
    ScriptedSource scripted;
    // The draws in order: 0xaa becomes the node, 0x11 equals the content version and is thrown
    // away twice, and 0xbb becomes the version. Drawing again just once would leave 0x11 as the
    // version.
    for (std::uint8_t b : {0xaa, 0x11, 0x11, 0xbb}) scripted.push(Bytes(16, b));
    random::ScopedSource guard(scripted);
    auto c = copy::copy_file(s, target(), signer());
    ASSERT_TRUE(c);
    EXPECT_EQ(c->node, id(0xaa));
    EXPECT_EQ(c->version, id(0xbb));
}

TEST_F(CopyTest, Refusals) {
    struct Case {
        const char* what;
        // Gets the source, the target and the signer's account, and changes one of them before the
        // copy.
        std::function<void(CopySource&, CopyTarget&, Id&)> change;
        Error want;
    };
    // Besides whether the copy is refused, the kind of error matters: a part that is malformed or
    // absent gives Format, parts that do not agree give Verify. With "size one more", the metadata
    // says 24 bytes and the manifest 23.
    const Case cases[] = {
        {"signer account zero", [](CopySource&, CopyTarget&, Id& a) { a = Id{}; }, Error::Format},
        {"folder",
         [](CopySource& s, CopyTarget&, Id&) { s.metadata.media_type = "inode/directory"; },
         Error::Format},
        {"node zero", [](CopySource& s, CopyTarget&, Id&) { s.node = Id{}; }, Error::Verify},
        {"other node", [](CopySource& s, CopyTarget&, Id&) { s.node = id(0x99); }, Error::Verify},
        {"parent zero", [](CopySource&, CopyTarget& t, Id&) { t.parent = Id{}; }, Error::Refused},
        {"bad header", [](CopySource& s, CopyTarget&, Id&) { s.manifest.header[8] = 1; },
         Error::Format},
        {"wrong node key", [](CopySource& s, CopyTarget&, Id&) { s.node_key = key(77); },
         Error::Verify},
        {"short wrap", [](CopySource& s, CopyTarget&, Id&) { s.content_key.pop_back(); },
         Error::Format},
        {"no hash", [](CopySource& s, CopyTarget&, Id&) { s.metadata.hash.reset(); },
         Error::Format},
        {"size one more", [](CopySource& s, CopyTarget&, Id&) { s.metadata.size += 1; },
         Error::Verify},
        {"other hash",
         [](CopySource& s, CopyTarget&, Id&) { s.metadata.hash = prim::sha256(view("x")); },
         Error::Verify},
        {"preview of another node",
         [this](CopySource& s, CopyTarget&, Id&) {
             // The wrap is sound in itself but made for node 0x77, so it does not open for this
             // source's node.
             s.preview_key = wrapped(s.node_key, preview_key, id(0x77), s.manifest.version_id,
                                     tree::Rep::Preview);
         },
         Error::Verify},
        {"thumb wrapped as preview",
         [this](CopySource& s, CopyTarget&, Id&) {
             // Right key, node and version; the Rep alone is wrong, and that is enough for the
             // wrap not to open.
             s.thumb_key = wrapped(s.node_key, preview_key, s.node, s.manifest.version_id,
                                   tree::Rep::Preview);
         },
         Error::Verify},
    };
    for (const auto& c : cases) {
        CopySource s = source();
        CopyTarget t = target();
        Id account = id(0x30);
        c.change(s, t, account);
        // Put together after the change, because the account may just have been edited.
        CopySigner sg{copier, copier_device, account, id(0x31), 1, std::nullopt};
        auto r = copy::copy_file(s, t, sg);
        ASSERT_FALSE(r) << c.what;
        EXPECT_EQ(r.error(), c.want) << c.what;
    }

    // The content checks come before any new id or key is drawn.
    const CopySource good = source();
    CopySource s = good;
    s.metadata.size += 1;
    FailingSource failing;
    // Placed after the source is built, whose wrapping may itself need random bytes. From here on
    // a draw fails.
    random::ScopedSource guard(failing);
    // Verify and not Random shows that the size check came first. The good source passes the
    // checks, reaches a draw and fails there.
    EXPECT_EQ(copy::copy_file(s, target(), signer()).error(), Error::Verify);
    EXPECT_EQ(copy::copy_file(good, target(), signer()).error(), Error::Random);
}

TEST_F(CopyTest, CopyOutRequest) {
    // Each field gets its own byte value, so two members swapped in the request would show up in
    // the text.
    copy::FileCopy c;
    c.node = id(1);
    c.parent = id(2);
    c.version = id(3);
    c.meta_version = id(4);
    c.wrapped_key.fill(5);
    c.content_key.fill(6);
    c.metadata = Bytes{7, 7, 7};
    c.manifest.fill(8);
    c.source_node = id(9);
    c.source_version = id(10);
    c.owner = id(11);
    c.source_share = id(12);
    // The middle id equals the copy's source_share, which the request demands; the first one ends
    // up in the path.
    const copy::CopyOutContext ctx{id(13), id(12), id(14)};
    auto b = [](ByteView v) { return prim::base64url(v); };

    auto r = c.copy_out_request(ctx);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->method, "POST");
    EXPECT_EQ(r->path, "/v1/family/" + b(id(13)) + "/transfers");
    // Written out by hand to fix the order of the members and the absence of spaces, neither of
    // which a parsed comparison would show.
    const std::string copy_object =
        "{\"id\":\"" + b(c.node) + "\",\"parent\":\"" + b(c.parent) + "\",\"version\":\"" +
        b(c.version) + "\",\"wrappedKey\":\"" + b(c.wrapped_key) + "\",\"contentKey\":\"" +
        b(c.content_key) + "\",\"manifest\":\"" + b(c.manifest) + "\",\"metaVersion\":\"" +
        b(c.meta_version) + "\",\"metadata\":\"" + b(c.metadata) + "\"}";
    // The outer node and version are the source's (9 and 10), while those inside "copy" belong to
    // the new node (1 and 3).
    EXPECT_EQ(r->body, "{\"items\":[{\"kind\":\"copy_out\",\"share\":\"" + b(id(12)) +
                           "\",\"node\":\"" + b(id(9)) + "\",\"version\":\"" + b(id(10)) +
                           "\",\"copy\":" + copy_object + "}]}");

    // Optional members appear, in their places, only when present.
    c.preview_key.emplace().fill(0x21);
    c.thumb_key.emplace().fill(0x22);
    c.fingerprint.emplace().fill(0x23);
    auto full = c.copy_out_request(ctx);
    ASSERT_TRUE(full);
    // ordered_json keeps members as they stand in the text; the plain json type would sort the
    // names and hide a wrong order.
    auto json = nlohmann::ordered_json::parse(full->body);
    std::string names;
    for (const auto& [name, value] : json["items"][0]["copy"].items()) names += name + " ";
    EXPECT_EQ(names,
              "id parent version wrappedKey contentKey previewKey thumbKey manifest metaVersion "
              "metadata fingerprint ");
    EXPECT_EQ(json["items"][0]["copy"]["thumbKey"], b(*c.thumb_key));
    // Base64url has no spaces, so one found here could only come from the layout of the JSON.
    EXPECT_EQ(full->body.find(' '), std::string::npos);

    // Three ways not to fit the context: no source share, a share other than 12, and a target
    // inside a share. Each gives Format.
    copy::FileCopy no_share = c;
    no_share.source_share.reset();
    copy::FileCopy other_share = c;
    other_share.source_share = id(99);
    copy::FileCopy into_share = c;
    into_share.target_share = id(12);
    for (const auto* bad : {&no_share, &other_share, &into_share})
        EXPECT_EQ(bad->copy_out_request(ctx).error(), Error::Format);
    // The shares fit here, but the copy would go to the context's own owner, which is Refused
    // instead of Format.
    copy::FileCopy own = c;
    own.owner = ctx.owner;
    EXPECT_EQ(own.copy_out_request(ctx).error(), Error::Refused);
}

}  // namespace copy_test_unit
