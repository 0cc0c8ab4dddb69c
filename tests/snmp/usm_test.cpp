// Known-answer tests of the MD5 unit and the USM primitives (key
// localisation, HMAC-MD5-96, DES-CBC) and of the SNMPv3 settings reader.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <fstream>
#include <string>
#include <vector>

#include "orvan_paths.h"
#include "snmp/SnmpV3Settings.h"
#include "snmp/Usm.h"
#include "snmp/cMD5.h"
#include "tests/snmp/snmp_test_util.h"

namespace {

using namespace orvan::ml;
using snmp_test::Bytes;
using snmp_test::FromHex;
using snmp_test::ToHex;

// Takes the characters without a terminating zero, so the size is the text length: "maplesyrup"
// gives 10 octets.
Bytes FromText(const std::string& text) {
    return Bytes(text.begin(), text.end());
}

// Digest of `data` fed in pieces of `piece` octets (0: all at once).
std::string Md5Hex(const std::string& data, std::size_t piece) {
    // The MD5 functions share one global context, so digests cannot be interleaved: each one runs
    // from Init through Final before the next starts.
    MD5Init();
    const unsigned char* p = reinterpret_cast<const unsigned char*>(data.data());
    std::size_t left = data.size();
    // Piece 0 becomes the full length. For empty input it becomes 1, but the loop below does not
    // run and Final digests zero octets. Five octets in pieces of 2 are fed as 2, 2 and 1.
    if (piece == 0) piece = left == 0 ? 1 : left;
    while (left > 0) {
        std::size_t n = std::min(piece, left);
        MD5Update(p, static_cast<unsigned int>(n));
        p += n;
        left -= n;
    }
    unsigned char digest[16];
    MD5Final(digest);
    md5FreeBuffer();
    return ToHex(digest, 16);
}

struct Md5Case {
    std::string input;
    std::string digest;
};

// RFC 1321 appendix A.5.
const Md5Case kRfc1321[] = {
    {"", "d41d8cd98f00b204e9800998ecf8427e"},
    {"a", "0cc175b9c0f1b6a831c399e269772661"},
    {"abc", "900150983cd24fb0d6963f7d28e17f72"},
    {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
    {"abcdefghijklmnopqrstuvwxyz", "c3fcd3d76192e4007dfb496cca67e13b"},
    {"ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789",
     "d174ab98d277d9f5a5611c2c9f419d9f"},
    {"12345678901234567890123456789012345678901234567890123456789012345678901234567890",
     "57edf4a22be3c955ac49da2e2107b67a"},
};

// The piece sizes sit around MD5's 64-octet block: 63 leaves a block one octet short, 64 fills it
// exactly and 65 spills one octet into the next. The 80-octet input in pieces of 63 arrives as 63
// and 17, so the second call must complete a partly filled block.
TEST(Md5, Rfc1321DigestsInAnyPieceSize) {
    for (const Md5Case& c : kRfc1321) {
        for (std::size_t piece : {0u, 1u, 63u, 64u, 65u}) {
            EXPECT_EQ(Md5Hex(c.input, piece), c.digest) << '"' << c.input << "\" piece " << piece;
        }
    }
}

TEST(Md5, LongInputAcrossBlockBoundariesAndPaddingEdges) {
    // Lengths around the 56-octet padding edge and several blocks, checked
    // against one-shot digests of the same data fed in uneven pieces.
    for (std::size_t len : {55u, 56u, 57u, 63u, 64u, 65u, 119u, 120u, 1000u}) {
        std::string data(len, '\0');
        // The step 31 is odd, so the octet values repeat only after 256 positions and a swapped or
        // skipped block changes the digest.
        for (std::size_t i = 0; i < len; ++i) data[i] = static_cast<char>(i * 31 + 7);
        // Padding adds one marker octet and an 8-octet length: 55 + 9 = 64 still fits one block,
        // while 56 needs a second; 119 and 120 are the same edge one block later. Both sides use
        // the same code, so this catches errors in splitting, and the published value below checks
        // the result itself.
        EXPECT_EQ(Md5Hex(data, 7), Md5Hex(data, 0)) << len;
    }
    // One million 'a' (a widely published MD5 value).
    EXPECT_EQ(Md5Hex(std::string(1000000, 'a'), 4096), "7707d6ae4e027c70eea2a935c2296f21");
}

TEST(Md5, FinalToStringIsUpperCaseHexOfTheDigest) {
    MD5Init();
    MD5Update(reinterpret_cast<const unsigned char*>("abc"), 3);
    const char* text = MD5FinalToString();
    md5FreeBuffer();
    EXPECT_STREQ(text, "900150983CD24FB0D6963F7D28E17F72");
    // The text lives in the unit's own buffer, so it is still readable after md5FreeBuffer and the
    // caller must not free it.
    EXPECT_EQ(text, ms8_MD5);
}

TEST(Md5, FinalWipesTheWholeContext) {
    MD5Init();
    std::string data(100, 'k');
    // 100 octets are one full block plus 36 left over, so the context holds both chaining state
    // and buffered input that Final has to erase.
    MD5Update(reinterpret_cast<const unsigned char*>(data.data()), 100);
    unsigned char digest[16];
    MD5Final(digest);
    const unsigned char* raw = reinterpret_cast<const unsigned char*>(&ctx);
    for (std::size_t i = 0; i < sizeof ctx; ++i) ASSERT_EQ(raw[i], 0) << "context octet " << i;
}

TEST(Md5, ReadBufferIsNullAfterInitAndFreeIsSafeTwice) {
    md5cMD5();
    EXPECT_EQ(mp_s8ReadBuffer, nullptr);
    // Gives the first release a real heap block to free. The pointer must be null afterwards,
    // since that is what makes the second release harmless.
    mp_s8ReadBuffer = static_cast<unsigned char*>(std::malloc(16));
    md5FreeBuffer();
    md5FreeBuffer();  // a second release must not free again
    EXPECT_EQ(mp_s8ReadBuffer, nullptr);
    unsigned char words[8] = {1, 2, 3, 4, 5, 6, 7, 8};
    md5byteReverse(words, 2);  // little-endian host: unchanged
    EXPECT_EQ(ToHex(words, 8), "0102030405060708");
}

// `ku` is the key derived from the password alone; `localised` is that key bound to one engine ID.
struct KeyCase {
    std::string name;
    Bytes password;
    Bytes engineId;
    std::string ku;  // empty: not checked
    std::string localised;
};

// RFC 3414 A.3.1, a password longer than one 64-octet chunk (cycled by its
// own length), a 32-octet engine ID, and the shipped settings against the
// engine ID of the test agent; values from an independent derivation.
const KeyCase kKeyCases[] = {
    {"rfc3414-a31", FromText("maplesyrup"), FromHex("000000000000000000000002"),
     "9faf3283884e92834ebc9847d8edd963", "526f5eed9fcce26f8964c2930787d82b"},
    {"100-octet password",
     FromText("!\"#$%&'()*+,-./0123456789:;<=>?@ABCDEFGHIJKLMNOPQRSTUVWXYZ[\\]^_`"
              "abcdefghijklmnopqrstuvwxyz!\"#$%&'()*"),
     FromHex("000000000000000000000002"), "280d1502c2b8dac603b67679c0fb2820",
     "6bcf9c01a2b8cd95fe947f2371dea5f6"},
    {"32-octet engine", FromText("maplesyrup"),
     FromHex("000102030405060708090a0b0c0d0e0f101112131415161718191a1b1c1d1e1f"), "",
     "4cbaf5280ff0e1a036ba4d361255db11"},
    {"auth setting", FromText("AuthPass-0123456789x"), FromHex("80009f0903001122334455"), "",
     "d1adf68ea11c5f824280264b4e9fa45e"},
    {"priv setting", FromText("PrivPass-0123456789y"), FromHex("80009f0903001122334455"), "",
     "b1734a6a6fcb0b81cbe5efc59cf4dda0"},
};

// Checking the two stages separately helps to locate a fault: a wrong `ku` points at the password
// expansion, a wrong `key` with a correct `ku` at the engine ID step.
TEST(PasswordToKey, KnownKeys) {
    for (const KeyCase& c : kKeyCases) {
        if (!c.ku.empty()) {
            unsigned char ku[16];
            detail::PasswordToKu(c.password.data(), static_cast<unsigned>(c.password.size()), ku);
            EXPECT_EQ(ToHex(ku, 16), c.ku) << c.name;
        }
        unsigned char key[16];
        Password_to_Key_md5(c.password.data(), static_cast<unsigned>(c.password.size()),
                            c.engineId.data(), static_cast<unsigned>(c.engineId.size()), key);
        EXPECT_EQ(ToHex(key, 16), c.localised) << c.name;
    }
}

TEST(PasswordToKey, UnusableInputsGiveAZeroKey) {
    // One buffer serves both kinds of case: with length 12 it is an acceptable engine ID, with 33
    // it is one octet over the longest ID that the known-key table shows to work.
    Bytes engine33(33, 0x80);
    Bytes pw = FromText("maplesyrup");
    struct {
        const char* name;
        const unsigned char* password;
        unsigned passwordLen;
        const unsigned char* engine;
        unsigned engineLen;
    } cases[] = {
        {"empty password", pw.data(), 0, engine33.data(), 12},
        {"null password", nullptr, 10, engine33.data(), 12},
        {"33-octet engine ID", pw.data(), 10, engine33.data(), 33},
        {"null engine ID", pw.data(), 10, nullptr, 12},
    };
    for (const auto& c : cases) {
        unsigned char key[16];
        // The filler proves that the zeros were written by the function and were not there before
        // the call.
        std::memset(key, 0xEE, sizeof key);
        Password_to_Key_md5(c.password, c.passwordLen, c.engine, c.engineLen, key);
        EXPECT_EQ(ToHex(key, 16), std::string(32, '0')) << c.name;
    }
}

struct HmacCase {
    Bytes key;  // at most 16 octets; zero padded like HMAC pads it
    Bytes data;
    std::string mac96;
};

// RFC 2104 test vectors, truncated to 12 octets.
const HmacCase kHmacCases[] = {
    {Bytes(16, 0x0b), FromText("Hi There"), "9294727a3638bb1c13f48ef8"},
    {FromText("Jefe"), FromText("what do ya want for nothing?"), "750c783e6ab0b503eaa86e31"},
    {Bytes(16, 0xaa), Bytes(50, 0xdd), "56be34521d144c88dbb8c733"},
};

TEST(AuthParams, Rfc2104HmacMd5TruncatedTo12Octets) {
    for (const HmacCase& c : kHmacCases) {
        // The zero fill matters, because AuthKey2K1K2 takes no length and works on all 16 octets.
        // The 4-octet key "Jefe" is followed by 12 zeros, which is how HMAC pads a short key, so
        // the published MAC still applies.
        unsigned char authKey[16] = {};
        std::memcpy(authKey, c.key.data(), c.key.size());
        unsigned char k1[64], k2[64], mac[12];
        AuthKey2K1K2(authKey, k1, k2);
        // A copy, because the table entry is const and the MAC function is given a pointer to
        // writable data.
        Bytes msg = c.data;
        CalcuateAuthParams(msg.data(), static_cast<unsigned>(msg.size()), k1, k2, mac);
        EXPECT_EQ(ToHex(mac, 12), c.mac96);
    }
}

TEST(AuthParams, InnerAndOuterKeys) {
    unsigned char authKey[16];
    for (int i = 0; i < 16; ++i) authKey[i] = static_cast<unsigned char>(i);
    unsigned char k1[64], k2[64];
    AuthKey2K1K2(authKey, k1, k2);
    for (int i = 0; i < 64; ++i) {
        // The 16-octet key is extended with zeros to the 64-octet block before the XOR. Octet 5
        // gives 0x33 in k1 and 0x59 in k2, while octet 20 is past the key and gives the bare pads
        // 0x36 and 0x5C.
        unsigned char extended = i < 16 ? static_cast<unsigned char>(i) : 0;
        EXPECT_EQ(k1[i], extended ^ 0x36) << i;
        EXPECT_EQ(k2[i], extended ^ 0x5C) << i;
    }
}

// Ciphertexts from an independent DES implementation (FIPS 81 style CBC).
TEST(Des, KnownCiphertexts) {
    Bytes key = FromHex("0123456789abcdef");
    Bytes iv = FromHex("1234567890abcdef");
    Bytes plain = FromText("Now is the time for all ");
    unsigned char out[24];
    EXPECT_EQ(DesEncryption(key.data(), iv.data(), plain.data(), 24, out, 24), 24u);
    EXPECT_EQ(ToHex(out, 24), "e5c7cdde872bf27c43e934008c389c0f683788499a7c05f6");
    EXPECT_EQ(ToHex(iv.data(), 8), "1234567890abcdef") << "IV must stay unchanged";

    // A 9-octet plaintext is padded with zero octets to 16.
    Bytes nine = FromText("ORVAN-LX2");
    unsigned char out16[16];
    // The output needs room for the padded length: 9 octets round up to 16, so a 15-octet buffer
    // is refused with 0.
    EXPECT_EQ(DesEncryption(key.data(), iv.data(), nine.data(), 9, out16, 15), 0u);
    // The return value is the plaintext length, 9, not the 16 octets written. A caller that sends
    // the ciphertext has to round up itself.
    EXPECT_EQ(DesEncryption(key.data(), iv.data(), nine.data(), 9, out16, 16), 9u);
    EXPECT_EQ(ToHex(out16, 16), "fa3579cef65a4e64308187e7f0395248");
}

TEST(Des, DecryptWithPrivacyKeyAndSalt) {
    // The 16-octet privacy key has two halves: the first 8 octets are the DES key, the last 8 the
    // pre-IV that is combined with the salt.
    Bytes privKey = FromHex("101112131415161718191a1b1c1d1e1f");
    Bytes salt = FromHex("0000000100000005");
    Bytes data = FromHex("c125f1434e9c0a0a6497f1dfd065d3bfa3a70a1626ee6d36");
    // Decryption works in place and returns 1 for success, so `data` holds the plaintext
    // afterwards and the ciphertext is lost.
    ASSERT_EQ(DecryptMsgData(data.data(), data.size(), privKey.data(), salt.data()), 1);
    EXPECT_EQ(ToHex(data.data(), data.size()), "404142434445464748494a4b4c4d4e4f5051525354555657");

    // Round trip through DesEncryption with IV = pre-IV XOR salt.
    unsigned char iv[8];
    // DesEncryption takes a finished IV, whereas DecryptMsgData derives it from key and salt, so
    // the test must do the same XOR. Octet 3 is 0x1b ^ 0x01 = 0x1a and octet 7 is 0x1f ^ 0x05 =
    // 0x1a.
    for (std::size_t i = 0; i < 8; ++i) iv[i] = privKey[8 + i] ^ salt[i];
    unsigned char plain[13];
    for (int i = 0; i < 13; ++i) plain[i] = static_cast<unsigned char>(0xA0 + i);
    unsigned char cipher[16];
    ASSERT_EQ(DesEncryption(privKey.data(), iv, plain, 13, cipher, 16), 13u);
    ASSERT_EQ(DecryptMsgData(cipher, 16, privKey.data(), salt.data()), 1);
    EXPECT_EQ(0, std::memcmp(cipher, plain, 13));
    // The three padding octets come back as zeros after the 13 real ones. Decryption does not
    // strip them, so the true length has to come from elsewhere, such as the encoding of the
    // decrypted data.
    EXPECT_EQ(ToHex(cipher + 13, 3), "000000");
}

TEST(Des, BadArgumentsLeaveDataUntouched) {
    Bytes privKey(16, 0x11), salt(8, 0x22);
    Bytes data = FromHex("00112233445566778899aabb");
    Bytes before = data;
    // Twelve octets are not a whole number of 8-octet DES blocks, so the call fails before it
    // changes anything. Length 0 is a valid empty message and succeeds.
    EXPECT_EQ(DecryptMsgData(data.data(), 12, privKey.data(), salt.data()), 0);
    EXPECT_EQ(DecryptMsgData(data.data(), 0, privKey.data(), salt.data()), 1);
    EXPECT_EQ(DecryptMsgData(nullptr, 8, privKey.data(), salt.data()), 0);
    EXPECT_EQ(DecryptMsgData(data.data(), 8, nullptr, salt.data()), 0);
    EXPECT_EQ(DecryptMsgData(data.data(), 8, privKey.data(), nullptr), 0);
    EXPECT_EQ(data, before);

    unsigned char out[16] = {};
    EXPECT_EQ(DesEncryption(nullptr, salt.data(), data.data(), 8, out, 16), 0u);
    EXPECT_EQ(DesEncryption(privKey.data(), salt.data(), data.data(), 8, nullptr, 16), 0u);
    // A refused encryption must not write to the output either: the buffer still holds its initial
    // zeros.
    EXPECT_EQ(ToHex(out, 16), std::string(32, '0'));
}

// ---- Settings file ----

const char kShipped[] =
    "# comment\n"
    "user = orvanusr\n"
    "auth_password = AuthPass-0123456789x\n"
    "\n"
    "priv_password=PrivPass-0123456789y\r\n"
    "  engine_id_prefix =\t80009f09  \n";

// The sample text mixes layouts the parser must accept: a comment, an empty line, '=' with and
// without blanks around it, a CRLF ending, leading blanks, and a tab before a value with blanks
// after it.
TEST(SnmpV3Settings, ParsesTheShippedForm) {
    SnmpV3Settings s;
    ASSERT_TRUE(ParseSnmpV3Settings(kShipped, &s));
    EXPECT_STREQ(s.userName, "orvanusr");
    EXPECT_STREQ(s.authPassword, "AuthPass-0123456789x");
    EXPECT_STREQ(s.privPassword, "PrivPass-0123456789y");
    EXPECT_EQ(ToHex(s.engineIdPrefix, 4), "80009f09");
}

TEST(SnmpV3Settings, MalformedTextIsRefusedAndLeavesNothing) {
    const std::string good = kShipped;
    const std::string v35(35, 'p'), v36(36, 'p');
    // Three cases append one line to text that parses on its own, so the appended line is what
    // causes the refusal. In the engine ID cases, exactly eight hex digits are needed: seven, ten,
    // and eight with a 'G' all fail.
    const std::string cases[] = {
        "",
        "user = orvanusr\n",       // keys missing
        good + "user = other\n",   // repeated key
        good + "colour = blue\n",  // unknown key
        good + "just text\n",      // no '='
        "user =\nauth_password = a\npriv_password = b\nengine_id_prefix = 80009F09\n",
        "user = a b\nauth_password = a\npriv_password = b\nengine_id_prefix = 80009F09\n",
        "user = u\nauth_password = " + v36 + "\npriv_password = b\nengine_id_prefix = 80009F09\n",
        "user = u\nauth_password = a\npriv_password = b\nengine_id_prefix = 80009F0\n",
        "user = u\nauth_password = a\npriv_password = b\nengine_id_prefix = 80009F0G\n",
        "user = u\nauth_password = a\npriv_password = b\nengine_id_prefix = 80009F0901\n",
        std::string("user = u\xc3\xa9\nauth_password = a\npriv_password = b\n"
                    "engine_id_prefix = 80009F09\n"),
    };
    for (const std::string& text : cases) {
        SnmpV3Settings s;
        // Starting from a non-zero fill shows that a refusal clears the whole structure, so no
        // password parsed before the bad line stays behind.
        std::memset(&s, 0x5A, sizeof s);
        EXPECT_FALSE(ParseSnmpV3Settings(text, &s)) << text;
        const unsigned char* raw = reinterpret_cast<const unsigned char*>(&s);
        for (std::size_t i = 0; i < sizeof s; ++i) ASSERT_EQ(raw[i], 0) << text;
    }
    SnmpV3Settings s;
    // The counterpart to the 36-character case: 35 characters is the longest password accepted. It
    // also shows that upper-case hex digits are valid, so they are not why the cases above fail.
    EXPECT_TRUE(ParseSnmpV3Settings(
        "user = u\nauth_password = " + v35 + "\npriv_password = b\nengine_id_prefix = 80009F09\n",
        &s));
}

TEST(SnmpV3Settings, FileMissingTooLargeOrNotRegularIsRefused) {
    // Must be a writable array, because mkdtemp replaces the X characters in place and `dir` then
    // names the new directory.
    char dir[] = "/tmp/orvan-settings-XXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    std::string ok = std::string(dir) + "/ok.conf";
    std::string big = std::string(dir) + "/big.conf";
    // The temporary stream closes at the end of the statement, so the text is in the file before
    // the loader opens it.
    std::ofstream(ok) << kShipped;
    // The extra 5000 characters form a comment line, so the content is still well formed and its
    // size is the reason for the refusal.
    std::ofstream(big) << kShipped << std::string(5000, '#') << "\n";

    SnmpV3Settings s;
    EXPECT_TRUE(LoadSnmpV3SettingsFrom(ok.c_str(), &s));
    EXPECT_STREQ(s.userName, "orvanusr");
    EXPECT_FALSE(LoadSnmpV3SettingsFrom(big.c_str(), &s));
    EXPECT_FALSE(LoadSnmpV3SettingsFrom((std::string(dir) + "/none.conf").c_str(), &s));
    EXPECT_FALSE(LoadSnmpV3SettingsFrom(dir, &s));  // a directory
    EXPECT_FALSE(LoadSnmpV3SettingsFrom(nullptr, &s));

    // The environment variable overrides the built-in path. It is looked up on each call, as the
    // changed result after unsetenv shows, and it must be removed so that later tests in this
    // process do not use the temporary file.
    setenv(kSnmpV3SettingsEnv, ok.c_str(), 1);
    EXPECT_STREQ(SnmpV3SettingsPath(), ok.c_str());
    EXPECT_TRUE(LoadSnmpV3Settings(&s));
    unsetenv(kSnmpV3SettingsEnv);
    EXPECT_STREQ(SnmpV3SettingsPath(), orvan::paths::kSnmpV3Settings);

    // rmdir removes only an empty directory, so both files have to go first.
    unlink(ok.c_str());
    unlink(big.c_str());
    rmdir(dir);
}

TEST(SnmpV3Settings, ShippedFileHoldsTheDefaults) {
    SnmpV3Settings s;
    // Reads the packaged file from the source tree, not an installed copy. The expected values are
    // repeated here, so a change to the packaged defaults has to be made in this test too.
    ASSERT_TRUE(LoadSnmpV3SettingsFrom(ORVAN_SOURCE_DIR "/packaging/snmpv3.conf", &s));
    EXPECT_STREQ(s.userName, "orvanusr");
    EXPECT_STREQ(s.authPassword, "AuthPass-0123456789x");
    EXPECT_STREQ(s.privPassword, "PrivPass-0123456789y");
    EXPECT_EQ(ToHex(s.engineIdPrefix, 4), "80009f09");
    WipeSnmpV3Settings(&s);
    EXPECT_STREQ(s.userName, "");
}

}  // namespace
