// CNetIO: the SNMP client of the markerlevel build (namespace orvan::ml).
//
// Results follow the markerlevel convention: bool, or 0 / -1. Every SNMP
// operation opens its own UDP socket and closes it before returning; the
// object only serves as the receiver (the CSocket member belongs to the TCP
// helpers). Reads accept only a datagram from the destination address and
// port 161; anything else is discarded within the same time-out. Not
// thread-safe: the module-wide buffers below are shared, unlocked.
#pragma once

#include <cstddef>

#include "snmp/Ber.h"
#include "snmp/SnmpV1Builds.h"
#include "snmp/SnmpV3.h"
#include "snmp/Socket.h"
#include "status/PrinterStatus.h"

namespace orvan::ml {

// Module-wide state of this build.
inline constexpr std::size_t kDeviceIdBufferSize =
    detail::kMarkerlevelBuild.deviceIdBufferSize;  // largest accepted reply + 1
inline constexpr std::size_t kRecvBufSize = detail::kRecvBufSize;
inline constexpr std::size_t kIfsNameSize = 256;

extern char g_deviceid[kDeviceIdBufferSize];  // last Device ID seen, NUL-terminated
extern char g_RecvBuf[kRecvBufSize];          // last value of any type, NUL-terminated
extern int scope_id;                          // IPv6 destination scope id; 0 at start
extern char g_ifsName[kIfsNameSize];          // "%" + interface name; "%en0" at start

// Varbind callbacks (see orvan::VarbindCallback).
// Stores an OCTET STRING value in g_deviceid (cut to 4024 bytes, terminated)
// and returns true; any other tag returns false and changes nothing.
bool outputDeviceIdValue(const unsigned char* oid, int oidLength, unsigned char tag,
                         const unsigned char* value, int valueLength);
// Stores a value of any tag in g_RecvBuf (cut to 1023 bytes, terminated).
bool outputRecvBufValue(const unsigned char* oid, int oidLength, unsigned char tag,
                        const unsigned char* value, int valueLength);

// The wait for a status read's answer (NetworkReadStatus and its IPv6 form)
// from now on in this process: markerlevel's interactive read keeps its
// 50 ms; the backend, whose read runs beside a job, waits longer so that a
// slow printer (Wi-Fi power saving) is read too. Not thread-safe.
void SetStatusReadWait(long micros);

// --- SNMPv1 discovery (snmp/Discovery.cpp) --------------------------------

// Called once per hit with the responder's address text (dotted quad, or
// IPv6 text without zone; valid during the call), null, and the caller's
// context. The result is ignored. Runs inside the receive loop: it must not
// start another discovery.
using AgentFoundCallback = bool (*)(char* address, char* unused, void* context);

// Last captured sysObjectID.0 value (OID content octets) and its length
// (0 = none). Overwritten at every examined reply; process-wide, unlocked.
inline constexpr int kSysObjIdSize = 128;
extern unsigned char sysObjId[kSysObjIdSize];
extern int sysObjIdLen;

// Varbind callback: captures a binding whose OID starts with sysObjectID.0
// (2B 06 01 02 01 01 02 00) and whose tag is OBJECT IDENTIFIER; a value
// longer than kSysObjIdSize is not captured. True when captured.
bool outputOidValue(const unsigned char* oid, int oidLength, unsigned char tag,
                    const unsigned char* value, int valueLength);

// One interface: name and index (the IPv6 scope id). Owned by the caller
// of get_ifs_info, freed with free_ifs_info. <net/if.h> defines a macro
// ifr_name: include it after this header and #undef ifr_name.
struct ifs_info {
    char ifr_name[16];
    int ifscope_id;
    ifs_info* next;
};
// Every interface with a non-zero index, in the system's order (writes
// "ifr_name: %s, scope id: %d\n" per node); null on failure ("ioctl error"
// on stdout) or when there is none. Both arguments are ignored.
ifs_info* get_ifs_info(int, int);
void free_ifs_info(ifs_info* list);  // null allowed
// Index of the first node named `name`; 4 when none matches or the list is
// empty.
int find_ifscope_id(ifs_info* list, const char* name);
// First node with that index, or null.
ifs_info* find_ifname(ifs_info* list, int scopeId);

// Capture table of the SNMPv3 queries and discovery (zero at start): the
// encoded OIDs (content octets as oidEncode writes them) and their values.
// Values are cut to 127 bytes and NUL-terminated; the sysObjectID value is
// raw (at most 128 octets, length in _sysObjIdLen). Process-wide, unlocked.
inline constexpr int kCaptureSize = 128;
extern unsigned char _sysObjIdOid[kCaptureSize];
extern unsigned char _sysObjIdValue[kCaptureSize];
extern int _sysObjIdLen;
extern unsigned char _sysNameOid[kCaptureSize];
extern char _sysNameValue[kCaptureSize];
extern unsigned char _pvtFwVerOid[kCaptureSize];
extern char _pvtFwVerValue[kCaptureSize];
extern unsigned char _pvtMcuVerOid[kCaptureSize];
extern char _pvtMcuVerValue[kCaptureSize];

// Varbind callback: stores the value of a binding whose OID starts the same
// as one of the table's OIDs (first match, in the order above); true then,
// false for any other OID. The value's tag is not examined.
bool searchAgentProCallbackEx2(const unsigned char* oid, int oidLength, unsigned char tag,
                               const unsigned char* value, int valueLength);

class CNetIO {
public:
    CNetIO() = default;  // the target-OID buffers stay uninitialised
    ~CNetIO() = default;
    CNetIO(const CNetIO&) = delete;
    CNetIO& operator=(const CNetIO&) = delete;

