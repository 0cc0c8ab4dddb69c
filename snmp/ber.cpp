// SNMPv1 message layer shared by both builds.
#include "snmp/ber.h"

#include <climits>
#include <cstdint>
#include <cstring>

namespace orvan::detail {
namespace {

// Builds SNMPv1 GetRequest messages and walks the responses in BER form. A request is sized first
// and then written from its last byte to its first, so the content of each element is in place
// before its header. A response is read forwards through one Cursor passed by reference; each
// helper moves it past what it accepted, and the first failure ends the walk. Bindings reach the
// callback as pointers into the datagram, so they are valid only as long as that buffer is.
constexpr char kDefaultCommunity[] = "public";
// n dots separate n + 1 arcs, so even a text made only of dots fits the array.
constexpr std::size_t kMaxArcs = kMaxOidText + 1;  // one more than the dots

bool IsOidTextCharacter(char c) { return c == '.' || (c >= '0' && c <= '9'); }

// Splits the checked text into arcs (empty arcs are 0); returns their number.
std::size_t SplitArcs(const char* text, std::uint64_t* arcs) {
    // "1..3" gives 1, 0, 3, and an empty text gives the single arc 0. The text must hold only
    // digits and dots, since any other character would be taken as a digit.
    std::size_t count = 0;
    std::uint64_t value = 0;
    for (const char* c = text;; ++c) {
        if (*c == '.' || *c == '\0') {
            arcs[count++] = value;
            value = 0;
            if (*c == '\0') return count;
        } else {
            value = value * 10 + static_cast<std::uint64_t>(*c - '0');
        }
    }
}

// Writes one arc in base 128, most significant group first; returns the
// number of bytes written (1 to 10).
int WriteArc(std::uint64_t arc, unsigned char* out) {
    // 64 bits in groups of 7 need at most 10 groups.
    unsigned char groups[10];
    int count = 0;
    // Testing at the end makes arc 0 produce one group instead of none.
    do {
        groups[count++] = static_cast<unsigned char>(arc & 0x7F);
        arc >>= 7;
    } while (arc != 0);
    for (int i = 0; i < count; ++i) {
        const bool last = i == count - 1;
        // The groups were collected lowest first, so they are written in reverse, with the top bit
        // set on all but the last. 311 = 2 * 128 + 55 becomes 82 37.
        out[i] = static_cast<unsigned char>(groups[count - 1 - i] | (last ? 0x00 : 0x80));
    }
    return count;
}

// Size of a whole element (tag, length, content) with `content` bytes.
std::uint64_t ElementSize(std::uint64_t content) {
    // 5 content bytes make 7 in all; 200 make 203, because the length then takes two bytes.
    return 1 + BerLengthSize(static_cast<unsigned long>(content)) + content;
}

// Backward writers: each puts its bytes just before `p` and returns the new
// start.
unsigned char* PutBytes(unsigned char* p, const void* data, std::size_t size) {
    // Nothing checks for room here: the caller must have reserved it, as BuildGetRequest does by
    // computing the total first.
    p -= size;
    std::memcpy(p, data, size);
    return p;
}

unsigned char* PutHeader(unsigned char* p, unsigned char tag, std::size_t contentLength) {
    // Going backwards, the length is written before the tag, and the content must already stand at
    // `p`.
    p = EncodeBerLength(p, contentLength);
    *--p = tag;
    return p;
}

unsigned char* PutZeroInteger(unsigned char* p) {
    static constexpr unsigned char kZeroInteger[] = {kTagInteger, 0x01, 0x00};
    return PutBytes(p, kZeroInteger, sizeof kZeroInteger);
}

// A position inside a datagram that never passes `end`.
struct Cursor {
    const unsigned char* p;
    const unsigned char* end;

