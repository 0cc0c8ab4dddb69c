// USM security primitives (RFC 3414): key localisation, HMAC-MD5-96 and
// DES-CBC privacy for the SNMPv3 client of markerlevel.
//
// Every MD5 computation here runs on the single context of cMD5.h, so these
// functions are not reentrant: call them from one thread at a time. Keys are
// never cached; callers keep them in their own buffers.
#pragma once

#include <cstddef>

namespace orvan::ml {

// Longest engine ID that key localisation accepts (RFC 3411 snmpEngineID).
inline constexpr unsigned int kMaxEngineIdLength = 32;

// RFC 3414 A.2.1: hashes one mebibyte of the password repeated (octet i of
// the stream is octet i mod `passwordlen` of the password), then localises
// that key Ku as MD5(Ku || engineID || Ku) into the 16-octet `key`. Nothing
// is allocated. With a null pointer, an empty password or an engine ID
// longer than kMaxEngineIdLength, `key` (if given) is set to 16 zero octets,
// which no agent accepts.
void Password_to_Key_md5(const unsigned char* password, unsigned int passwordlen,
                         const unsigned char* engineID, unsigned int engineLength,
                         unsigned char* key);

// HMAC key preparation: from the 16-octet authentication key, the 64-octet
// inner key K1 (key, zero padded, XOR 0x36) and outer key K2 (XOR 0x5C).
void AuthKey2K1K2(unsigned char* authKey, unsigned char* K1, unsigned char* K2);

// HMAC-MD5-96: the first 12 octets of MD5(K2 || MD5(K1 || msg)) into
// `authParams`. `msg` is the whole message with its authentication field
// set to zero octets.
void CalcuateAuthParams(unsigned char* msg, unsigned int msgLen, unsigned char* K1,
                        unsigned char* K2, unsigned char* authParams);

// DES-CBC encryption (RFC 3414 8.1.1) of `len` octets of `in` with the 8-octet
// `key` and the 8-octet `iv` (pre-IV XOR salt; not modified) into `out`,
// which receives `len` rounded up to a multiple of 8 octets; a partial last
// block is padded with zero octets. `in` and `out` may be the same buffer.
// Returns `len`; 0 when a pointer is null or `outSize` is smaller than the
// padded length (nothing is written then).
unsigned long DesEncryption(const unsigned char* key, const unsigned char* iv, unsigned char* in,
                            unsigned long len, unsigned char* out, int outSize);

// DES-CBC decryption in place of `len` octets of `data` with the 16-octet
// privacy key (DES key = octets 0-7, IV = octets 8-15 XOR the 8-octet salt).
// Returns 1; 0 (data untouched) when `len` is not a multiple of 8 or a
// pointer is null. A length of 0 returns 1 and changes nothing.
int DecryptMsgData(unsigned char* data, unsigned long len, unsigned char* privKey,
                   unsigned char* salt);

namespace detail {

// The first half of Password_to_Key_md5: the non-localised key Ku (16 octets)
// of a non-empty password.
void PasswordToKu(const unsigned char* password, unsigned int passwordlen, unsigned char* ku);

// Zeroes `n` octets of key material, passwords or plaintext at `p` in a way
// that the compiler does not drop.
void WipeSecret(void* p, std::size_t n);

}  // namespace detail
}  // namespace orvan::ml