    // --- SNMPv1 message layer -------------------------------------------

    // Encoded length of the dotted OID text written to `out` (room for
    // detail::kMaxEncodedOid bytes); -1 for a null pointer, 0 for a text with
    // a character other than digits and '.'.
    static int oidEncode(const char* oidText, unsigned char* out);

    // SNMPv1 GetRequest (request-id 0) with `count` bindings of the OID;
    // null community = "public". Returns the length, or -1 (nothing written)
    // for count < 1, null oidText/out, an OID that does not encode, or more
    // than 2048 bytes. `out` needs room for 2048 bytes.
    static int BuildGetRequestFor(int count, const char* oidText, const char* community,
                                  unsigned char* out);

    // Walks a received datagram (PDU tag 0xA2 or 0xA3); 1 for the expected
    // shape, else 0. Every output may be null; `community` needs room for
    // detail::kMaxCommunityCopy + 1 bytes.
    static int parseGetResponse(const unsigned char* data, int length, int* version,
                                char* community, unsigned char* requestId,
                                unsigned char* errorStatus, unsigned char* errorIndex,
                                VarbindCallback callback);

    // Clears g_RecvBuf, walks with outputRecvBufValue and on success copies
    // g_RecvBuf to `out` (room for kRecvBufSize bytes) and returns 1; else 0.
    static int parseForRecvBuf(const unsigned char* data, int length, char* out);

    // Clears g_deviceid, walks with outputDeviceIdValue and decodes the
    // Device ID into `status` (108 bytes); true only if both succeed.
    static bool parseForDeviceId(const unsigned char* data, int length, PRINTER_STATUS* status);

    // BER length at `p` (all of its bytes must be there); see
    // detail::ParseBerLengthUnchecked. Returns the position behind it.
    static const unsigned char* parseLength(const unsigned char* p, int* length);

    // Writes `length` in BER form ending just before `end`; returns its first
    // byte (the caller provides up to 1 + sizeof(unsigned long) bytes).
    static unsigned char* berEncodeLength(unsigned char* end, unsigned long length);

    // Zeroes both target-OID buffers and encodes the texts into them (cut to
    // 32 bytes). A null text leaves its buffer zeroed.
    void InitTargetOID(const char* oidText1, const char* oidText2);

    // --- SNMPv1 reads ----------------------------------------------------

    // Status read of the object 1.3.6.1.4.1.40713.886.300.369.8531.1.1.0.
    // `address` is a numeric text; an IPv6 one goes to NetworkReadStatusV6.
    // Three copies sent back to back, 50 ms to answer (unless
    // SetStatusReadWait named another wait), replies up to 4024
    // bytes. True when the reply walks and its Device ID decodes into
    // `status`. Writes "error in getaddrinfo: %s\n" to stderr when the
    // address does not resolve.
    bool NetworkReadStatus(const char* community, const char* address, PRINTER_STATUS* status);
    // The same over IPv6 to a numeric IPv6 `address`, scope id scope_id.
    // Writes the send, receive and response lines to stderr.
    bool NetworkReadStatusV6(const char* community, const char* address, PRINTER_STATUS* status);

    // Generic read of one object: three copies 30 us apart, 1 s to answer,
    // replies up to 256 bytes; the value (any tag) is copied to `out`, at
    // most `outSize` bytes with the terminator. True when a reply walked.
    // V4 takes a dotted IPv4 text, V6 a numeric IPv6 text (scope scope_id).
    bool NetSnmpGetV4(const char* address, const char* community, const char* oidText, char* out,
                      int outSize);
    bool NetSnmpGetV6(const char* address, const char* community, const char* oidText, char* out,
                      int outSize);