    std::size_t left() const { return static_cast<std::size_t>(end - p); }
};

// Reads a tag and a length that both lie within the datagram.
bool ReadHeader(Cursor& cursor, unsigned char* tag, std::size_t* length) {
    // Only the header is checked here; whether the content fits is left to the caller. After a
    // failure the cursor may already be past the tag, so reading must not go on from it.
    if (cursor.left() < 1) return false;
    *tag = *cursor.p++;
    const unsigned char* behind = ParseBerLength(cursor.p, cursor.end, length);
    if (behind == nullptr) return false;
    cursor.p = behind;
    return true;
}

// Reads a whole element whose content lies within the datagram; `expected`
// < 0 accepts any tag.
struct Element {
    unsigned char tag = 0;
    const unsigned char* content = nullptr;
    std::size_t length = 0;
};

bool ReadElement(Cursor& cursor, int expected, Element* element) {
    if (!ReadHeader(cursor, &element->tag, &element->length)) return false;
    if (expected >= 0 && element->tag != expected) return false;
    // Comparing with the bytes left, rather than adding the length to the pointer, avoids forming
    // a pointer beyond the datagram.
    if (element->length > cursor.left()) return false;
    element->content = cursor.p;
    cursor.p += element->length;
    return true;
}

// Reads a constructed header whose content must fill the rest exactly.
bool ReadEnclosingHeader(Cursor& cursor, unsigned char tag, bool alsoA3) {
    unsigned char found = 0;
    std::size_t length = 0;
    if (!ReadHeader(cursor, &found, &length)) return false;
    if (found != tag && !(alsoA3 && found == kTagPduA3)) return false;
    // Equality rejects both a datagram that was cut short and one with extra bytes behind the
    // message.
    return length == cursor.left();
}

// Gives the leading content byte, not the whole number: an integer with content 01 02 yields 1.
// Empty content yields 0.
unsigned char FirstContentByte(const Element& element) {
    return element.length > 0 ? element.content[0] : 0;
}

bool ReadIntegerInto(Cursor& cursor, unsigned char* out) {
    Element element;
    if (!ReadElement(cursor, kTagInteger, &element)) return false;
    if (out != nullptr) *out = FirstContentByte(element);
    return true;
}

// Walks the bindings of a non-empty list that ends at `listEnd`.
bool WalkBindings(Cursor& cursor, const unsigned char* listEnd, VarbindCallback callback) {
    while (cursor.p < listEnd) {
        unsigned char tag = 0;
        std::size_t skipped = 0;
        if (!ReadHeader(cursor, &tag, &skipped) || tag != kTagSequence) return false;
        Element oid;
        Element value;
        if (!ReadElement(cursor, kTagOid, &oid)) return false;
        if (!ReadElement(cursor, -1, &value)) return false;
        if (callback != nullptr) {
            // Each binding is delivered as soon as it is read, so the callback may have run for
            // earlier bindings when a later one is malformed and the walk fails. The int casts fit
            // because ParseBerLength accepts nothing above INT_MAX.
            callback(oid.content, static_cast<int>(oid.length), value.tag, value.content,
                     static_cast<int>(value.length));
        }
    }
    return true;
}

}  // namespace

int EncodeOid(const char* oidText, unsigned char* out) {
    if (oidText == nullptr || out == nullptr) return -1;
    char text[kMaxOidText + 1];
    const std::size_t size = strnlen(oidText, kMaxOidText);
    std::memcpy(text, oidText, size);
    text[size] = '\0';
    for (std::size_t i = 0; i < size; ++i) {
        if (!IsOidTextCharacter(text[i])) return 0;
    }
    std::uint64_t arcs[kMaxArcs];
    const std::size_t count = SplitArcs(text, arcs);
    const std::uint64_t second = count > 1 ? arcs[1] : 0;
    // The first two arcs share one byte: 1.3 gives 1 * 40 + 3 = 43, or 2B. A lone first arc counts
    // as if followed by 0.
    out[0] = static_cast<unsigned char>((arcs[0] * 40 + second) & 0xFF);
    int written = 1;
    for (std::size_t i = 2; i < count; ++i) written += WriteArc(arcs[i], out + written);
    return written;
}

// Must agree with EncodeBerLength, or the backward writing would miss the start of the buffer. 127
// needs 1 byte, 128 needs 2 and 256 needs 3.
std::size_t BerLengthSize(unsigned long length) {
    if (length < 0x80) return 1;
    std::size_t bytes = 0;
    for (; length != 0; length >>= 8) ++bytes;
    return 1 + bytes;
}

// Writes just before `end` and returns the new start. 300 = 0x012C becomes 82 01 2C.
unsigned char* EncodeBerLength(unsigned char* end, unsigned long length) {
    unsigned char* p = end;
    // Kept because the loop shifts `length` down to 0, and the original decides whether a count
    // byte is needed.
    const unsigned long value = length;
    do {
        *--p = static_cast<unsigned char>(length & 0xFF);
        length >>= 8;
    } while (length != 0);
    if (value >= 0x80) {
        const auto count = static_cast<unsigned char>(end - p);
        *--p = static_cast<unsigned char>(0x80 | count);
    }
    return p;
}

// Has no end to check against: the caller must guarantee that the length field is readable, which
// is up to 128 bytes. A length above INT_MAX is stored as -1.
const unsigned char* ParseBerLengthUnchecked(const unsigned char* p, int* length) {
    const unsigned char first = *p++;
    if (first < 0x80) {
        *length = first;
        return p;
    }
    const int count = first & 0x7F;
    std::uint64_t value = 0;
    bool tooLarge = false;
    for (int i = 0; i < count; ++i) {
        // The flag has to stick: the 32-bit mask drops high bits, so an oversized value could look
        // small again. The loop still reads every length byte, so the returned pointer is behind
        // the field even then.
        tooLarge = tooLarge || value > (INT_MAX >> 8);
        value = ((value << 8) | *p++) & 0xFFFFFFFFu;
    }
    *length = tooLarge || value > INT_MAX ? -1 : static_cast<int>(value);
    return p;
}

const unsigned char* ParseBerLength(const unsigned char* p, const unsigned char* end,
                                    std::size_t* length) {
    if (p == nullptr || p >= end) return nullptr;
    const unsigned char first = *p++;
    if (first < 0x80) {
        *length = first;
        return p;
    }
    const std::size_t count = first & 0x7F;
    // Checked once before the loop, so none of the reads below can pass `end`.
    if (count > static_cast<std::size_t>(end - p)) return nullptr;
    std::size_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        // 0x7FFFFF is the largest value that can take another byte, since 0x7FFFFF followed by FF
        // is exactly INT_MAX. Leading zero bytes do no harm.
        if (value > (INT_MAX >> 8)) return nullptr;
        value = (value << 8) | *p++;
    }
    if (value > INT_MAX) return nullptr;
    *length = value;
    return p;
}

