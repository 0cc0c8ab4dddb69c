// MD5 (RFC 1321) over the single process-wide context.
#include "snmp/cMD5.h"

#include <bit>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace orvan::ml {

// Computes MD5 digests of data fed in pieces, keeping the running state in the one global context.
// MD5Init sets the state words and the bit count, MD5Update collects input into 64-byte blocks and
// hands full ones to Transform, and MD5Final pads, writes out the 16 bytes and zeroes the context.
// MD5FinalToString goes through MD5Final and leaves hex text in a global buffer. Because the wipe
// clears the state words too, a new digest has to start with MD5Init.
MD5Context ctx;
char ms8_MD5[64];
unsigned char* mp_s8ReadBuffer = nullptr;

namespace {

// Words of a block in host order, read without alignment assumptions.
inline std::uint32_t LoadLe32(const unsigned char* p) {
    std::uint32_t v;
    std::memcpy(&v, p, sizeof v);
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    return v;
}

inline void StoreLe32(unsigned char* p, std::uint32_t v) {
    if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
    std::memcpy(p, &v, sizeof v);
}

// One step: w = x + ((w + f + data) <<< s). The second round's function is
// written as a sum of two disjoint terms, which shortens the dependency chain.
#define MD5_F1(x, y, z) ((z) ^ ((x) & ((y) ^ (z))))
#define MD5_F3(x, y, z) ((x) ^ (y) ^ (z))
#define MD5_F4(x, y, z) ((y) ^ ((x) | ~(z)))
#define MD5_STEP(f, w, x, y, z, data, s) ((w) += f(x, y, z) + (data), (w) = std::rotl((w), s) + (x))
#define MD5_STEP2(w, x, y, z, data, s) \
    ((w) += (data) + ((y) & ~(z)), (w) += ((x) & (z)), (w) = std::rotl((w), s) + (x))

// Folds one 64-octet block into `state`.
void Transform(std::uint32_t state[4], const unsigned char* block) {
    std::uint32_t m[16];
    for (std::size_t i = 0; i < 16; ++i) m[i] = LoadLe32(block + 4 * i);
    std::uint32_t a = state[0], b = state[1], c = state[2], d = state[3];

    MD5_STEP(MD5_F1, a, b, c, d, m[0] + 0xd76aa478, 7);
    MD5_STEP(MD5_F1, d, a, b, c, m[1] + 0xe8c7b756, 12);
    MD5_STEP(MD5_F1, c, d, a, b, m[2] + 0x242070db, 17);
    MD5_STEP(MD5_F1, b, c, d, a, m[3] + 0xc1bdceee, 22);
    MD5_STEP(MD5_F1, a, b, c, d, m[4] + 0xf57c0faf, 7);
    MD5_STEP(MD5_F1, d, a, b, c, m[5] + 0x4787c62a, 12);
    MD5_STEP(MD5_F1, c, d, a, b, m[6] + 0xa8304613, 17);
    MD5_STEP(MD5_F1, b, c, d, a, m[7] + 0xfd469501, 22);
    MD5_STEP(MD5_F1, a, b, c, d, m[8] + 0x698098d8, 7);
    MD5_STEP(MD5_F1, d, a, b, c, m[9] + 0x8b44f7af, 12);
    MD5_STEP(MD5_F1, c, d, a, b, m[10] + 0xffff5bb1, 17);
    MD5_STEP(MD5_F1, b, c, d, a, m[11] + 0x895cd7be, 22);
    MD5_STEP(MD5_F1, a, b, c, d, m[12] + 0x6b901122, 7);
    MD5_STEP(MD5_F1, d, a, b, c, m[13] + 0xfd987193, 12);
    MD5_STEP(MD5_F1, c, d, a, b, m[14] + 0xa679438e, 17);
    MD5_STEP(MD5_F1, b, c, d, a, m[15] + 0x49b40821, 22);

    MD5_STEP2(a, b, c, d, m[1] + 0xf61e2562, 5);
    MD5_STEP2(d, a, b, c, m[6] + 0xc040b340, 9);
    MD5_STEP2(c, d, a, b, m[11] + 0x265e5a51, 14);
    MD5_STEP2(b, c, d, a, m[0] + 0xe9b6c7aa, 20);
    MD5_STEP2(a, b, c, d, m[5] + 0xd62f105d, 5);
    MD5_STEP2(d, a, b, c, m[10] + 0x02441453, 9);
    MD5_STEP2(c, d, a, b, m[15] + 0xd8a1e681, 14);
    MD5_STEP2(b, c, d, a, m[4] + 0xe7d3fbc8, 20);
    MD5_STEP2(a, b, c, d, m[9] + 0x21e1cde6, 5);
    MD5_STEP2(d, a, b, c, m[14] + 0xc33707d6, 9);
    MD5_STEP2(c, d, a, b, m[3] + 0xf4d50d87, 14);
    MD5_STEP2(b, c, d, a, m[8] + 0x455a14ed, 20);
    MD5_STEP2(a, b, c, d, m[13] + 0xa9e3e905, 5);
    MD5_STEP2(d, a, b, c, m[2] + 0xfcefa3f8, 9);
    MD5_STEP2(c, d, a, b, m[7] + 0x676f02d9, 14);
    MD5_STEP2(b, c, d, a, m[12] + 0x8d2a4c8a, 20);

    MD5_STEP(MD5_F3, a, b, c, d, m[5] + 0xfffa3942, 4);
    MD5_STEP(MD5_F3, d, a, b, c, m[8] + 0x8771f681, 11);
    MD5_STEP(MD5_F3, c, d, a, b, m[11] + 0x6d9d6122, 16);
    MD5_STEP(MD5_F3, b, c, d, a, m[14] + 0xfde5380c, 23);
    MD5_STEP(MD5_F3, a, b, c, d, m[1] + 0xa4beea44, 4);
    MD5_STEP(MD5_F3, d, a, b, c, m[4] + 0x4bdecfa9, 11);
    MD5_STEP(MD5_F3, c, d, a, b, m[7] + 0xf6bb4b60, 16);
    MD5_STEP(MD5_F3, b, c, d, a, m[10] + 0xbebfbc70, 23);
    MD5_STEP(MD5_F3, a, b, c, d, m[13] + 0x289b7ec6, 4);
    MD5_STEP(MD5_F3, d, a, b, c, m[0] + 0xeaa127fa, 11);
    MD5_STEP(MD5_F3, c, d, a, b, m[3] + 0xd4ef3085, 16);
    MD5_STEP(MD5_F3, b, c, d, a, m[6] + 0x04881d05, 23);
    MD5_STEP(MD5_F3, a, b, c, d, m[9] + 0xd9d4d039, 4);
    MD5_STEP(MD5_F3, d, a, b, c, m[12] + 0xe6db99e5, 11);
    MD5_STEP(MD5_F3, c, d, a, b, m[15] + 0x1fa27cf8, 16);
    MD5_STEP(MD5_F3, b, c, d, a, m[2] + 0xc4ac5665, 23);

    MD5_STEP(MD5_F4, a, b, c, d, m[0] + 0xf4292244, 6);
    MD5_STEP(MD5_F4, d, a, b, c, m[7] + 0x432aff97, 10);
    MD5_STEP(MD5_F4, c, d, a, b, m[14] + 0xab9423a7, 15);
    MD5_STEP(MD5_F4, b, c, d, a, m[5] + 0xfc93a039, 21);
    MD5_STEP(MD5_F4, a, b, c, d, m[12] + 0x655b59c3, 6);
    MD5_STEP(MD5_F4, d, a, b, c, m[3] + 0x8f0ccc92, 10);
    MD5_STEP(MD5_F4, c, d, a, b, m[10] + 0xffeff47d, 15);
    MD5_STEP(MD5_F4, b, c, d, a, m[1] + 0x85845dd1, 21);
    MD5_STEP(MD5_F4, a, b, c, d, m[8] + 0x6fa87e4f, 6);
    MD5_STEP(MD5_F4, d, a, b, c, m[15] + 0xfe2ce6e0, 10);
    MD5_STEP(MD5_F4, c, d, a, b, m[6] + 0xa3014314, 15);
    MD5_STEP(MD5_F4, b, c, d, a, m[13] + 0x4e0811a1, 21);
    MD5_STEP(MD5_F4, a, b, c, d, m[4] + 0xf7537e82, 6);
    MD5_STEP(MD5_F4, d, a, b, c, m[11] + 0xbd3af235, 10);
    MD5_STEP(MD5_F4, c, d, a, b, m[2] + 0x2ad7d2bb, 15);
    MD5_STEP(MD5_F4, b, c, d, a, m[9] + 0xeb86d391, 21);

    state[0] += a;
    state[1] += b;
    state[2] += c;
    state[3] += d;
}

#undef MD5_F1
#undef MD5_F3
#undef MD5_F4
#undef MD5_STEP
#undef MD5_STEP2

}  // namespace

