// SNMPv3 response parser: one received datagram, every element confined to
// it, checked in wire order (RFC 3412 message, RFC 3414 USM parameters).
#include <algorithm>
#include <cstring>

#include "snmp/NetIO.h"
#include "snmp/SnmpV3.h"
#include "snmp/usm.h"

namespace orvan::ml {

namespace {

using namespace orvan::detail;  // tags, flags and field sizes
using Verdict = SnmpV3Verdict;

// One element: its tag and its content, which lies wholly in the datagram.
struct Element {
    unsigned char tag = 0;
    unsigned char* content = nullptr;
    std::size_t length = 0;
};

// A position in the datagram and its end. Every read checks what is left
// and says why it failed.
class Reader {
public:
    Reader(unsigned char* begin, unsigned char* end) : pos_(begin), end_(end) {}

    // Reads the tag and length at the position; the content must fit before
    // the end. The position moves to the first content octet.
    Verdict Enter(Element* e) {
        if (end_ - pos_ < 2) return Verdict::kTruncated;
        e->tag = *pos_;
        std::size_t length = 0;
        const unsigned char* content = ParseBerLength(pos_ + 1, end_, &length);
        if (content == nullptr) {
            const std::size_t count = (pos_[1] & 0x80) != 0 ? (pos_[1] & 0x7F) : 0;
            return count > static_cast<std::size_t>(end_ - pos_ - 2) ? Verdict::kTruncated
                                                                      : Verdict::kLengthTooLong;
        }
        if (length > static_cast<std::size_t>(end_ - content)) return Verdict::kTruncated;
        e->content = const_cast<unsigned char*>(content);
        e->length = length;
        pos_ = e->content;
        return Verdict::kAccepted;
    }
    // Enter with a required tag.
    Verdict Enter(unsigned char tag, Element* e) {
        const Verdict v = Enter(e);
        if (v != Verdict::kAccepted) return v;
        return e->tag == tag ? Verdict::kAccepted : Verdict::kBadTag;
    }
    // A whole element with a required tag; the position moves behind it.
    Verdict Take(unsigned char tag, Element* e) {
        const Verdict v = Enter(tag, e);
        if (v == Verdict::kAccepted) pos_ = e->content + e->length;
        return v;
    }
    // A whole element of any tag.
    Verdict TakeAny(Element* e) {
        const Verdict v = Enter(e);
        if (v == Verdict::kAccepted) pos_ = e->content + e->length;
        return v;
    }
    Verdict Skip(unsigned char tag) {
        Element e;
        return Take(tag, &e);
    }

    unsigned char* pos() const { return pos_; }

private:
    unsigned char* pos_;
    unsigned char* end_;
};

// Returns from the enclosing function with the verdict of `step` unless it
// accepted.
#define ORVAN_V3_STEP(step)                                          \
    do {                                                             \
        if (const Verdict v_ = (step); v_ != Verdict::kAccepted) return v_; \
    } while (false)

unsigned char FirstOctet(const Element& e) {
    return e.length == 0 ? 0 : e.content[0];
}

// INTEGER content as an unsigned 32-bit number (empty = 0; the low 32 bits
// of longer contents).
std::uint32_t UnsignedValue(const Element& e) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < e.length; ++i) v = v << 8 | e.content[i];
    return v;
}

void Store(unsigned char* out, unsigned char value) {
    if (out != nullptr) *out = value;
}

// The fields of the security parameters that later steps need.
struct Security {
    Element engineId;
    Element authParams;
    unsigned char salt[kSaltLength] = {};
};

// Steps 7-11 and 13: the USM parameters; the engine values go to `param`
// before anything else is checked.
Verdict ReadSecurityParameters(Reader& r, _SNMP_PARAM_V3* param, Security* s) {
    Element wrapper, usm, boots, time, privacy;
    ORVAN_V3_STEP(r.Enter(kTagOctetString, &wrapper));
    ORVAN_V3_STEP(r.Enter(kTagSequence, &usm));
    ORVAN_V3_STEP(r.Take(kTagOctetString, &s->engineId));
    if (s->engineId.length > static_cast<std::size_t>(kSnmpV3MaxEngineIdLength))
        return Verdict::kEngineIdTooLong;
    ORVAN_V3_STEP(r.Take(kTagInteger, &boots));
    ORVAN_V3_STEP(r.Take(kTagInteger, &time));
    std::memcpy(param->engineID, s->engineId.content, s->engineId.length);
    param->engineIDLen = static_cast<int>(s->engineId.length);
    param->engineBoots = UnsignedValue(boots);
    param->engineTime = UnsignedValue(time);
    ORVAN_V3_STEP(r.Skip(kTagOctetString));  // msgUserName
    ORVAN_V3_STEP(r.Take(kTagOctetString, &s->authParams));
    ORVAN_V3_STEP(r.Take(kTagOctetString, &privacy));
    std::memcpy(s->salt, privacy.content, std::min(privacy.length, kSaltLength));
    return Verdict::kAccepted;
}

