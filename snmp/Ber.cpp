// BER layer shared by both builds and SNMPv3.
#include "snmp/Ber.h"

#include <algorithm>
#include <climits>
#include <cstdint>
#include <cstring>

namespace orvan::detail {
namespace {

constexpr char kDefaultCommunity[] = "public";
constexpr std::size_t kMaxArcs = kMaxOidText + 1;  // one more than the dots

bool IsOidTextCharacter(char c) {
    return c == '.' || (c >= '0' && c <= '9');
}

// Splits the checked text into arcs (empty arcs are 0); returns their number.
std::size_t SplitArcs(const char* text, std::uint64_t* arcs) {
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
    unsigned char groups[10];
    int count = 0;
    do {
        groups[count++] = static_cast<unsigned char>(arc & 0x7F);
        arc >>= 7;
    } while (arc != 0);
    for (int i = 0; i < count; ++i) {
        const bool last = i == count - 1;
        out[i] = static_cast<unsigned char>(groups[count - 1 - i] | (last ? 0x00 : 0x80));
    }
    return count;
}

// Size of a whole element (tag, length, content) with `content` bytes.
std::uint64_t ElementSize(std::uint64_t content) {
    return 1 + BerLengthSize(static_cast<unsigned long>(content)) + content;
}

// Reads the BER length at the front of `rest`; `rest` then starts behind it.
DecodeVerdict ReadLength(std::span<const std::uint8_t>& rest, std::size_t* length) {
    if (rest.empty()) return DecodeVerdict::kTruncated;
    const std::uint8_t first = rest[0];
    rest = rest.subspan(1);
    if (first < 0x80) {
        *length = first;
        return DecodeVerdict::kAccepted;
    }
    const std::size_t count = first & 0x7F;
    if (count > rest.size()) return DecodeVerdict::kTruncated;
    std::size_t value = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (value > (INT_MAX >> 8)) return DecodeVerdict::kLengthTooLong;
        value = (value << 8) | rest[i];
    }
    if (value > INT_MAX) return DecodeVerdict::kLengthTooLong;
    rest = rest.subspan(count);
    *length = value;
    return DecodeVerdict::kAccepted;
}

// Returns the verdict from the enclosing function unless `step` accepted.
#define ORVAN_BER_STEP(step)                                       \
    do {                                                           \
        const DecodeVerdict verdict_ = (step);                     \
        if (verdict_ != DecodeVerdict::kAccepted) return verdict_; \
    } while (false)

DecodeVerdict ReadIntegerInto(BerReader& reader, unsigned char* out) {
    BerElement element;
    ORVAN_BER_STEP(reader.Take(kTagInteger, &element));
    if (out != nullptr) *out = element.FirstOctet();
    return DecodeVerdict::kAccepted;
}

// Walks the bindings of a list that ends at `listEnd`.
DecodeVerdict WalkBindings(BerReader& reader, const std::uint8_t* listEnd,
                           VarbindCallback callback) {
    while (reader.pos() < listEnd) {
        BerElement binding, oid, value;
        ORVAN_BER_STEP(reader.Enter(kTagSequence, &binding));
        ORVAN_BER_STEP(reader.Take(kTagOid, &oid));
        ORVAN_BER_STEP(reader.TakeAny(&value));
        if (callback != nullptr) {
            callback(oid.content.data(), static_cast<int>(oid.content.size()), value.tag,
                     value.content.data(), static_cast<int>(value.content.size()));
        }
    }
    return DecodeVerdict::kAccepted;
}

// Reads the header of a constructed element with one of the allowed tags
// whose content fills the rest exactly.
DecodeVerdict EnterEnclosing(BerReader& reader, std::uint8_t tag, bool alsoA3) {
    BerElement element;
    ORVAN_BER_STEP(reader.Enter(&element));
    if (element.tag != tag && !(alsoA3 && element.tag == kTagPduA3)) return DecodeVerdict::kBadTag;
    if (element.content.size() != reader.rest().size()) return DecodeVerdict::kTrailingData;
    return DecodeVerdict::kAccepted;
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
    out[0] = static_cast<unsigned char>((arcs[0] * 40 + second) & 0xFF);
    int written = 1;
    for (std::size_t i = 2; i < count; ++i) written += WriteArc(arcs[i], out + written);
    return written;
}

std::size_t BerLengthSize(unsigned long length) {
    if (length < 0x80) return 1;
    std::size_t bytes = 0;
    for (; length != 0; length >>= 8) ++bytes;
    return 1 + bytes;
}

unsigned char* EncodeBerLength(unsigned char* end, unsigned long length) {
    unsigned char* p = end;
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
        tooLarge = tooLarge || value > (INT_MAX >> 8);
        value = ((value << 8) | *p++) & 0xFFFFFFFFu;
    }
    *length = tooLarge || value > INT_MAX ? -1 : static_cast<int>(value);
    return p;
}

