// SNMPv1 layer speed of both builds: building the status request, and walking
// a typical 250-byte status reply with the Device ID collector.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "snmp/NetIO.h"
#include "snmp/network.h"

namespace {

// Encodes one BER element as tag, length and content. Content of 0x80 octets or more gets 0x81
// before its length octet, so 200 octets start with the tag, 0x81, 0xC8. That one octet cannot
// express more than 255, so callers must keep the content within that.
std::vector<unsigned char> Element(unsigned char tag, const std::vector<unsigned char>& content) {
    std::vector<unsigned char> out{tag};
    if (content.size() >= 0x80) out.push_back(0x81);
    out.push_back(static_cast<unsigned char>(content.size()));
    out.insert(out.end(), content.begin(), content.end());
    return out;
}

std::vector<unsigned char> Join(std::initializer_list<std::vector<unsigned char>> parts) {
    std::vector<unsigned char> out;
    for (const auto& part : parts) out.insert(out.end(), part.begin(), part.end());
    return out;
}

// Works from the inside out, because a length can be written once the content is complete: OID and
// value form a binding, the binding a list, the list follows three zero integers in the
// GetResponse PDU (0xA2), and version 0 and community "public" go in front.
std::vector<unsigned char> Reply(const std::vector<unsigned char>& oid, const std::string& text) {
    const auto value = Element(0x04, {text.begin(), text.end()});
    const auto list = Element(0x30, Element(0x30, Join({Element(0x06, oid), value})));
    const auto pdu =
        Element(0xA2, Join({{0x02, 0x01, 0x00, 0x02, 0x01, 0x00, 0x02, 0x01, 0x00}, list}));
    return Element(0x30, Join({{0x02, 0x01, 0x00, 0x04, 0x06, 'p', 'u', 'b', 'l', 'i', 'c'}, pdu}));
}

// A 250-byte GetResponse for `oid` whose value is a Device ID with a
// 144-character status field, padded with further fields.
std::vector<unsigned char> TypicalReply(const std::vector<unsigned char>& oid) {
    std::string deviceId = "MFG:ORVAN;CMD:PCL;MDL:LX 210SU;STS:";
    static const char kAlphabet[] =
        "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    // Step 7 shares no factor with 64, so the first 64 positions use each character once (A, H, O,
    // V and so on) before the pattern repeats.
    for (int i = 0; i < 144; ++i) deviceId += kAlphabet[(i * 7) % 64];
    deviceId += ";CLS:PRINTER;";
    while (Reply(oid, deviceId + "x").size() <= 250) deviceId += "x";
    // Unpadded, the reply for kMlOid has 248 octets and gets two x; kSvcOid is four octets shorter
    // and gets six. The enclosing lengths are all in the 0x81 form already, so one x adds one
    // octet and both replies end at exactly 250.
    return Reply(oid, deviceId);
}

// BER form of the dotted OID in BM_BuildRequestMarkerlevel. Arcs above 127 take several octets of
// 7 bits: 0x82 0xBE 0x09 is 2 * 16384 + 62 * 128 + 9 = 40713.
const std::vector<unsigned char> kMlOid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xBE,
                                           0x09, 0x86, 0x76, 0x82, 0x2C, 0x82, 0x71,
                                           0xC2, 0x53, 0x01, 0x01, 0x00};
const std::vector<unsigned char> kSvcOid = {0x2B, 0x06, 0x01, 0x04, 0x01, 0x82, 0xBE, 0x09,
                                            0x56, 0x0A, 0x01, 0x01, 0x01, 0x01, 0x00};

void BM_BuildRequestMarkerlevel(benchmark::State& state) {
    unsigned char out[2048];
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvan::ml::CNetIO::BuildGetRequestFor(
            1, "1.3.6.1.4.1.40713.886.300.369.8531.1.1.0", "public", out));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildRequestMarkerlevel);

void BM_BuildRequestStatusService(benchmark::State& state) {
    unsigned char out[484];
    for (auto _ : state) {
        benchmark::DoNotOptimize(
            orvan::svc::BuildGetRequestFor(1, "1.3.6.1.4.1.40713.86.10.1.1.1.1.0", "public", out));
        benchmark::ClobberMemory();
    }
}
BENCHMARK(BM_BuildRequestStatusService);

void BM_WalkReplyMarkerlevel(benchmark::State& state) {
    // Built before the loop, so the time covers the walk alone.
    const auto reply = TypicalReply(kMlOid);
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvan::ml::CNetIO::parseGetResponse(
            reply.data(), static_cast<int>(reply.size()), nullptr, nullptr, nullptr, nullptr,
            nullptr, orvan::ml::outputDeviceIdValue));
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::to_string(reply.size()) + "-byte reply");
}
BENCHMARK(BM_WalkReplyMarkerlevel);

void BM_WalkReplyStatusService(benchmark::State& state) {
    const auto reply = TypicalReply(kSvcOid);
    for (auto _ : state) {
        benchmark::DoNotOptimize(orvan::svc::parseGetResponse(
            reply.data(), static_cast<int>(reply.size()), nullptr, nullptr, nullptr, nullptr,
            nullptr, orvan::svc::outputDeviceIdValue));
        benchmark::ClobberMemory();
    }
    state.SetLabel(std::to_string(reply.size()) + "-byte reply");
}
BENCHMARK(BM_WalkReplyStatusService);

}  // namespace

BENCHMARK_MAIN();