// The HMAC-MD5-96 check over the whole datagram with the placeholder zeroed.
Verdict Authenticate(unsigned char* msg, int len, Element& authParams, _SNMP_PARAM_V3* param) {
    if (authParams.length != kAuthParamsLength) return Verdict::kBadAuthParams;
    unsigned char received[kAuthParamsLength], computed[kAuthParamsLength];
    std::memcpy(received, authParams.content, kAuthParamsLength);
    std::memset(authParams.content, 0, kAuthParamsLength);
    unsigned char k1[64], k2[64];
    AuthKey2K1K2(param->authKey, k1, k2);
    CalcuateAuthParams(msg, static_cast<unsigned>(len), k1, k2, computed);
    unsigned char diff = 0;
    for (std::size_t i = 0; i < kAuthParamsLength; ++i) diff |= received[i] ^ computed[i];
    return diff == 0 ? Verdict::kAccepted : Verdict::kHmacMismatch;
}

// Steps 18-22: the PDU header and the variable bindings.
Verdict ReadPdu(Reader& r, bool authenticated, unsigned char* requestId,
                unsigned char* errorStatus, unsigned char* errorIndex, VarbindCallback callback) {
    Element pdu, id, status, index, list;
    ORVAN_V3_STEP(r.Enter(&pdu));
    if (pdu.tag != kTagGetResponse && pdu.tag != kTagPduA3 && pdu.tag != kTagReport)
        return Verdict::kNotResponse;
    if (!authenticated && pdu.tag != kTagReport) return Verdict::kNotResponse;
    ORVAN_V3_STEP(r.Take(kTagInteger, &id));
    Store(requestId, FirstOctet(id));
    ORVAN_V3_STEP(r.Take(kTagInteger, &status));
    Store(errorStatus, FirstOctet(status));
    ORVAN_V3_STEP(r.Take(kTagInteger, &index));
    Store(errorIndex, FirstOctet(index));
    ORVAN_V3_STEP(r.Enter(kTagSequence, &list));
    unsigned char* listEnd = list.content + list.length;
    while (r.pos() < listEnd) {
        Element bind, name, value;
        ORVAN_V3_STEP(r.Enter(kTagSequence, &bind));
        ORVAN_V3_STEP(r.Take(kTagOid, &name));
        ORVAN_V3_STEP(r.TakeAny(&value));
        if (callback != nullptr)
            callback(name.content, static_cast<int>(name.length), value.tag, value.content,
                     static_cast<int>(value.length));
    }
    return Verdict::kAccepted;
}

}  // namespace

SnmpV3Verdict ParseSnmpV3Message(unsigned char* msg, int len, int* version,
                                 unsigned char* requestId, unsigned char* errorStatus,
                                 unsigned char* errorIndex, _SNMP_PARAM_V3* param) {
    if (msg == nullptr || len <= 0 || param == nullptr) return Verdict::kTruncated;
    Reader r(msg, msg + len);
    Element message, element, flags;
    ORVAN_V3_STEP(r.Enter(kTagSequence, &message));
    if (message.content + message.length != msg + len) return Verdict::kTrailingData;
    ORVAN_V3_STEP(r.Take(kTagInteger, &element));
    if (version != nullptr) *version = FirstOctet(element);
    ORVAN_V3_STEP(r.Enter(kTagSequence, &element));  // msgGlobalData
    ORVAN_V3_STEP(r.Skip(kTagInteger));              // msgID
    ORVAN_V3_STEP(r.Skip(kTagInteger));              // msgMaxSize
    ORVAN_V3_STEP(r.Take(kTagOctetString, &flags));
    const unsigned char msgFlags = FirstOctet(flags);
    ORVAN_V3_STEP(r.Skip(kTagInteger));  // msgSecurityModel

    Security security;
    ORVAN_V3_STEP(ReadSecurityParameters(r, param, &security));
    const bool authenticated = (msgFlags & kFlagAuth) != 0 || security.authParams.length != 0;
    if (authenticated) ORVAN_V3_STEP(Authenticate(msg, len, security.authParams, param));

    Reader scoped = r;
    if ((msgFlags & kFlagPriv) != 0) {
        Element data;
        ORVAN_V3_STEP(r.Take(kTagOctetString, &data));
        if (data.length % 8 != 0 ||
            !DecryptMsgData(data.content, data.length, param->privKey, security.salt))
            return Verdict::kDecryptFailed;
        scoped = Reader(data.content, msg + len);
    }
    Element scopedPdu, contextEngineId;
    ORVAN_V3_STEP(scoped.Enter(kTagSequence, &scopedPdu));
    ORVAN_V3_STEP(scoped.Take(kTagOctetString, &contextEngineId));
    if (contextEngineId.length != security.engineId.length ||
        std::memcmp(contextEngineId.content, security.engineId.content, contextEngineId.length) !=
            0)
        return Verdict::kWrongEngine;
    ORVAN_V3_STEP(scoped.Skip(kTagOctetString));  // contextName
    return ReadPdu(scoped, authenticated, requestId, errorStatus, errorIndex,
                   param->valueCallback);
}

#undef ORVAN_V3_STEP

int CNetIO::parseSnmpV3Response(unsigned char* msg, int len, int* version, unsigned char* requestId,
                                unsigned char* errorStatus, unsigned char* errorIndex,
                                _SNMP_PARAM_V3* param) {
    return ParseSnmpV3Message(msg, len, version, requestId, errorStatus, errorIndex, param) ==
                   SnmpV3Verdict::kAccepted
               ? 1
               : 0;
}

}  // namespace orvan::ml
