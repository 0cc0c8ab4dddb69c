// USM security primitives: key localisation, HMAC-MD5-96, DES-CBC.
#include "snmp/Usm.h"

#include <cstdint>
#include <cstring>

#include <nettle/cbc.h>
#include <nettle/des.h>

#include "snmp/cMD5.h"

namespace orvan::ml {

namespace {

// Turns a password into keys for one SNMP engine, computes message authentication codes with them,
// and encrypts or decrypts message data with DES. The password is stretched to a digest, the
// digest is bound to the engine ID, and the result is expanded into an inner and an outer HMAC
// key. Each MD5 computation is a full run of MD5Init, MD5Update, MD5Final and md5FreeBuffer on one
// shared context, so a run must end before the next begins.
constexpr unsigned int kKeyStreamLength = 1048576;  // RFC 3414 A.2.1
constexpr unsigned int kBlock = 64;
constexpr int kDesBlock = 8;

void Wipe(void* p, std::size_t n) {
    detail::WipeSecret(p, n);
}

// One MD5 digest over the concatenation of two parts.
void Md5Of(const unsigned char* a, unsigned int aLen, const unsigned char* b, unsigned int bLen,
           unsigned char* digest) {
    // Two updates in a row hash the same as one over the joined octets, so no joint buffer is
    // needed.
    MD5Init();
    MD5Update(a, aLen);
    MD5Update(b, bLen);
    MD5Final(digest);
    md5FreeBuffer();
}

// nettle's block functions in the shape its CBC mode calls them.
void DesEncryptBlocks(const void* ctx, std::size_t length, std::uint8_t* dst,
                      const std::uint8_t* src) {
    des_encrypt(static_cast<const des_ctx*>(ctx), length, dst, src);
}

void DesDecryptBlocks(const void* ctx, std::size_t length, std::uint8_t* dst,
                      const std::uint8_t* src) {
    des_decrypt(static_cast<const des_ctx*>(ctx), length, dst, src);
}

// DES-CBC over `blocks` whole blocks; `iv` is copied, the caller's stays.
// The key's parity bits are ignored and weak keys are used as they are: the
// agent chose the key, this side only has to match its cipher.
void DesCbc(const unsigned char* key, const unsigned char* iv, unsigned char* dst,
            const unsigned char* src, unsigned long blocks, bool decrypt) {
    des_ctx des;
    unsigned char chain[kDesBlock];
    // nettle's CBC functions advance the IV buffer they are given, hence the working copy.
    std::memcpy(chain, iv, kDesBlock);
    static_cast<void>(des_set_key(&des, key));
    const std::size_t length = static_cast<std::size_t>(blocks) * kDesBlock;
    if (decrypt)
        cbc_decrypt(&des, DesDecryptBlocks, DES_BLOCK_SIZE, chain, length, dst, src);
    else
        cbc_encrypt(&des, DesEncryptBlocks, DES_BLOCK_SIZE, chain, length, dst, src);
    Wipe(&des, sizeof des);
    Wipe(chain, sizeof chain);
}

}  // namespace

void detail::WipeSecret(void* p, std::size_t n) {
    // Writes through a volatile pointer count as observable, so the compiler must keep them even
    // if the memory is not read again.
    volatile unsigned char* v = static_cast<volatile unsigned char*>(p);
    while (n-- != 0) *v++ = 0;
}

void detail::PasswordToKu(const unsigned char* password, unsigned int passwordlen,
                          unsigned char* ku) {
    unsigned char chunk[kBlock];
    // Runs on across blocks, so the password repeats without a break: with 10 characters the first
    // 64-octet block ends at index 4, and the next one starts with the fifth character.
    unsigned int index = 0;
    MD5Init();
    for (unsigned int count = 0; count < kKeyStreamLength; count += kBlock) {
        for (unsigned int i = 0; i < kBlock; ++i) {
            chunk[i] = password[index];
            // The wrap happens only when the index meets the length exactly. A length of 0 would
            // never match, so callers must rule it out, as Password_to_Key_md5 does.
            if (++index == passwordlen) index = 0;
        }
        MD5Update(chunk, kBlock);
    }
    MD5Final(ku);
    md5FreeBuffer();
    Wipe(chunk, sizeof chunk);
}

void Password_to_Key_md5(const unsigned char* password, unsigned int passwordlen,
                         const unsigned char* engineID, unsigned int engineLength,
                         unsigned char* key) {
    if (key == nullptr) return;
    if (password == nullptr || passwordlen == 0 || engineLength > kMaxEngineIdLength ||
        (engineID == nullptr && engineLength != 0)) {
        std::memset(key, 0, 16);
        return;
    }
    detail::PasswordToKu(password, passwordlen, key);

    // Localisation: MD5(Ku || engineID || Ku) from one 64-octet buffer.
    unsigned char local[16 + kMaxEngineIdLength + 16];
    // `key` holds Ku at this point and is overwritten by the final digest, so Ku is copied out
    // first.
    std::memcpy(local, key, 16);
    if (engineLength != 0) std::memcpy(local + 16, engineID, engineLength);
    std::memcpy(local + 16 + engineLength, key, 16);
    MD5Init();
    // 32 stands for the two copies of Ku. A 12-octet engine ID puts the second copy at offset 28
    // and hashes 44 octets; the longest ID fills the buffer exactly.
    MD5Update(local, engineLength + 32);
    MD5Final(key);
    md5FreeBuffer();
    Wipe(local, sizeof local);
}

void AuthKey2K1K2(unsigned char* authKey, unsigned char* K1, unsigned char* K2) {
    for (unsigned int i = 0; i < kBlock; ++i) {
        // Octets 16 to 63 are padding, so there K1 is plain 0x36 and K2 plain 0x5C. A key octet
        // 0x0B gives 0x3D in K1 and 0x57 in K2.
        unsigned char extended = i < 16 ? authKey[i] : 0;
        K1[i] = extended ^ 0x36;
        K2[i] = extended ^ 0x5C;
    }
}

void CalcuateAuthParams(unsigned char* msg, unsigned int msgLen, unsigned char* K1,
                        unsigned char* K2, unsigned char* authParams) {
    unsigned char inner[16];
    unsigned char outer[16];
    Md5Of(K1, kBlock, msg, msgLen, inner);
    Md5Of(K2, kBlock, inner, sizeof inner, outer);
    // Written after both digests are done, so `authParams` may point into `msg` itself. K1 and K2
    // are left unchanged and can serve further messages.
    std::memcpy(authParams, outer, 12);
    Wipe(inner, sizeof inner);
}

unsigned long DesEncryption(const unsigned char* key, const unsigned char* iv, unsigned char* in,
                            unsigned long len, unsigned char* out, int outSize) {
    if (key == nullptr || iv == nullptr || out == nullptr || (in == nullptr && len != 0)) return 0;
    // Rounds up to whole blocks: 13 gives 16, and 16 stays 16.
    unsigned long padded = (len + kDesBlock - 1) / kDesBlock * kDesBlock;
    if (outSize < 0 || static_cast<unsigned long>(outSize) < padded) return 0;
    if (len == 0) return 0;
    unsigned long whole = len / kDesBlock;
    unsigned long rest = len % kDesBlock;
    // The partial last block is encrypted from a zero-padded copy, so nothing
    // past `len` is read from the caller's buffer.
    unsigned char last[kDesBlock] = {};
    // The tail is saved before any output is written, which keeps encryption within one buffer
    // correct.
    if (rest != 0) std::memcpy(last, in + whole * kDesBlock, rest);
    unsigned char chain[kDesBlock];
    std::memcpy(chain, iv, kDesBlock);
    if (whole != 0) {
        DesCbc(key, chain, out, in, whole, false);
        // The last cipher block becomes the IV of the tail, so the two calls form one CBC chain.
        // For 13 octets, out[0..7] chains into the block written to out[8..15].
        std::memcpy(chain, out + (whole - 1) * kDesBlock, kDesBlock);
    }
    if (rest != 0) DesCbc(key, chain, out + whole * kDesBlock, last, 1, false);
    Wipe(last, sizeof last);
    // This is the input length, not the padded one: 13 is returned although 16 octets were
    // written.
    return len;
}

int DecryptMsgData(unsigned char* data, unsigned long len, unsigned char* privKey,
                   unsigned char* salt) {
    if (data == nullptr || privKey == nullptr || salt == nullptr) return 0;
    if (len % kDesBlock != 0) return 0;
    if (len == 0) return 1;
    unsigned char iv[kDesBlock];
    for (int i = 0; i < kDesBlock; ++i) iv[i] = privKey[8 + i] ^ salt[i];
    // The cipher text carries no check of its own: a wrong key or salt also ends with 1 and leaves
    // meaningless octets in `data`.
    DesCbc(privKey, iv, data, data, len / kDesBlock, true);
    Wipe(iv, sizeof iv);
    return 1;
}

}  // namespace orvan::ml