    // --- Printer information (snmp/PrinterInfo.cpp) --------------------
    // sysName.0, firmware and MCU firmware version over SNMPv1 ("public"):
    // `address` is a numeric text, resolved first ("error in getaddrinfo:
    // %s\n" and -1 when it does not resolve); IPv6 tries NetSnmpGetV6 twice,
    // IPv4 NetSnmpGetV4 once. 0 with the value in `out` (outSize bytes with
    // the terminator), else -1. Each waits up to 1 s per attempt.
    int CorvelNetworkGetPrinterName(const char* address, unsigned char unused, char* out,
                                    int outSize);
    int CorvelNetworkGetFwVersion(const char* address, unsigned char unused, char* out,
                                  int outSize);
    int CorvelNetworkGetFwMCUVersion(const char* address, unsigned char unused, char* out,
                                     int outSize);
    // The three values over SNMPv3 (settings of SnmpV3Settings.h): 0 when
    // at least one was read, else -1. Each buffer needs 128 bytes and is
    // written only when its value came (at most 127 characters + NUL).
    int CorvelNetworkGetNameAndFwAndMCUVersion(const char* address, char* name, char* fwVersion,
                                               char* mcuVersion, int unused);
    // Engine discovery to `address`:161, then an authPriv GetRequest to each
    // engine whose ID starts with the configured prefix; true when a value
    // was copied. Takes about 2 s (two 1-s waits run out). V4: dotted IPv4
    // text; V6: numeric IPv6 text with scope id scope_id (false for any
    // other text). False at once when the settings cannot be loaded.
    bool NetSnmpGetV4SNMPv3(const char* address, char* name, char* fwVersion, char* mcuVersion,
                            int unused);
    bool NetSnmpGetV6SNMPv3(const char* address, char* name, char* fwVersion, char* mcuVersion,
                            int unused);

    // --- SNMPv1 discovery (snmp/Discovery.cpp) ---------------------------
    // Each sends an SNMPv1 GetRequest for sysObjectID.0 (community "public"
    // when null or empty) and reports every reply whose sysObjectID (more
    // than 4 octets) equals the start of mTargetOid1 or mTargetOid2 through
    // `callback` (may be null); one printer answering several requests is
    // reported several times. A receive loop ends 1 s after the last
    // datagram. False when `oid` does not encode (it is only checked; the
    // request always asks for sysObjectID.0) or the community is longer than
    // 95 bytes, nothing sent; true otherwise, also when nothing was found.
    // `broadcast` sets SO_BROADCAST. Updates sysObjId/sysObjIdLen, and on
    // IPv6 scope_id and g_ifsName at the first reply while scope_id <= 0.
    // Not thread-safe (process-wide state).

    // Per IPv4 interface (socket bound to its address), three copies to the
    // dotted `address`; an IPv6 `address` goes to FindSnmpAgentV6_. About
    // 1 s per interface that accepts the send.
    bool FindSnmpAgent(const char* community, const char* address, const char* oid,
                       AgentFoundCallback callback, void* context, bool broadcast);
    // Per IPv6 interface address, one copy to `address` at its scope. False,
    // nothing sent, when `address` is null or not IPv6 text.
    bool FindSnmpAgentV6_(const char* community, const char* address, const char* oid,
                          AgentFoundCallback callback, void* context, bool broadcast);
    // Probes scope ids 0, 1, ... (or scope_id when > 0) until a probe gets
    // any datagram; a probe whose send fails costs no wait. False when no
    // IPv6 socket can be created.
    bool FindSnmpAgentV6(const char* community, const char* address, const char* oid,
                         AgentFoundCallback callback, void* context, bool broadcast);
    // 255.255.255.255 and ff02::1 (the scope found by the first successful
    // probe is kept for the process lifetime), broadcast on.
    bool FindSnmpAgent3Times(const char* community, const char* oid, AgentFoundCallback callback,
                             void* context);
    // Captures sysObjectID.0 of a reply and applies the target test.
    bool parseForOID(const unsigned char* reply, int length, unsigned char* unused1, int unused2);