int BuildGetRequest(int count, const char* oidText, const char* community, unsigned char* out,
                    int limit) {
    if (count < 1 || oidText == nullptr || out == nullptr) return -1;
    unsigned char oid[kMaxEncodedOid];
    const int oidLength = EncodeOid(oidText, oid);
    if (oidLength < 1) return -1;
    if (community == nullptr) community = kDefaultCommunity;
    const std::size_t communityLength = std::strlen(community);

    // Size everything first; write only a message that fits.
    const std::uint64_t binding = ElementSize(ElementSize(oidLength) + 2);
    // For one binding with a 5-byte OID and community "public": the OID element is 7 and the
    // binding 11, so the list content is 11, the PDU content 9 + 13 = 22, the message content 3 +
    // 8 + 24 = 35 and the total 37.
    const std::uint64_t list = static_cast<std::uint64_t>(count) * binding;
    if (list > static_cast<std::uint64_t>(limit)) return -1;
    // 9 covers the three zero integers of 3 bytes each; the 3 added below is the version.
    const std::uint64_t pdu = 9 + ElementSize(list);
    const std::uint64_t message = 3 + ElementSize(communityLength) + ElementSize(pdu);
    const std::uint64_t total = ElementSize(message);
    if (total > static_cast<std::uint64_t>(limit)) return -1;

    // Starts one past the last byte. The sizes above match what the writers produce, so the last
    // header ends up exactly at `out`.
    unsigned char* p = out + total;
    // All bindings are the same, so writing them from back to front does not affect their order.
    for (int i = 0; i < count; ++i) {
        static constexpr unsigned char kNullValue[] = {kTagNull, 0x00};
        p = PutBytes(p, kNullValue, sizeof kNullValue);
        p = PutBytes(p, oid, static_cast<std::size_t>(oidLength));
        p = PutHeader(p, kTagOid, static_cast<std::size_t>(oidLength));
        p = PutHeader(p, kTagSequence, ElementSize(oidLength) + 2);
    }
    p = PutHeader(p, kTagSequence, list);
    p = PutZeroInteger(p);  // error-index
    p = PutZeroInteger(p);  // error-status
    p = PutZeroInteger(p);  // request-id
    p = PutHeader(p, kTagGetRequest, pdu);
    p = PutBytes(p, community, communityLength);
    p = PutHeader(p, kTagOctetString, communityLength);
    p = PutZeroInteger(p);  // version: SNMPv1
    PutHeader(p, kTagSequence, message);
    return static_cast<int>(total);
}