DecodeVerdict BerReader::Enter(BerElement* element) {
    if (rest_.size() < 2) return DecodeVerdict::kTruncated;
    std::span<const std::uint8_t> rest = rest_.subspan(1);
    std::size_t length = 0;
    if (const DecodeVerdict v = ReadLength(rest, &length); v != DecodeVerdict::kAccepted) return v;
    if (length > rest.size()) return DecodeVerdict::kTruncated;
    element->tag = rest_[0];
    element->content = rest.first(length);
    rest_ = rest;
    return DecodeVerdict::kAccepted;
}

DecodeVerdict BerReader::Enter(std::uint8_t tag, BerElement* element) {
    BerReader probe(rest_);
    BerElement found;
    if (const DecodeVerdict v = probe.Enter(&found); v != DecodeVerdict::kAccepted) return v;
    if (found.tag != tag) return DecodeVerdict::kBadTag;
    *element = found;
    rest_ = probe.rest_;
    return DecodeVerdict::kAccepted;
}

DecodeVerdict BerReader::Take(std::uint8_t tag, BerElement* element) {
    const DecodeVerdict v = Enter(tag, element);
    if (v == DecodeVerdict::kAccepted) rest_ = rest_.subspan(element->content.size());
    return v;
}

DecodeVerdict BerReader::TakeAny(BerElement* element) {
    const DecodeVerdict v = Enter(element);
    if (v == DecodeVerdict::kAccepted) rest_ = rest_.subspan(element->content.size());
    return v;
}

DecodeVerdict BerReader::Skip(std::uint8_t tag) {
    BerElement element;
    return Take(tag, &element);
}

bool BerWriter::Room(std::size_t n) {
    if (ok_ && n <= static_cast<std::size_t>(pos_ - begin_)) return true;
    ok_ = false;
    return false;
}

void BerWriter::Put(const void* data, std::size_t n) {
    if (!Room(n)) return;
    pos_ -= n;
    if (n != 0) std::memcpy(pos_, data, n);
}

void BerWriter::Zeros(std::size_t n) {
    if (!Room(n)) return;
    pos_ -= n;
    std::memset(pos_, 0, n);
}

void BerWriter::Length(unsigned long length) {
    if (Room(BerLengthSize(length))) pos_ = EncodeBerLength(pos_, length);
}

void BerWriter::Wrap(std::uint8_t tag, std::size_t mark) {
    Length(static_cast<unsigned long>(size() - mark));
    Byte(tag);
}

void BerWriter::Element(std::uint8_t tag, const void* content, std::size_t n) {
    Put(content, n);
    Length(n);
    Byte(tag);
}

void BerWriter::UnsignedInteger(const std::uint8_t* octets, std::size_t n) {
    const bool pad = (octets[0] & 0x80) != 0;
    Put(octets, n);
    if (pad) Byte(0x00);
    Length(static_cast<unsigned long>(n + (pad ? 1 : 0)));
    Byte(kTagInteger);
}