    // --- SNMPv3 discovery (snmp/DiscoveryV3.cpp) -------------------------
    // Per interface of the address's family (socket bound to the interface
    // address, SO_BROADCAST = `broadcast`): one engine-discovery message to
    // `address` (port 161), then for every answering engine whose ID starts
    // with the configured prefix an authPriv GetRequest for sysObjectID.0,
    // sysName.0 and the Device ID, sent to that agent, whose answers alone
    // count. Reports the agent when its sysObjectID (1 to 32 octets) equals
    // the start of mTargetOid1 or mTargetOid2. `community` and `oid` are
    // ignored. About 1 s per interface plus 1 s per accepted engine.
    // True also when the address does not resolve, the interface list
    // cannot be read or the SNMPv3 settings cannot be loaded (nothing sent);
    // FindSnmpV3AgentV6_ gives false when a socket cannot be created. Uses
    // the counters, the capture table, and (IPv6) scope_id / g_ifsName like
    // the SNMPv1 discovery. Not thread-safe.
    bool FindSnmpV3Agent(const char* community, const char* address, const char* oid,
                         AgentFoundCallback callback, void* context, bool broadcast);
    bool FindSnmpV3AgentV6_(const char* community, const char* address, const char* oid,
                            AgentFoundCallback callback, void* context, bool broadcast);

    // --- TCP helpers on mSocket (snmp/NetIOTcp.cpp) ---------------------
    // No time-outs: a wait ends only by completion, failure or
    // mSocket.Cancel() from another thread. Int arguments marked unused are
    // ignored. The port is taken as its low 16 bits.

    // Writes "NetworkConnect server=%s\n" to stdout and resolves `host`; an
    // IPv6 result goes to NetworkConnectV6 ("nReturn = %x\n"). 0 connected;
    // -1 when `host` does not resolve ("error in getaddrinfo: %s\n" on
    // stderr, no socket opened) or the socket cannot be opened; else
    // CSocket::Connect's error.
    int NetworkConnect(const char* host, int port);
    // Numeric IPv6 `host`, scope id scope_id; writes "NetworkConnectV6=%s\n"
    // (host + g_ifsName) and "nRet = %x\n". Results as NetworkConnect.
    int NetworkConnectV6(const char* host, int port);
    // Bytes transferred; a short count (0 when not open) is the only sign of
    // failure.
    unsigned long NetworkWrite(int unused, const void* data, unsigned long length);
    unsigned long NetworkRead(int unused, void* buffer, unsigned long length);
    // Closes mSocket.
    void NetworkClose(int unused);

    // --- SNMPv3 (snmp/SnmpV3*.cpp) ---------------------------------------
    // BEGIN SNMPv3 members: maintained by the SNMPv3 module.
    // Types, counters and the plain status-read wrappers are in SnmpV3.h.
    // Builders (SnmpV3Encode.cpp) assemble back to front in a
    // kSnmpV3BufferSize work area and write `out` only when the whole result
    // fits it; `out` needs room for kSnmpV3BufferSize octets. Engine IDs
    // longer than kSnmpV3MaxEngineIdLength octets are refused. msgID,
    // msgMaxSize, boots and time take 1, 2 or 4 value octets (up to 255,
    // 65535, above), the request-id 1 or 2; a 00 octet goes in front when
    // the first value octet has its high bit set, so none reads as negative.

    // Engine discovery message: reportable GetRequest, empty engine ID and
    // user, no bindings; 57 to 61 octets. 0 when `out` is null or the message
    // does not fit `outSize` octets. Callers pass the counters and then
    // advance both themselves.
    static int BuildSnmpV3GetEngineIdPacket(unsigned short requestID, unsigned short msgID,
                                            unsigned char* out, int outSize);

    // authPriv GetRequest (values null) or SetRequest for `count` OIDs with the
    // engine values of the discovery reply. Writes the localised keys to the
    // 16-octet `authKeyOut` / `privKeyOut` (zero for a level not used; a null
    // or empty password means the level is not used). Takes and advances
    // SNMPv3RequestID, SNMPv3MsgID and, when encrypting, salt_low. Returns the
    // message length, or 0: null outputs, engine ID too long, privacy without
    // authentication (counters untouched); an OID that does not encode or a
    // ScopedPDU over 2048 octets (request-id and salt already advanced).
    static int BuildSnmpV3RequestPacket(const unsigned char* engineID, int engineIDLen,
                                        unsigned long boots, unsigned long time, int count,
                                        const char** oids, const unsigned char** values,
                                        const char* valueLens, const unsigned char* valueTypes,
                                        const char* userName, const char* authPassword,
                                        const char* privPassword, unsigned char* authKeyOut,
                                        unsigned char* privKeyOut, unsigned char* out);

