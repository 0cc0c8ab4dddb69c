// SNMPv3 message builders (RFC 3412 / RFC 3414): discovery message and the
// authenticated, encrypted request, each assembled back to front with the
// shared BER writer (Ber.h).
#include <cstdio>
#include <cstring>

#include "snmp/NetIO.h"
#include "snmp/SnmpV3.h"
#include "snmp/Usm.h"

namespace orvan::ml {

// Builds SNMPv3 messages from the inside out: the writer fills its area back to front, so the code
// puts fields in the reverse of their order on the wire and adds each header once its content is
// complete. A request passes through scoped PDU, optional encryption, security parameters, global
// data and final packet, and is authenticated last. Discovery uses the same builders with no
// engine, user or variable bindings. The three counters here are shared by all requests. The part
// builders return a length or -1, while the two that produce whole messages return 0 on failure.
std::uint16_t SNMPv3MsgID = 0;
std::uint16_t SNMPv3RequestID = 0;
std::uint32_t salt_low = 0;

namespace {

using namespace orvan::detail;  // tags, flags and field sizes
constexpr int kMsgMaxSize = kSnmpV3MsgMaxSize;
constexpr BerTag kTagSetRequest = kTagPduA3;
// A complete INTEGER element with value 3, used twice: as the message version and as the security
// model.
constexpr unsigned char kVersion3[] = {kTagInteger, 0x01, kVersionSnmpV3};

void Wipe(void* p, std::size_t n) {
    detail::WipeSecret(p, n);
}

// INTEGER of msgGlobalData and the security parameters: value octets one up
// to 255, two up to 65535, else four; most significant first.
void PutUsmInteger(BerWriter& w, std::uint32_t value) {
    // There is no three-octet form: 484 is passed on as 01 E4, but 70000 as 00 01 11 70.
    int n = value <= 0xFF ? 1 : value <= 0xFFFF ? 2 : 4;
    unsigned char octets[4];
    for (int i = 0; i < n; ++i) octets[i] = static_cast<unsigned char>(value >> (8 * (n - 1 - i)));
    w.UnsignedInteger(octets, static_cast<std::size_t>(n));
}

// PDU request-id: one value octet when the high octet is zero, else two.
void PutRequestId(BerWriter& w, std::uint16_t value) {
    // Request-id 5 is passed on as the single octet 05, and 261 as 01 05.
    unsigned char octets[2] = {static_cast<unsigned char>(value >> 8),
                               static_cast<unsigned char>(value)};
    if (octets[0] == 0)
        w.UnsignedInteger(octets + 1, 1);
    else
        w.UnsignedInteger(octets, 2);
}

// OCTET STRING of an engine ID: 04 00 when there is none.
void PutEngineId(BerWriter& w, const unsigned char* engineID, int engineIDLen) {
    if (engineID == nullptr || engineIDLen <= 0)
        w.Element(kTagOctetString, nullptr, 0);
    else
        w.Element(kTagOctetString, engineID, static_cast<std::size_t>(engineIDLen));
}

// OCTET STRING of a text without its terminator: 04 00 for null.
void PutText(BerWriter& w, const char* text) {
    w.Element(kTagOctetString, text, text == nullptr ? 0 : std::strlen(text));
}

// A length of zero or less means "no engine ID" and is accepted even with a null pointer, as
// discovery needs. A positive length needs a pointer and may not exceed the limit.
bool EngineIdUsable(const unsigned char* engineID, int engineIDLen) {
    return engineIDLen <= kSnmpV3MaxEngineIdLength && (engineID != nullptr || engineIDLen <= 0);
}

// One VarBind: the OID, then NULL or the given value.
bool PutVarBind(BerWriter& w, const char* oid, const unsigned char* value, int valueLen,
                unsigned char valueType, bool isGet) {
    unsigned char encoded[orvan::detail::kMaxEncodedOid];
    int oidLen = CNetIO::oidEncode(oid, encoded);
    // An OID that cannot be encoded is refused before anything is written for this binding.
    if (oidLen < 1) return false;
    // Remembers how much the writer already holds, so that the Wrap below encloses this binding
    // alone and not the ones written before it, which follow it on the wire.
    const std::size_t mark = w.size();
    if (isGet) {
        const unsigned char null[] = {kTagNull, 0x00};
        w.Put(null, sizeof null);
    } else {
        if (valueLen < 0 || (value == nullptr && valueLen > 0)) return false;
        w.Element(valueType, value, static_cast<std::size_t>(valueLen));
    }
    w.Element(kTagOid, encoded, static_cast<std::size_t>(oidLen));
    w.Wrap(kTagSequence, mark);
    return true;
}

// The four builders that the request builder chains, with the sizes they
// produced; a failed step leaves its length at -1.
struct RequestParts {
    unsigned char scopedPdu[kSnmpV3BufferSize];
    int scopedPduLen = -1;
    // The extra octets take the OCTET STRING header: a full cipher text of 2048 octets needs 04 82
    // 08 00 in front of it.
    unsigned char msgData[kSnmpV3BufferSize + 8];
    int msgDataLen = -1;
    unsigned char salt[kSaltLength] = {};
    bool encrypted = false;
    unsigned char security[kSnmpV3BufferSize];
    int securityLen = -1;
    unsigned long authOffset = 0;
    unsigned char global[kSnmpV3BufferSize];
    int globalLen = -1;