void BerWriter::ZeroInteger() {
    static constexpr std::uint8_t kZero = 0;
    UnsignedInteger(&kZero, 1);
}

int BerWriter::CopyTo(std::uint8_t* out) const {
    if (!ok_) return -1;
    std::memmove(out, pos_, size());
    return static_cast<int>(size());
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
    const std::uint64_t binding =
        ElementSize(ElementSize(static_cast<std::uint64_t>(oidLength)) + 2);
    const std::uint64_t list = static_cast<std::uint64_t>(count) * binding;
    if (list > static_cast<std::uint64_t>(limit)) return -1;
    const std::uint64_t pdu = 9 + ElementSize(list);
    const std::uint64_t message = 3 + ElementSize(communityLength) + ElementSize(pdu);
    const std::uint64_t total = ElementSize(message);
    if (total > static_cast<std::uint64_t>(limit)) return -1;

    BerWriter w(out, static_cast<std::size_t>(total));
    for (int i = 0; i < count; ++i) {
        const std::size_t mark = w.size();
        w.Element(kTagNull, nullptr, 0);
        w.Element(kTagOid, oid, static_cast<std::size_t>(oidLength));
        w.Wrap(kTagSequence, mark);
    }
    w.Wrap(kTagSequence, 0);
    w.ZeroInteger();  // error-index
    w.ZeroInteger();  // error-status
    w.ZeroInteger();  // request-id
    w.Wrap(kTagGetRequest, 0);
    w.Element(kTagOctetString, community, communityLength);
    w.ZeroInteger();  // version: SNMPv1
    w.Wrap(kTagSequence, 0);
    return w.ok() ? static_cast<int>(total) : -1;
}

DecodeVerdict WalkGetResponse(const unsigned char* data, int length, const WalkRules& rules,
                              const WalkOutputs& outputs, VarbindCallback callback) {
    if (data == nullptr || length < 1) return DecodeVerdict::kTruncated;
    BerReader reader({data, static_cast<std::size_t>(length)});
    ORVAN_BER_STEP(EnterEnclosing(reader, kTagSequence, false));

    BerElement version;
    ORVAN_BER_STEP(reader.Take(kTagInteger, &version));
    if (outputs.version != nullptr) *outputs.version = version.FirstOctet();

    BerElement community;
    ORVAN_BER_STEP(reader.Take(kTagOctetString, &community));
    if (outputs.community != nullptr) {
        const std::size_t size = std::min(community.content.size(), kMaxCommunityCopy);
        std::memcpy(outputs.community, community.content.data(), size);
        outputs.community[size] = '\0';
    }

    ORVAN_BER_STEP(EnterEnclosing(reader, kTagGetResponse, rules.acceptPduA3));
    ORVAN_BER_STEP(ReadIntegerInto(reader, outputs.requestId));
    ORVAN_BER_STEP(ReadIntegerInto(reader, outputs.errorStatus));
    ORVAN_BER_STEP(ReadIntegerInto(reader, outputs.errorIndex));

    BerElement list;
    ORVAN_BER_STEP(reader.Enter(kTagSequence, &list));
    return WalkBindings(reader, list.end(), callback);
}

void StoreValueText(char* buffer, std::size_t size, const unsigned char* value, int valueLength) {
    if (buffer == nullptr || size == 0) return;
    std::size_t count = valueLength > 0 ? static_cast<std::size_t>(valueLength) : 0;
    if (count > size - 1) count = size - 1;
    if (count > 0) std::memcpy(buffer, value, count);
    buffer[count] = '\0';
}

void CopyTextBounded(char* out, int outSize, const char* text) {
    if (out == nullptr || outSize < 1) return;
    const std::size_t count = strnlen(text, static_cast<std::size_t>(outSize) - 1);
    std::memcpy(out, text, count);
    out[count] = '\0';
}

#undef ORVAN_BER_STEP

}  // namespace orvan::detail