    // ScopedPDU (contextEngineID, contextName, PDU). Length, or -1 for a null
    // `out`, an engine ID too long or a PDU that cannot be built.
    static int BuildSnmpV3msgData(const unsigned char* engineID, int engineIDLen,
                                  const char* contextName, unsigned short requestID, int count,
                                  const char** oids, const unsigned char** values,
                                  const char* valueLens, const unsigned char* valueTypes,
                                  unsigned char* out);

    // PDU: GetRequest (A0, NULL values) when `values` is null, else SetRequest
    // (A3) with valueTypes[i], valueLens[i] (signed, 0..127) and values[i].
    // Length, or -1 when an OID does not encode or an argument is unusable.
    static int BuildSnmpV3PDU(unsigned short requestID, int count, const char** oids,
                              const unsigned char** values, const char* valueLens,
                              const unsigned char* valueTypes, unsigned char* out);

    // BuildSnmpV3PDU with `values` null.
    static int BuildSnmpV3GetRequestPDU(unsigned short requestID, int count, const char** oids,
                                        unsigned char* out);

    // msgSecurityParameters (OCTET STRING around UsmSecurityParameters). A
    // non-empty `authPassword` writes a 12-zero-octet placeholder and stores
    // its position within `out` in *authParamsOffset (when non-null). Length,
    // or -1 for a null `out`, an engine ID too long, or no room.
    static int BuildSnmpV3msgSecurityParameters(const unsigned char* engineID, int engineIDLen,
                                                int boots, int time, const char* userName,
                                                const char* authPassword,
                                                const unsigned char* privParams, int privParamsLen,
                                                unsigned char* out,
                                                unsigned long* authParamsOffset);

    // msgGlobalData (msgID, msgMaxSize, msgFlags, security model 3). Writes the
    // line "msgMaxSize=%x, FLIPWORD((LOWORD(msgMaxSize)))=%x" to stderr.
    // Length, or -1 for a null `out`.
    static int BuildSnmpV3msgGlobalDataUSM(int msgID, int msgMaxSize, int reportable, int privFlag,
                                           int authFlag, unsigned char* out);

    // The whole message: header, version 3, the three parts. Adds the length
    // of msgGlobalData and of the header to *authParamsOffset (when non-null).
    // Length, or -1 for null or negative arguments or more than 2048 octets.
    static int BuildSnmpV3Packet(unsigned char* globalData, int globalDataLen,
                                 unsigned char* securityParameters, int securityParametersLen,
                                 unsigned char* msgData, int msgDataLen,
                                 unsigned long* authParamsOffset, unsigned char* out);

    // Checks and takes apart one received SNMPv3 datagram (SnmpV3Parse.cpp):
    // stores the engine ID (at most 32 octets), boots and time in `param`,
    // verifies HMAC-MD5-96 with param->authKey (zeroing the field in `msg`),
    // decrypts an encrypted ScopedPDU in place with param->privKey, and calls
    // param->valueCallback for every binding. An unauthenticated message is
    // accepted only as a Report (A8). Optional outputs get the first content
    // octet of version, request-id, error-status, error-index. 1 accepted,
    // 0 rejected; what was written before a rejection stays written. No
    // element is read outside the `len` octets.
    static int parseSnmpV3Response(unsigned char* msg, int len, int* version,
                                   unsigned char* requestId, unsigned char* errorStatus,
                                   unsigned char* errorIndex, _SNMP_PARAM_V3* param);

    // SNMPv3 status reads (SnmpV3Read.cpp); see NetworkReadStatusSNMPv3 in
    // SnmpV3.h. The IPv4 one hands an IPv6 address to the IPv6 one; the IPv6
    // one takes a numeric IPv6 text (scope id scope_id) and writes
    // "[ipv6 BC] nRecv = %d" after every discovery receive and
    // "[ipv6 BC] snedto failed: <error>" when the discovery send fails.
    bool NetworkReadStatusSNMPv3(const char* community, const char* address,
                                 PRINTER_STATUS* status);
    bool NetworkReadStatusV6SNMPv3(const char* community, const char* address,
                                   PRINTER_STATUS* status);
    // END SNMPv3 members

    CSocket mSocket;
    unsigned char mTargetOid1[32];
    unsigned char mTargetOid2[32];
};

// Plain entry points: each makes a CNetIO on the stack for the call.
bool NetworkReadStatus(const char* community, const char* address, PRINTER_STATUS* status);
bool NetworkReadStatusV6(const char* community, const char* address, PRINTER_STATUS* status);

}  // namespace orvan::ml
