// MD5 (RFC 1321) with one process-wide context, used by the SNMPv3 USM code.
//
// Calling order for every digest: MD5Init, MD5Update (any number of times),
// MD5Final, md5FreeBuffer. The context is global, so digests must never be
// interleaved and the unit must be used from one thread at a time.
#pragma once

#include <cstdint>

namespace orvan::ml {

// The one MD5 context: state words A-D, the 64-bit count of input bits (low
// word first) and the partial input block. Meaningful only between MD5Init
// and MD5Final; MD5Final zeroes all of it.
struct MD5Context {
    std::uint32_t buf[4];
    std::uint32_t bits[2];
    unsigned char in[64];
};

extern MD5Context ctx;

// Text of the last digest made by MD5FinalToString: 32 upper-case hex digits
// and a terminating NUL.
extern char ms8_MD5[64];

// A read buffer owned by the unit (released by md5FreeBuffer); nothing in
// this package allocates it, so it stays null.
extern unsigned char* mp_s8ReadBuffer;

// Puts the unit into its initial state (read buffer pointer null).
void md5cMD5();

// Starts a digest: read buffer pointer null, RFC 1321 initial state, count 0.
void MD5Init();

// Feeds `len` octets; whole 64-octet blocks are transformed at once, the rest
// waits in the context. `data` may be null only when `len` is 0.
void MD5Update(const unsigned char* data, unsigned int len);

// Pads, writes the 16-octet digest to `digest`, then zeroes the whole context.
void MD5Final(unsigned char* digest);

// MD5Final into a local digest; returns ms8_MD5 holding it as hex text.
char* MD5FinalToString();

// Releases the read buffer if one is set, and forgets it.
void md5FreeBuffer();

// Byte-order hook for `longs` 32-bit words at `buf`: a no-op on a
// little-endian host, a swap to little-endian order on a big-endian one.
void md5byteReverse(unsigned char* buf, unsigned int longs);

}  // namespace orvan::ml