void md5cMD5() {
    mp_s8ReadBuffer = nullptr;
}

void MD5Init() {
    mp_s8ReadBuffer = nullptr;
    ctx.buf[0] = 0x67452301;
    ctx.buf[1] = 0xefcdab89;
    ctx.buf[2] = 0x98badcfe;
    ctx.buf[3] = 0x10325476;
    ctx.bits[0] = 0;
    ctx.bits[1] = 0;
}

void MD5Update(const unsigned char* data, unsigned int len) {
    if (len == 0) return;
    // Bytes already waiting in ctx.in, taken from the bit count before it is raised. After 70
    // bytes the count is 560; 560 >> 3 is 70, and 70 & 0x3f is 6.
    std::uint32_t used = (ctx.bits[0] >> 3) & 0x3f;
    std::uint32_t low = ctx.bits[0] + (static_cast<std::uint32_t>(len) << 3);
    // A sum smaller than the old value means the low word wrapped, so one is carried into the high
    // word.
    if (low < ctx.bits[0]) ctx.bits[1]++;
    ctx.bits[0] = low;
    // The shift by 3 above loses the top three bits of `len`, which belong in the high word. For a
    // `len` of 0x20000000 the low word gains 0 and the high word gains 1.
    ctx.bits[1] += static_cast<std::uint32_t>(len) >> 29;

    if (used != 0) {
        std::uint32_t room = 64 - used;
        if (len < room) {
            std::memcpy(ctx.in + used, data, len);
            return;
        }
        // With 6 bytes waiting and 60 new ones, `room` is 58: these complete the block, and the
        // other 2 end up at the start of ctx.in.
        std::memcpy(ctx.in + used, data, room);
        Transform(ctx.buf, ctx.in);
        data += room;
        len -= room;
    }
    // Full blocks are read straight from the caller's memory; LoadLe32 copes with any alignment.
    for (; len >= 64; data += 64, len -= 64) Transform(ctx.buf, data);
    if (len != 0) std::memcpy(ctx.in, data, len);
}

