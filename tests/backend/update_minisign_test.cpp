/*
 * Checks that minisign public keys and signatures are parsed and verified, and that damaged or
 * mismatched input is refused. The fixture makes two real key pairs in a temporary folder, signs a
 * small byte string, and its check helper runs key parsing, signature parsing and verification in
 * that order. The table of refusals also matches part of the error text, so a row must fail for
 * its own reason and not at an earlier step. The parse test at the end works on fixed strings and
 * needs no key pair.
 */
#include <gtest/gtest.h>

#include "update_support.h"
#include "updater/minisign.h"

namespace qv::updater::minisign {
namespace {

using test::KeyPair;
using test::TempDir;

class Minisign : public ::testing::Test {
protected:
    // Declared before the key pairs because they write their files into it: members are built top
    // down and destroyed bottom up, so the folder outlives both.
    TempDir dir{"qv-update"};
    KeyPair key{dir.path(), "release"};
    KeyPair other{dir.path(), "other"};
    // The length is explicit because the literal holds a NUL: 20 characters of file name, the NUL
    // and 5 more make 26. Without it the string would stop at the NUL.
    std::string archive = std::string("quillvane.app.tar.gz\0bytes", 26);

    // Returns false for a parse failure as well as for a failed verification, so a caller that
    // expects one particular refusal has to look at the error text too.
    bool check(const std::string& pubkey, const std::string& sig_text, const std::string& message,
               std::string* error) {
        auto k = parse_public_key(pubkey, error);
        if (!k) return false;
        auto s = parse_signature(sig_text, error);
        if (!s) return false;
        return verify(*k, *s, test::bytes_of(message), error);
    }
};

TEST_F(Minisign, VerifiesPrehashedAndLegacySignaturesAsTextOrBase64) {
    for (bool legacy : {false, true}) {
        const std::string sig = key.sign(archive, legacy, "timestamp:1 file:quillvane.app.tar.gz");
        auto parsed = parse_signature(sig, nullptr);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->prehashed, !legacy);
        EXPECT_EQ(parsed->trusted_comment, "timestamp:1 file:quillvane.app.tar.gz");
        for (const std::string& form : {sig, test::base64_of(sig)}) {
            std::string error;
            EXPECT_TRUE(check(key.pubkey(), form, archive, &error)) << (legacy ? "legacy: " : "prehashed: ") << error;
        }
    }
}

TEST_F(Minisign, TheKeyMayBeConfiguredAsFileTextOrKeyLine) {
    const std::string sig = key.sign(archive);
    // One past the first newline is where the key line starts, so this drops the comment line
    // above it.
    const std::string line = key.file_text().substr(key.file_text().find('\n') + 1);
    for (const std::string& form : {key.pubkey(), key.file_text(), line}) {
        std::string error;
        EXPECT_TRUE(check(form, sig, archive, &error)) << error;
    }
}

TEST_F(Minisign, RefusesWhatDoesNotVerify) {
    const std::string sig = key.sign(archive, false, "release 1");
    struct Case {
        const char* what;
        std::string pubkey;
        std::string sig;
        std::string message;
        const char* error_part;
    };
    std::string tampered_comment = sig;
    // Both texts are 9 characters long and the archive's signature stays as it was. Only the
    // global signature, which covers that signature and the trusted comment, can notice the
    // change.
    tampered_comment.replace(tampered_comment.find("release 1"), 9, "release 2");
    std::string flipped = archive;
    // Turns the fourth byte from 'l' (0x6c) into 'm' (0x6d), so the length stays 26 and only the
    // content differs.
    flipped[3] ^= 1;
    const Case cases[] = {
        {"tampered archive", key.pubkey(), sig, flipped, "does not match"},
        {"truncated archive", key.pubkey(), sig, archive.substr(0, 10), "does not match"},
        {"signature from another key", other.pubkey(), sig, archive, "another key"},
        {"tampered trusted comment", key.pubkey(), tampered_comment, archive, "global signature"},
        {"legacy signature, tampered archive", key.pubkey(), key.sign(archive, true), flipped, "does not match"},
    };
    for (const auto& c : cases) {
        std::string error;
        EXPECT_FALSE(check(c.pubkey, c.sig, c.message, &error)) << c.what;
        EXPECT_NE(error.find(c.error_part), std::string::npos) << c.what << ": " << error;
    }
}

TEST_F(Minisign, SameKeyIdButAnotherKeyStillFails) {
    // A forged public key that claims the signer's key id.
    auto real = parse_public_key(key.pubkey(), nullptr);
    auto fake = parse_public_key(other.pubkey(), nullptr);
    ASSERT_TRUE(real && fake);
    // With equal ids the refusal for another key cannot step in, so the failure has to come from
    // the signature check itself.
    fake->key_id = real->key_id;
    auto s = parse_signature(key.sign(archive), nullptr);
    ASSERT_TRUE(s);
    std::string error;
    EXPECT_FALSE(verify(*fake, *s, test::bytes_of(archive), &error));
}

TEST(MinisignParse, RefusesUnreadableKeysAndSignatures) {
    // A key line of 56 Base64 characters holds 42 bytes: 2 of algorithm, 8 of key id and 32 of
    // key. The short one has 52 characters, which is 39 bytes.
    for (const std::string_view bad : {"", "   ", "not base64 !!", "dW50cnVzdGVkIGNvbW1lbnQ6IHgKUldR",  // file, bad key line
                                  "RWTsQeKFLzh/QuwgsCr24ZEsjDynD1Cs3ddVSDoHXM/ejtiayFp4",     // short key
                                  "untrusted comment: x\nRWTsQeKFLzh/QuwgsCr24ZEsjDynD1Cs3ddVSDoHXM/ejtiayFp4TNpx\nextra\n"}) {
        std::string error;
        EXPECT_FALSE(parse_public_key(bad, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
    const std::string good_line = "RUTsQeKFLzh/QkDEh1g/3ce9994O0f4v3amGVhkqk9NUt+70k7jpoS6twzTpE4k+DKmui7I/jFoAasimLWR+muePcBAXDkOYWgI=";
    const std::string good_global = "bSWZDch1JypaC5BtMNxNxgaQ+HI2hcm9lElWxZEOEVVcHMm+jgJ3wQ0NW93Q8YGUKMDyXuvv44VHYI7J+m3ABw==";
    const std::string good = "untrusted comment: c\n" + good_line + "\ntrusted comment: tc one\n" + good_global + "\n";
    // The unspoiled text must parse first; otherwise the rows below could be refused for a fault
    // they all share.
    EXPECT_TRUE(parse_signature(good, nullptr));
    for (const auto& bad : {std::string(""), std::string("%%%"), std::string("untrusted comment: c\n"),
                                  "untrusted comment: c\n" + good_line + "\n",                        // no trusted part
                                  "untrusted comment: c\n" + good_line + "\nnot trusted\n" + good_global,
                                  "untrusted comment: c\nRUT=\ntrusted comment: t\n" + good_global,  // short
                                  "untrusted comment: c\n" + good_line + "\ntrusted comment: t\nAAAA\n",
                                  "untrusted comment: c\n" + std::string("RXo") + good_line.substr(3) +
                                      "\ntrusted comment: t\n" + good_global,  // unknown algorithm
                                  test::base64_of("not a signature")}) {
        std::string error;
        EXPECT_FALSE(parse_signature(bad, &error)) << bad;
        EXPECT_FALSE(error.empty());
    }
}

}  // namespace
}  // namespace qv::updater::minisign
