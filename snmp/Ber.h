// BER layer shared by both builds and SNMPv3: the bounded reader, the
// back-to-front writer, BER lengths, the OID encoder, the SNMPv1 GetRequest
// builder and the bounded GetResponse walk.
//
// The per-build differences (request size limit, accepted PDU tags, value
// buffer sizes, transport settings) are in SnmpV1Builds.h; the public,
// named entry points of each build (CNetIO in NetIO.h, the plain
// functions in network.h) are thin wrappers over these.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "snmp/SnmpConstants.h"

namespace orvan {

// Why a decoding step refused its input; kAccepted when it did not. The BER
// reader gives the first three; the SNMPv3 parser (SnmpV3.h) the rest.
enum class DecodeVerdict {
    kAccepted,
    kTruncated,        // the datagram or an enclosing element ends inside an element
    kLengthTooLong,    // a BER length whose value does not fit an int
    kBadTag,           // an element whose tag its place does not allow
    kTrailingData,     // octets behind the message
    kEngineIdTooLong,  // more than kSnmpV3MaxEngineIdLength octets
    kBadAuthParams,    // an authentication field that is not 12 octets
    kHmacMismatch,     // the HMAC-MD5-96 does not match
    kDecryptFailed,    // encrypted data that is not whole DES blocks
    kWrongEngine,      // contextEngineID differs from the authoritative engine ID
    kNotResponse,      // a PDU other than Response, A3 or Report; unauthenticated non-Report
};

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

// One element read by BerReader: its tag and its content octets, which lie
// wholly inside the span the reader was given.
struct BerElement {
    std::uint8_t tag = 0;
    std::span<const std::uint8_t> content;

    // The first content octet; 0 for empty content.
    std::uint8_t FirstOctet() const { return content.empty() ? 0 : content[0]; }
    // One past the last content octet.
    const std::uint8_t* end() const { return content.data() + content.size(); }
};

// Bounded BER reader: holds what is left of a span, and every step reads
// from the front of it. A step that refuses says why (kTruncated: the
// element's header or content does not fit in what is left; kLengthTooLong:
// a length that does not fit an int; kBadTag: another tag than required)
// and leaves the reader where it was.
class BerReader {
public:
    explicit BerReader(std::span<const std::uint8_t> rest) : rest_(rest) {}

    // Reads the header of the next element, whose content must fit in what is
    // left; what is left then starts at its first content octet.
    DecodeVerdict Enter(BerElement* element);
    // Enter, with a required tag.
    DecodeVerdict Enter(std::uint8_t tag, BerElement* element);
    // Reads a whole element with a required tag; what is left starts behind it.
    DecodeVerdict Take(std::uint8_t tag, BerElement* element);
    // Reads a whole element of any tag.
    DecodeVerdict TakeAny(BerElement* element);
    // Steps over a whole element with a required tag.
    DecodeVerdict Skip(std::uint8_t tag);

    std::span<const std::uint8_t> rest() const { return rest_; }
    const std::uint8_t* pos() const { return rest_.data(); }

private:
    std::span<const std::uint8_t> rest_;
};

// Back-to-front BER writer over a fixed work area. Every write checks the
// room left; after a refused write the writer stays failed, so callers check
// ok() once at the end and copy nothing out of a failed build.
class BerWriter {
public:
    BerWriter(std::uint8_t* area, std::size_t size)
        : begin_(area), pos_(area + size), end_(area + size) {}

    void Put(const void* data, std::size_t n);
    void Zeros(std::size_t n);
    void Byte(std::uint8_t b) { Put(&b, 1); }
    void Length(unsigned long length);
    // Tag and BER length in front of everything written since `mark`
    // (a size() taken earlier).
    void Wrap(std::uint8_t tag, std::size_t mark);
    // A primitive element: tag, BER length, `n` content octets.
    void Element(std::uint8_t tag, const void* content, std::size_t n);
    // A non-negative INTEGER from its `n` >= 1 value octets, most significant
    // first; a 00 octet goes in front when the first has its high bit set.
    void UnsignedInteger(const std::uint8_t* octets, std::size_t n);
    // INTEGER 0 (02 01 00).
    void ZeroInteger();

    bool ok() const { return ok_; }
    std::size_t size() const { return static_cast<std::size_t>(end_ - pos_); }
    const std::uint8_t* data() const { return pos_; }

    // Copies the result to `out` (which may be the work area itself); the
    // length, or -1 after a failure.
    int CopyTo(std::uint8_t* out) const;

private:
    bool Room(std::size_t n);

    std::uint8_t* begin_;
    std::uint8_t* pos_;
    std::uint8_t* end_;
    bool ok_ = true;
};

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
    int* version = nullptr;              // first content byte of the version
    char* community = nullptr;           // kMaxCommunityCopy + 1 bytes
    unsigned char* requestId = nullptr;  // first content byte of each
    unsigned char* errorStatus = nullptr;
    unsigned char* errorIndex = nullptr;
};

// Walks one received datagram of `length` bytes as a GetResponse message and
// calls `callback` (may be null) for every binding, in order. Returns
// kAccepted for the expected shape, else why not (kTruncated also for no
// data); no read ever leaves the datagram. Outputs of an empty INTEGER are
// set to 0. Bindings handed over before a failure stay handed over.
DecodeVerdict WalkGetResponse(const unsigned char* data, int length, const WalkRules& rules,
                              const WalkOutputs& outputs, VarbindCallback callback);

// The 1 (accepted) or 0 that both builds' response parsers return.
inline int WalkResult(DecodeVerdict verdict) {
    return verdict == DecodeVerdict::kAccepted ? 1 : 0;
}

// Copies `valueLength` raw bytes of `value` into the `size`-byte `buffer`,
// cut to size - 1, and terminates it.
void StoreValueText(char* buffer, std::size_t size, const unsigned char* value, int valueLength);

// Copies the NUL-terminated `text` to `out`, at most `outSize` bytes with
// the terminator; nothing when `outSize` < 1.
void CopyTextBounded(char* out, int outSize, const char* text);

}  // namespace detail
}  // namespace orvan
