// SNMPv1 message layer shared by both builds: BER lengths, the OID encoder,
// the GetRequest builder and the bounded GetResponse walk.
//
// The per-build differences (request size limit, accepted PDU tags, value
// buffer sizes, transport settings) are in snmpv1_builds.h; the public,
// named entry points of each build (CNetIO in NetIO.h, the plain
// functions in network.h) are thin wrappers over these.
#pragma once

#include <cstddef>

#include "snmp/snmp_constants.h"

namespace orvan {

// Called by a response walk for every variable binding: the encoded OID
// (content octets, no tag or length), its length, the value's tag, the value's
// content octets and their length. Both pointers point into the walked
// datagram and stay valid only during the call. The result is ignored by the
// SNMPv1 walk.
using VarbindCallback = bool (*)(const unsigned char* oid, int oidLength, unsigned char tag,
                                 const unsigned char* value, int valueLength);

namespace detail {

// The OID texts the encoder reads: longer texts are cut to this many
// characters. An encoding never exceeds kMaxEncodedOid bytes.
inline constexpr std::size_t kMaxOidText = 127;
inline constexpr std::size_t kMaxEncodedOid = 128;

// Encodes the dotted decimal `oidText` (first byte = first arc x 40 + second
// arc, kept to 8 bits; further arcs in base 128, most significant group
// first) into `out`, which must have room for kMaxEncodedOid bytes. Returns
// the number of bytes written; -1 if a pointer is null; 0 (nothing written)
// if the text holds a character other than a digit or '.'. Empty arcs count
// as 0; arcs wrap modulo 2^64.
int EncodeOid(const char* oidText, unsigned char* out);

// Number of bytes the BER length `length` takes (short form below 0x80).
std::size_t BerLengthSize(unsigned long length);

// Writes `length` in BER form so that it ends just before `end` and returns
// its first byte. The caller provides BerLengthSize(length) bytes before `end`.
unsigned char* EncodeBerLength(unsigned char* end, unsigned long length);

// Reads a BER length at `p`, trusting the caller that all of its bytes are
// there: below 0x80 the byte itself; else its low 7 bits count the following
// bytes, most significant first (none: 0). A length that does not fit an int
// is stored as -1. Returns the position behind the length.
const unsigned char* ParseBerLengthUnchecked(const unsigned char* p, int* length);

// Reads a BER length at `p` that must end at or before `end`, and whose value
// must fit an int. Returns the position behind it, or null when it does not.
const unsigned char* ParseBerLength(const unsigned char* p, const unsigned char* end,
                                    std::size_t* length);

// Builds an SNMPv1 GetRequest (version 0, request-id 0) for `count` bindings
// of the same OID into `out`. A null community stands for "public". Lengths
// are written in the short form while below 0x80 and in the long form above,
// so every community gives a well-formed message. Returns the message length,
// or -1 (nothing written) when `count` < 1, `oidText` or `out` is null, the
// OID does not encode, or the message would exceed `limit` bytes; `out` must
// have room for `limit` bytes.
int BuildGetRequest(int count, const char* oidText, const char* community, unsigned char* out,
                    int limit);

// What a walk may accept and what it hands back.
struct WalkRules {
    bool acceptPduA3 = false;  // accept PDU tag 0xA3 beside 0xA2
};

// Largest community text that WalkGetResponse copies out (longer ones are
// cut): the caller's `community` buffer needs kMaxCommunityCopy + 1 bytes.
inline constexpr std::size_t kMaxCommunityCopy = 1027;

struct WalkOutputs {
    int* version = nullptr;                  // first content byte of the version
    char* community = nullptr;               // kMaxCommunityCopy + 1 bytes
    unsigned char* requestId = nullptr;      // first content byte of each
    unsigned char* errorStatus = nullptr;
    unsigned char* errorIndex = nullptr;
};

// Walks one received datagram of `length` bytes as a GetResponse message and
// calls `callback` (may be null) for every binding, in order. Returns 1 for
// the expected shape, 0 otherwise; no read ever leaves the datagram. Outputs
// of an empty INTEGER are set to 0. Bindings handed over before a failure
// stay handed over.
int WalkGetResponse(const unsigned char* data, int length, const WalkRules& rules,
                    const WalkOutputs& outputs, VarbindCallback callback);

// Copies `valueLength` raw bytes of `value` into the `size`-byte `buffer`,
// cut to size - 1, and terminates it.
void StoreValueText(char* buffer, std::size_t size, const unsigned char* value, int valueLength);

// Copies the NUL-terminated `text` to `out`, at most `outSize` bytes with
// the terminator; nothing when `outSize` < 1.
void CopyTextBounded(char* out, int outSize, const char* text);

}  // namespace detail
}  // namespace orvan