int WalkGetResponse(const unsigned char* data, int length, const WalkRules& rules,
                    const WalkOutputs& outputs, VarbindCallback callback) {
    if (data == nullptr || length < 1) return 0;
    Cursor cursor{data, data + length};
    if (!ReadEnclosingHeader(cursor, kTagSequence, false)) return 0;

    Element version;
    if (!ReadElement(cursor, kTagInteger, &version)) return 0;
    // Outputs are filled while parsing goes on, so a return of 0 can leave some of them set.
    if (outputs.version != nullptr) *outputs.version = FirstContentByte(version);

    Element community;
    if (!ReadElement(cursor, kTagOctetString, &community)) return 0;
    if (outputs.community != nullptr) {
        // A longer community is cut. The caller's buffer needs kMaxCommunityCopy + 1 bytes because
        // of the terminator.
        const std::size_t size = community.length < kMaxCommunityCopy ? community.length
                                                                      : kMaxCommunityCopy;
        std::memcpy(outputs.community, community.content, size);
        outputs.community[size] = '\0';
    }

    if (!ReadEnclosingHeader(cursor, kTagGetResponse, rules.acceptPduA3)) return 0;
    if (!ReadIntegerInto(cursor, outputs.requestId)) return 0;
    if (!ReadIntegerInto(cursor, outputs.errorStatus)) return 0;
    if (!ReadIntegerInto(cursor, outputs.errorIndex)) return 0;

    unsigned char listTag = 0;
    std::size_t listLength = 0;
    if (!ReadHeader(cursor, &listTag, &listLength) || listTag != kTagSequence) return 0;
    if (listLength > cursor.left()) return 0;
    // An empty list is a valid response: the result is 1 and the callback is not run.
    if (listLength == 0) return 1;
    return WalkBindings(cursor, cursor.p + listLength, callback) ? 1 : 0;
}

// Cuts to fit: with a size of 8, a 12-byte value leaves 7 bytes and the terminator. A negative
// length counts as empty. Zero bytes in the value are copied, so the text can end early for string
// functions.
void StoreValueText(char* buffer, std::size_t size, const unsigned char* value, int valueLength) {
    if (buffer == nullptr || size == 0) return;
    std::size_t count = valueLength > 0 ? static_cast<std::size_t>(valueLength) : 0;
    if (count > size - 1) count = size - 1;
    if (count > 0) std::memcpy(buffer, value, count);
    buffer[count] = '\0';
}

void CopyTextBounded(char* out, int outSize, const char* text) {
    if (out == nullptr || outSize < 1) return;
    // Looks at no more than outSize - 1 characters, so a longer text is cut and not read to its
    // end.
    const std::size_t count = strnlen(text, static_cast<std::size_t>(outSize) - 1);
    std::memcpy(out, text, count);
    out[count] = '\0';
}

}  // namespace orvan::detail
