// SNMPv3 response parser: one received datagram, every element confined to
// it, checked in wire order (RFC 3412 message, RFC 3414 USM parameters).
#include <algorithm>
#include <cstring>

#include "NetIO.h"
#include "SnmpV3.h"
#include "usm.h"

namespace orvan::ml {

namespace {

using namespace orvan::detail;  // tags, flags and field sizes

// One element: its tag and its content, which lies wholly in the datagram.
struct Element {
    unsigned char tag = 0;
    unsigned char* content = nullptr;
    std::size_t length = 0;
};

// A position in the datagram and its end. Every read checks what is left.
class Reader {
public:
    Reader(unsigned char* begin, unsigned char* end) : pos_(begin), end_(end) {}

    // Reads the tag and length at the position; the content must fit before
    // the end. The position moves to the first content octet.
    bool Enter(Element* e) {
        if (pos_ >= end_) return false;
        e->tag = *pos_;
        std::size_t length = 0;
        const unsigned char* content = orvan::detail::ParseBerLength(pos_ + 1, end_, &length);
        if (content == nullptr || length > static_cast<std::size_t>(end_ - content)) return false;
        e->content = const_cast<unsigned char*>(content);
        e->length = length;
        pos_ = e->content;
        return true;
    }
    // Enter with a required tag.
    bool Enter(unsigned char tag, Element* e) { return Enter(e) && e->tag == tag; }
    // A whole element with a required tag; the position moves behind it.
    bool Take(unsigned char tag, Element* e) {
        if (!Enter(tag, e)) return false;
        pos_ = e->content + e->length;
        return true;
    }
    // A whole element of any tag.
    bool TakeAny(Element* e) {
        if (!Enter(e)) return false;
        pos_ = e->content + e->length;
        return true;
    }
    bool Skip(unsigned char tag) {
        Element e;
        return Take(tag, &e);
    }

    unsigned char* pos() const { return pos_; }
    unsigned char* end() const { return end_; }

private:
    unsigned char* pos_;
    unsigned char* end_;
};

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
bool ReadSecurityParameters(Reader& r, _SNMP_PARAM_V3* param, Security* s) {
    Element wrapper, usm, boots, time, privacy;
    if (!r.Enter(kTagOctetString, &wrapper) || !r.Enter(kTagSequence, &usm)) return false;
    if (!r.Take(kTagOctetString, &s->engineId)) return false;
    if (s->engineId.length > static_cast<std::size_t>(kSnmpV3MaxEngineIdLength)) return false;
    if (!r.Take(kTagInteger, &boots) || !r.Take(kTagInteger, &time)) return false;
    std::memcpy(param->engineID, s->engineId.content, s->engineId.length);
    param->engineIDLen = static_cast<int>(s->engineId.length);
    param->engineBoots = UnsignedValue(boots);
    param->engineTime = UnsignedValue(time);
    if (!r.Skip(kTagOctetString)) return false;  // msgUserName
    if (!r.Take(kTagOctetString, &s->authParams)) return false;
    if (!r.Take(kTagOctetString, &privacy)) return false;
    std::memcpy(s->salt, privacy.content, std::min(privacy.length, kSaltLength));
    return true;
}

// The HMAC-MD5-96 check over the whole datagram with the placeholder zeroed.
bool Authentic(unsigned char* msg, int len, Element& authParams, _SNMP_PARAM_V3* param) {
    if (authParams.length != kAuthParamsLength) return false;
    unsigned char received[kAuthParamsLength], computed[kAuthParamsLength];
    std::memcpy(received, authParams.content, kAuthParamsLength);
    std::memset(authParams.content, 0, kAuthParamsLength);
    unsigned char k1[64], k2[64];
    AuthKey2K1K2(param->authKey, k1, k2);
    CalcuateAuthParams(msg, static_cast<unsigned>(len), k1, k2, computed);
    unsigned char diff = 0;
    for (std::size_t i = 0; i < kAuthParamsLength; ++i) diff |= received[i] ^ computed[i];
    return diff == 0;
}

// Steps 18-22: the PDU header and the variable bindings.
bool ReadPdu(Reader& r, bool authenticated, unsigned char* requestId, unsigned char* errorStatus,
             unsigned char* errorIndex, VarbindCallback callback) {
    Element pdu, id, status, index, list;
    if (!r.Enter(&pdu)) return false;
    if (pdu.tag != kTagGetResponse && pdu.tag != kTagPduA3 && pdu.tag != kTagReport) return false;
    if (!authenticated && pdu.tag != kTagReport) return false;
    if (!r.Take(kTagInteger, &id)) return false;
    Store(requestId, FirstOctet(id));
    if (!r.Take(kTagInteger, &status)) return false;
    Store(errorStatus, FirstOctet(status));
    if (!r.Take(kTagInteger, &index)) return false;
    Store(errorIndex, FirstOctet(index));
    if (!r.Enter(kTagSequence, &list)) return false;
    unsigned char* listEnd = list.content + list.length;
    while (r.pos() < listEnd) {
        Element bind, name, value;
        if (!r.Enter(kTagSequence, &bind) || !r.Take(kTagOid, &name) || !r.TakeAny(&value))
            return false;
        if (callback != nullptr)
            callback(name.content, static_cast<int>(name.length), value.tag, value.content,
                     static_cast<int>(value.length));
    }
    return true;
}

}  // namespace

int CNetIO::parseSnmpV3Response(unsigned char* msg, int len, int* version, unsigned char* requestId,
                                unsigned char* errorStatus, unsigned char* errorIndex,
                                _SNMP_PARAM_V3* param) {
    if (msg == nullptr || len <= 0 || param == nullptr) return 0;
    Reader r(msg, msg + len);
    Element message, element, flags;
    if (!r.Enter(kTagSequence, &message) || message.content + message.length != msg + len) return 0;
    if (!r.Take(kTagInteger, &element)) return 0;
    if (version != nullptr) *version = FirstOctet(element);
    if (!r.Enter(kTagSequence, &element)) return 0;              // msgGlobalData
    if (!r.Skip(kTagInteger) || !r.Skip(kTagInteger)) return 0;  // msgID, msgMaxSize
    if (!r.Take(kTagOctetString, &flags)) return 0;
    unsigned char msgFlags = FirstOctet(flags);
    if (!r.Skip(kTagInteger)) return 0;  // msgSecurityModel

    Security security;
    if (!ReadSecurityParameters(r, param, &security)) return 0;
    bool authenticated = (msgFlags & kFlagAuth) != 0 || security.authParams.length != 0;
    if (authenticated && !Authentic(msg, len, security.authParams, param)) return 0;

    Reader scoped = r;
    if ((msgFlags & kFlagPriv) != 0) {
        Element data;
        if (!r.Take(kTagOctetString, &data) || data.length % 8 != 0) return 0;
        if (!DecryptMsgData(data.content, data.length, param->privKey, security.salt)) return 0;
        scoped = Reader(data.content, msg + len);
    }
    Element scopedPdu, contextEngineId;
    if (!scoped.Enter(kTagSequence, &scopedPdu)) return 0;
    if (!scoped.Take(kTagOctetString, &contextEngineId)) return 0;
    if (contextEngineId.length != security.engineId.length ||
        std::memcmp(contextEngineId.content, security.engineId.content, contextEngineId.length) !=
            0)
        return 0;
    if (!scoped.Skip(kTagOctetString)) return 0;  // contextName
    return ReadPdu(scoped, authenticated, requestId, errorStatus, errorIndex, param->valueCallback)
               ? 1
               : 0;
}

}  // namespace orvan::ml