    // Runs on every return path of the request builder, so the plain scoped PDU does not stay on
    // the stack after a failure either.
    ~RequestParts() {
        Wipe(scopedPdu, sizeof scopedPdu);
        Wipe(salt, sizeof salt);
    }
};

// Privacy: DES-CBC over the zero-padded ScopedPDU into msgData, with the salt
// made from engineBoots and the process-wide counter.
bool EncryptScopedPdu(RequestParts& parts, const char* privPassword, const unsigned char* engineID,
                      int engineIDLen, unsigned long boots, unsigned char* privKeyOut) {
    // Turns the password into a key bound to this engine ID. Of its 16 octets the first eight
    // serve as the DES key and the last eight go into the initialisation vector.
    Password_to_Key_md5(reinterpret_cast<const unsigned char*>(privPassword),
                        static_cast<unsigned>(std::strlen(privPassword)), engineID,
                        static_cast<unsigned>(engineIDLen), privKeyOut);
    std::uint32_t boots32 = static_cast<std::uint32_t>(boots);
    for (int i = 0; i < 4; ++i) {
        // Both halves are stored most significant octet first: boots 5 and counter 2 give 00 00 00
        // 05 00 00 00 02.
        parts.salt[i] = static_cast<unsigned char>(boots32 >> (24 - 8 * i));
        parts.salt[4 + i] = static_cast<unsigned char>(salt_low >> (24 - 8 * i));
    }
    // Advanced before the length check, so a salt is used up even when the build fails and the
    // next request under the same key gets a different one.
    ++salt_low;
    parts.encrypted = true;

    // Rounds up to whole DES blocks: 45 becomes 48, and 48 stays 48. A failed scoped PDU with
    // length -1 rounds to 0 and is refused by the next line.
    int padded = (parts.scopedPduLen + 7) / 8 * 8;
    if (parts.scopedPduLen <= 0 || padded > kSnmpV3BufferSize) return false;
    unsigned char iv[kSaltLength];
    // The receiver repeats this XOR with the salt it finds in the security parameters, so the salt
    // sent must be the one used here.
    for (std::size_t i = 0; i < kSaltLength; ++i) iv[i] = privKeyOut[8 + i] ^ parts.salt[i];
    unsigned char cipher[kSnmpV3BufferSize];
    DesEncryption(privKeyOut, iv, parts.scopedPdu, static_cast<unsigned long>(padded), cipher,
                  kSnmpV3BufferSize);
    BerWriter w(parts.msgData, sizeof parts.msgData);
    w.Element(kTagOctetString, cipher, static_cast<std::size_t>(padded));
    parts.msgDataLen = w.CopyTo(parts.msgData);
    // The salt is sent in clear, so the vector left in memory would give back the last eight
    // octets of the privacy key.
    Wipe(iv, sizeof iv);
    return parts.msgDataLen > 0;
}

// Authentication, last of all: the HMAC over the finished message, written
// over its 12-octet placeholder.
void Authenticate(unsigned char* message, int length, unsigned long offset,
                  const char* authPassword, const unsigned char* engineID, int engineIDLen,
                  unsigned char* authKeyOut) {
    // `length` and `offset` must describe the finished message, with the placeholder still zero,
    // because the receiver zeroes those octets before it checks the HMAC. A change to the message
    // after this call would make the check fail.
    Password_to_Key_md5(reinterpret_cast<const unsigned char*>(authPassword),
                        static_cast<unsigned>(std::strlen(authPassword)), engineID,
                        static_cast<unsigned>(engineIDLen), authKeyOut);
    unsigned char k1[64], k2[64];
    AuthKey2K1K2(authKeyOut, k1, k2);
    CalcuateAuthParams(message, static_cast<unsigned>(length), k1, k2, message + offset);
    Wipe(k1, sizeof k1);
    Wipe(k2, sizeof k2);
}

// Null and empty passwords count alike as absent; this test decides whether a request is
// authenticated and encrypted.
bool Given(const char* text) {
    return text != nullptr && text[0] != '\0';
}

}  // namespace

// A null `values` selects a GetRequest; otherwise a SetRequest is built, and lengths and types are
// required too. A count of 0 is valid and gives an empty binding list. `out` has no size argument
// and must hold kSnmpV3BufferSize octets.
int CNetIO::BuildSnmpV3PDU(unsigned short requestID, int count, const char** oids,
                           const unsigned char** values, const char* valueLens,
                           const unsigned char* valueTypes, unsigned char* out) {
    if (out == nullptr || count < 0 || (count > 0 && oids == nullptr)) return -1;
    bool isGet = values == nullptr;
    if (!isGet && (valueLens == nullptr || valueTypes == nullptr)) return -1;
    unsigned char area[kSnmpV3BufferSize];
    BerWriter w(area, kSnmpV3BufferSize);
    // Runs from the last binding to the first, so that they appear on the wire in the caller's
    // order.
    for (int i = count - 1; i >= 0; --i) {
        // The cast fixes the sign on platforms where plain char is unsigned: a stored 200 reads as
        // -56 everywhere and PutVarBind refuses it, which limits a value to 127 octets.
        int valueLen = isGet ? 0 : static_cast<signed char>(valueLens[i]);
        if (!PutVarBind(w, oids[i], isGet ? nullptr : values[i], valueLen,
                        isGet ? 0 : valueTypes[i], isGet))
            return -1;
    }
    // Mark 0 encloses everything written so far, here the whole binding list.
    w.Wrap(kTagSequence, 0);
    w.ZeroInteger();  // error-index
    w.ZeroInteger();  // error-status
    PutRequestId(w, requestID);
    w.Wrap(isGet ? kTagGetRequest : kTagSetRequest, 0);
    return w.CopyTo(out);
}

int CNetIO::BuildSnmpV3GetRequestPDU(unsigned short requestID, int count, const char** oids,
                                     unsigned char* out) {
    return BuildSnmpV3PDU(requestID, count, oids, nullptr, nullptr, nullptr, out);
}

int CNetIO::BuildSnmpV3msgData(const unsigned char* engineID, int engineIDLen,
                               const char* contextName, unsigned short requestID, int count,
                               const char** oids, const unsigned char** values,
                               const char* valueLens, const unsigned char* valueTypes,
                               unsigned char* out) {
    if (out == nullptr || !EngineIdUsable(engineID, engineIDLen)) return -1;
    unsigned char pdu[kSnmpV3BufferSize];
    int pduLen = BuildSnmpV3PDU(requestID, count, oids, values, valueLens, valueTypes, pdu);
    if (pduLen < 0) return -1;
    unsigned char area[kSnmpV3BufferSize];
    BerWriter w(area, kSnmpV3BufferSize);
    // The PDU comes last in the ScopedPDU, so it is written first, followed by the context name
    // and the context engine ID.
    w.Put(pdu, static_cast<std::size_t>(pduLen));
    PutText(w, contextName);
    PutEngineId(w, engineID, engineIDLen);
    w.Wrap(kTagSequence, 0);
    return w.CopyTo(out);
}

// On success with a password, `authParamsOffset` receives the position of the 12 placeholder
// octets counted from the start of `out`. In other cases it is left unchanged.
int CNetIO::BuildSnmpV3msgSecurityParameters(const unsigned char* engineID, int engineIDLen,
                                             int boots, int time, const char* userName,
                                             const char* authPassword,
                                             const unsigned char* privParams, int privParamsLen,
                                             unsigned char* out, unsigned long* authParamsOffset) {
    if (out == nullptr || !EngineIdUsable(engineID, engineIDLen)) return -1;
    unsigned char area[kSnmpV3BufferSize];
    BerWriter w(area, kSnmpV3BufferSize);
    if (privParams != nullptr && privParamsLen > 0)
        w.Element(kTagOctetString, privParams, static_cast<std::size_t>(privParamsLen));
    else
        w.Element(kTagOctetString, nullptr, 0);
    int placeholderFromEnd = -1;
    if (Given(authPassword)) {
        w.Zeros(kAuthParamsLength);
        // Measured from the end, because the start of the output is unknown until the outer
        // headers exist, and taken before the placeholder's own header is written. A salt element
        // of 10 octets plus 12 zeros gives 22; in a finished block of 60 octets the offset is then
        // 60 - 22 = 38.
        placeholderFromEnd = static_cast<int>(w.size());
        w.Length(kAuthParamsLength);
        w.Byte(kTagOctetString);
    } else {
        w.Element(kTagOctetString, nullptr, 0);
    }
    PutText(w, userName);
    PutUsmInteger(w, static_cast<std::uint32_t>(time));
    PutUsmInteger(w, static_cast<std::uint32_t>(boots));
    PutEngineId(w, engineID, engineIDLen);
    w.Wrap(kTagSequence, 0);
    // The parameters are a SEQUENCE carried inside an OCTET STRING, hence the second wrap around
    // the same content.
    w.Wrap(kTagOctetString, 0);
    int length = w.CopyTo(out);
    if (length > 0 && placeholderFromEnd >= 0 && authParamsOffset != nullptr)
        *authParamsOffset = static_cast<unsigned long>(length - placeholderFromEnd);
    return length;
}

int CNetIO::BuildSnmpV3msgGlobalDataUSM(int msgID, int msgMaxSize, int reportable, int privFlag,
                                        int authFlag, unsigned char* out) {
    if (out == nullptr) return -1;
    // Two masked bytes swapped: 0 to 0xFFFF, never negative.
    const auto flipped =
        static_cast<unsigned>(((msgMaxSize & 0xFF) << 8) | ((msgMaxSize >> 8) & 0xFF));
    // The swapped value is only logged: 0x05DC prints as dc05, while the message carries
    // msgMaxSize unswapped.
    std::fprintf(stderr, "msgMaxSize=%x, FLIPWORD((LOWORD(msgMaxSize)))=%x\n",
                 static_cast<unsigned>(msgMaxSize), flipped);
    // A discovery message sets the reportable flag alone; a request adds the other two according
    // to its passwords.
    unsigned char flags = (authFlag ? kFlagAuth : 0) | (privFlag ? kFlagPriv : 0) |
                          (reportable ? kFlagReportable : 0);
    // 40 octets are ample: model and flags take 3 each, the two integers up to 7 each and the
    // SEQUENCE header 2.
    unsigned char area[40];
    BerWriter w(area, sizeof area);
    w.Put(kVersion3, sizeof kVersion3);  // msgSecurityModel 3 (USM)
    w.Element(kTagOctetString, &flags, 1);
    PutUsmInteger(w, static_cast<std::uint32_t>(msgMaxSize));
    PutUsmInteger(w, static_cast<std::uint32_t>(msgID));
    w.Wrap(kTagSequence, 0);
    return w.CopyTo(out);
}

// Joins the three finished parts under the version and the outer SEQUENCE. Negative lengths are
// refused, so a builder's -1 can be passed in unchecked. `authParamsOffset` must arrive holding
// the offset within the security parameters and leaves as the offset within the whole message.
int CNetIO::BuildSnmpV3Packet(unsigned char* globalData, int globalDataLen,
                              unsigned char* securityParameters, int securityParametersLen,
                              unsigned char* msgData, int msgDataLen,
                              unsigned long* authParamsOffset, unsigned char* out) {
    if (out == nullptr || globalData == nullptr || securityParameters == nullptr ||
        msgData == nullptr || globalDataLen < 0 || securityParametersLen < 0 || msgDataLen < 0)
        return -1;
    unsigned char area[kSnmpV3BufferSize];
    BerWriter w(area, kSnmpV3BufferSize);
    w.Put(msgData, static_cast<std::size_t>(msgDataLen));
    w.Put(securityParameters, static_cast<std::size_t>(securityParametersLen));
    w.Put(globalData, static_cast<std::size_t>(globalDataLen));
    w.Put(kVersion3, sizeof kVersion3);
    w.Wrap(kTagSequence, 0);
    int length = w.CopyTo(out);
    if (length > 0 && authParamsOffset != nullptr) {
        // What remains after the three parts is the outer header and the version. With parts of
        // 16, 60 and 60 octets the message is 142 long, so the header is 6 and an offset of 38
        // becomes 38 + 16 + 6 = 60.
        int header = length - globalDataLen - securityParametersLen - msgDataLen;
        *authParamsOffset += static_cast<unsigned long>(globalDataLen + header);
    }
    return length;
}

// The caller supplies both IDs, and the process-wide counters are neither read nor advanced here.
// The results of the part builders are not tested one by one, since BuildSnmpV3Packet refuses
// negative lengths.
int CNetIO::BuildSnmpV3GetEngineIdPacket(unsigned short requestID, unsigned short msgID,
                                         unsigned char* out, int outSize) {
    if (out == nullptr) return 0;
    unsigned char scoped[kSnmpV3BufferSize], security[kSnmpV3BufferSize], global[40];
    unsigned char message[kSnmpV3BufferSize];
    int scopedLen = BuildSnmpV3msgData(nullptr, 0, nullptr, requestID, 0, nullptr, nullptr, nullptr,
                                       nullptr, scoped);
    int securityLen = BuildSnmpV3msgSecurityParameters(nullptr, 0, 0, 0, nullptr, nullptr, nullptr,
                                                       0, security, nullptr);
    int globalLen = BuildSnmpV3msgGlobalDataUSM(msgID, kMsgMaxSize, 1, 0, 0, global);
    int length = BuildSnmpV3Packet(global, globalLen, security, securityLen, scoped, scopedLen,
                                   nullptr, message);
    // The message is built in a local buffer and copied only if it fits, so `out` is unchanged on
    // failure.
    if (length <= 0 || length > outSize) return 0;
    std::memcpy(out, message, static_cast<std::size_t>(length));
    return length;
}

// Chains the builders and leaves the localised keys in `authKeyOut` and `privKeyOut`, 16 octets
// each, which are needed to check and decrypt the response. `out` must hold kSnmpV3BufferSize
// octets.
int CNetIO::BuildSnmpV3RequestPacket(const unsigned char* engineID, int engineIDLen,
                                     unsigned long boots, unsigned long time, int count,
                                     const char** oids, const unsigned char** values,
                                     const char* valueLens, const unsigned char* valueTypes,
                                     const char* userName, const char* authPassword,
                                     const char* privPassword, unsigned char* authKeyOut,
                                     unsigned char* privKeyOut, unsigned char* out) {
    if (out == nullptr || authKeyOut == nullptr || privKeyOut == nullptr) return 0;
    // The part builders take a negative length as "no engine ID", but key derivation converts it
    // to unsigned, where -1 would become a huge size.
    if (engineIDLen < 0 || !EngineIdUsable(engineID, engineIDLen)) return 0;
    bool auth = Given(authPassword);
    bool priv = Given(privPassword);
    if (priv && !auth) return 0;  // RFC 3414: no privacy without authentication

    RequestParts parts;
    // Encryption rounds the length up to whole blocks, and this makes the added octets zero
    // instead of stack content.
    std::memset(parts.scopedPdu, 0, sizeof parts.scopedPdu);
    parts.scopedPduLen = BuildSnmpV3msgData(engineID, engineIDLen, nullptr, SNMPv3RequestID, count,
                                            oids, values, valueLens, valueTypes, parts.scopedPdu);
    // Advanced whether or not the build succeeded, so a failed request uses up its number.
    ++SNMPv3RequestID;
    std::memset(privKeyOut, 0, 16);
    if (priv) {
        if (!EncryptScopedPdu(parts, privPassword, engineID, engineIDLen, boots, privKeyOut))
            return 0;
    } else {
        if (parts.scopedPduLen <= 0) return 0;
        // Without privacy the ScopedPDU goes into the message as it is, with no OCTET STRING
        // around it.
        std::memcpy(parts.msgData, parts.scopedPdu, static_cast<std::size_t>(parts.scopedPduLen));
        parts.msgDataLen = parts.scopedPduLen;
    }
    // The salt is included only after encryption. authOffset is relative to this block for now;
    // BuildSnmpV3Packet shifts it to the whole message.
    parts.securityLen = BuildSnmpV3msgSecurityParameters(
        engineID, engineIDLen, static_cast<int>(boots), static_cast<int>(time), userName,
        auth ? authPassword : nullptr, parts.encrypted ? parts.salt : nullptr,
        parts.encrypted ? kSaltLength : 0, parts.security, auth ? &parts.authOffset : nullptr);
    parts.globalLen =
        BuildSnmpV3msgGlobalDataUSM(SNMPv3MsgID, kMsgMaxSize, 1, priv, auth, parts.global);
    ++SNMPv3MsgID;
    if (parts.securityLen < 0) return 0;
    int length =
        BuildSnmpV3Packet(parts.global, parts.globalLen, parts.security, parts.securityLen,
                          parts.msgData, parts.msgDataLen, auth ? &parts.authOffset : nullptr, out);
    if (length <= 0) return 0;
    // Without authentication the caller gets an all-zero key and not leftovers from an earlier
    // exchange.
    std::memset(authKeyOut, 0, 16);
    if (auth)
        Authenticate(out, length, parts.authOffset, authPassword, engineID, engineIDLen,
                     authKeyOut);
    return length;
}

}  // namespace orvan::ml
