// SNMPv3 response parser: one received datagram read with the shared BER
// reader (Ber.h), every element confined to it, checked in wire order
// (RFC 3412 message, RFC 3414 USM parameters).
#include <algorithm>
#include <cstring>

#include "snmp/NetIO.h"
#include "snmp/SnmpV3.h"
#include "snmp/Usm.h"

namespace orvan::ml {

namespace {

using namespace orvan::detail;  // tags, flags and field sizes
using Verdict = SnmpV3Verdict;
using Element = BerElement;
using Reader = BerReader;

// Returns from the enclosing function with the verdict of `step` unless it
// accepted.
#define ORVAN_V3_STEP(step)                                                 \
    do {                                                                    \
        if (const Verdict v_ = (step); v_ != Verdict::kAccepted) return v_; \
    } while (false)

// INTEGER content as an unsigned 32-bit number (empty = 0; the low 32 bits
// of longer contents).
std::uint32_t UnsignedValue(const Element& e) {
    std::uint32_t v = 0;
    for (const std::uint8_t octet : e.content) v = v << 8 | octet;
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

// The USM security parameters (engine ID, boots, time, user, the HMAC and
// the salt); the engine values go to `param` before anything else is checked.
Verdict ReadSecurityParameters(Reader& r, _SNMP_PARAM_V3* param, Security* s) {
    Element wrapper, usm, boots, time, privacy;
    ORVAN_V3_STEP(r.Enter(kTagOctetString, &wrapper));
    ORVAN_V3_STEP(r.Enter(kTagSequence, &usm));
    ORVAN_V3_STEP(r.Take(kTagOctetString, &s->engineId));
    if (s->engineId.content.size() > static_cast<std::size_t>(kSnmpV3MaxEngineIdLength))
        return Verdict::kEngineIdTooLong;
    ORVAN_V3_STEP(r.Take(kTagInteger, &boots));
    ORVAN_V3_STEP(r.Take(kTagInteger, &time));
    std::memcpy(param->engineID, s->engineId.content.data(), s->engineId.content.size());
    param->engineIDLen = static_cast<int>(s->engineId.content.size());
    param->engineBoots = UnsignedValue(boots);
    param->engineTime = UnsignedValue(time);
    ORVAN_V3_STEP(r.Skip(kTagOctetString));  // msgUserName
    ORVAN_V3_STEP(r.Take(kTagOctetString, &s->authParams));
    ORVAN_V3_STEP(r.Take(kTagOctetString, &privacy));
    std::memcpy(s->salt, privacy.content.data(), std::min(privacy.content.size(), kSaltLength));
    return Verdict::kAccepted;
}

// The writable octets of `e`, an element read from `msg`.
unsigned char* Writable(unsigned char* msg, const Element& e) {
    return msg + (e.content.data() - msg);
}

// The HMAC-MD5-96 check over the whole datagram with the placeholder zeroed.
Verdict Authenticate(unsigned char* msg, int len, const Element& authParams,
                     _SNMP_PARAM_V3* param) {
    if (authParams.content.size() != kAuthParamsLength) return Verdict::kBadAuthParams;
    unsigned char received[kAuthParamsLength], computed[kAuthParamsLength];
    std::memcpy(received, authParams.content.data(), kAuthParamsLength);
    std::memset(Writable(msg, authParams), 0, kAuthParamsLength);
    unsigned char k1[64], k2[64];
    AuthKey2K1K2(param->authKey, k1, k2);
    CalcuateAuthParams(msg, static_cast<unsigned>(len), k1, k2, computed);
    unsigned char diff = 0;
    for (std::size_t i = 0; i < kAuthParamsLength; ++i) diff |= received[i] ^ computed[i];
    return diff == 0 ? Verdict::kAccepted : Verdict::kHmacMismatch;
}

// The decrypted scoped PDU: the PDU header (request id, error status and
// index) and the variable bindings.
Verdict ReadPdu(Reader& r, bool authenticated, unsigned char* requestId, unsigned char* errorStatus,
                unsigned char* errorIndex, VarbindCallback callback) {
    Element pdu, id, status, index, list;
    ORVAN_V3_STEP(r.Enter(&pdu));
    if (pdu.tag != kTagGetResponse && pdu.tag != kTagPduA3 && pdu.tag != kTagReport)
        return Verdict::kNotResponse;
    if (!authenticated && pdu.tag != kTagReport) return Verdict::kNotResponse;
    ORVAN_V3_STEP(r.Take(kTagInteger, &id));
    Store(requestId, id.FirstOctet());
    ORVAN_V3_STEP(r.Take(kTagInteger, &status));
    Store(errorStatus, status.FirstOctet());
    ORVAN_V3_STEP(r.Take(kTagInteger, &index));
    Store(errorIndex, index.FirstOctet());
    ORVAN_V3_STEP(r.Enter(kTagSequence, &list));
    while (r.pos() < list.end()) {
        Element bind, name, value;
        ORVAN_V3_STEP(r.Enter(kTagSequence, &bind));
        ORVAN_V3_STEP(r.Take(kTagOid, &name));
        ORVAN_V3_STEP(r.TakeAny(&value));
        if (callback != nullptr)
            callback(name.content.data(), static_cast<int>(name.content.size()), value.tag,
                     value.content.data(), static_cast<int>(value.content.size()));
    }
    return Verdict::kAccepted;
}

}  // namespace

SnmpV3Verdict ParseSnmpV3Message(unsigned char* msg, int len, int* version,
                                 unsigned char* requestId, unsigned char* errorStatus,
                                 unsigned char* errorIndex, _SNMP_PARAM_V3* param) {
    if (msg == nullptr || len <= 0 || param == nullptr) return Verdict::kTruncated;
    Reader r({msg, static_cast<std::size_t>(len)});
    Element message, element, flags;
    ORVAN_V3_STEP(r.Enter(kTagSequence, &message));
    if (message.end() != msg + len) return Verdict::kTrailingData;
    ORVAN_V3_STEP(r.Take(kTagInteger, &element));
    if (version != nullptr) *version = element.FirstOctet();
    ORVAN_V3_STEP(r.Enter(kTagSequence, &element));  // msgGlobalData
    ORVAN_V3_STEP(r.Skip(kTagInteger));              // msgID
    ORVAN_V3_STEP(r.Skip(kTagInteger));              // msgMaxSize
    ORVAN_V3_STEP(r.Take(kTagOctetString, &flags));
    const unsigned char msgFlags = flags.FirstOctet();
    ORVAN_V3_STEP(r.Skip(kTagInteger));  // msgSecurityModel

    Security security;
    ORVAN_V3_STEP(ReadSecurityParameters(r, param, &security));
    const bool authenticated = (msgFlags & kFlagAuth) != 0 || !security.authParams.content.empty();
    if (authenticated) ORVAN_V3_STEP(Authenticate(msg, len, security.authParams, param));

    Reader scoped = r;
    if ((msgFlags & kFlagPriv) != 0) {
        Element data;
        ORVAN_V3_STEP(r.Take(kTagOctetString, &data));
        if (data.content.size() % 8 != 0 ||
            !DecryptMsgData(Writable(msg, data), data.content.size(), param->privKey,
                            security.salt))
            return Verdict::kDecryptFailed;
        scoped = Reader(
            {data.content.data(), static_cast<std::size_t>(msg + len - data.content.data())});
    }
    Element scopedPdu, contextEngineId;
    ORVAN_V3_STEP(scoped.Enter(kTagSequence, &scopedPdu));
    ORVAN_V3_STEP(scoped.Take(kTagOctetString, &contextEngineId));
    if (!std::ranges::equal(contextEngineId.content, security.engineId.content))
        return Verdict::kWrongEngine;
    ORVAN_V3_STEP(scoped.Skip(kTagOctetString));  // contextName
    return ReadPdu(scoped, authenticated, requestId, errorStatus, errorIndex, param->valueCallback);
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