void MD5Final(unsigned char* digest) {
    std::uint32_t used = (ctx.bits[0] >> 3) & 0x3f;
    ctx.in[used++] = 0x80;
    if (used > 56) {
        std::memset(ctx.in + used, 0, 64 - used);
        Transform(ctx.buf, ctx.in);
        used = 0;
    }
    std::memset(ctx.in + used, 0, 56 - used);
    StoreLe32(ctx.in + 56, ctx.bits[0]);
    StoreLe32(ctx.in + 60, ctx.bits[1]);
    Transform(ctx.buf, ctx.in);
    for (std::size_t i = 0; i < 4; ++i) StoreLe32(digest + 4 * i, ctx.buf[i]);
    // A finished digest leaves nothing of its input (keys, passwords) behind.
    volatile unsigned char* wipe = reinterpret_cast<volatile unsigned char*>(&ctx);
    for (std::size_t i = 0; i < sizeof ctx; ++i) wipe[i] = 0;
}

char* MD5FinalToString() {
    unsigned char digest[16];
    MD5Final(digest);
    for (std::size_t i = 0; i < 16; ++i) std::snprintf(ms8_MD5 + 2 * i, 3, "%02X", digest[i]);
    return ms8_MD5;
}

void md5FreeBuffer() {
    if (mp_s8ReadBuffer != nullptr) {
        std::free(mp_s8ReadBuffer);
        // Clearing the pointer makes a repeated call do nothing instead of freeing the same memory
        // twice.
        mp_s8ReadBuffer = nullptr;
    }
}

void md5byteReverse(unsigned char* buf, unsigned int longs) {
    if constexpr (std::endian::native == std::endian::little) {
        (void)buf;
        (void)longs;
    } else {
        // The swap is its own inverse, so a second call over the same words would undo the first.
        for (unsigned int i = 0; i < longs; ++i, buf += 4) {
            std::uint32_t v;
            std::memcpy(&v, buf, 4);
            v = __builtin_bswap32(v);
            std::memcpy(buf, &v, 4);
        }
    }
}

}  // namespace orvan::ml
