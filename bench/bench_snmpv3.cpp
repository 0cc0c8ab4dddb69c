// SNMPv3 speed: the MD5 unit against OpenSSL's MD5, key localisation over
// either MD5, and one authPriv request build plus response parse.
// Goal: the MD5 unit reaches at least 0.9x OpenSSL's MD5 throughput.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <cstring>
#include <vector>

#include "snmp/NetIO.h"
#include "snmp/SnmpV3.h"
#include "snmp/Usm.h"
#include "snmp/cMD5.h"

namespace {

using namespace orvan::ml;

// These 11 octets go into both the key derivation and the packets. The answer and the keys used to
// parse it must come from the same engine ID, or the HMAC check would fail.
const unsigned char kEngine[] = {0x80, 0x00, 0x9f, 0x09, 0x03, 0x00, 0x11, 0x22, 0x33, 0x44, 0x55};
// Twenty characters. Callers that pass a length use sizeof minus 1 to leave out the terminating
// zero.
const char kAuth[] = "AuthPass-0123456789x";
const char kPriv[] = "PrivPass-0123456789y";

// Fills the buffer with a repeatable pattern, so both MD5 benchmarks hash identical input: 7, 138,
// then 13 (269 modulo 256).
std::vector<unsigned char> Data(std::size_t size) {
    std::vector<unsigned char> data(size);
    for (std::size_t i = 0; i < size; ++i) data[i] = static_cast<unsigned char>(i * 131 + 7);
    return data;
}

// Digest of `size` octets fed in pieces of state.range(1) octets.
void BM_Md5Unit(benchmark::State& state) {
    const auto data = Data(static_cast<std::size_t>(state.range(0)));
    // The piece size has to divide the data size, because the loop passes a full piece every time
    // and a shorter tail would be read past the end. Here 1048576 / 64 gives exactly 16384 calls.
    const auto piece = static_cast<std::size_t>(state.range(1));
    unsigned char digest[16];
    for (auto _ : state) {
        // These calls take no context argument, so the running digest is held inside the unit and
        // one digest must be finished before the next is started.
        MD5Init();
        for (std::size_t at = 0; at < data.size(); at += piece)
            MD5Update(data.data() + at, static_cast<unsigned>(piece));
        MD5Final(digest);
        md5FreeBuffer();
        benchmark::DoNotOptimize(digest);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// The first shape hashes 1 MiB in one call and shows raw throughput; the second feeds one 64-octet
// MD5 block per call, so the cost of each call shows too.
BENCHMARK(BM_Md5Unit)->Args({1 << 20, 1 << 20})->Args({1 << 20, 64});

void BM_Md5OpenSsl(benchmark::State& state) {
    const auto data = Data(static_cast<std::size_t>(state.range(0)));
    const auto piece = static_cast<std::size_t>(state.range(1));
    unsigned char digest[16];
    unsigned int size = 0;
    // Created once outside the timed loop; EVP_DigestInit_ex resets it for every digest.
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
        for (std::size_t at = 0; at < data.size(); at += piece)
            EVP_DigestUpdate(ctx, data.data() + at, piece);
        EVP_DigestFinal_ex(ctx, digest, &size);
        benchmark::DoNotOptimize(digest);
    }
    EVP_MD_CTX_free(ctx);
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations()) * state.range(0));
}
// The same argument pairs as for the MD5 unit, so the results can be compared row by row.
BENCHMARK(BM_Md5OpenSsl)->Args({1 << 20, 1 << 20})->Args({1 << 20, 64});

void BM_PasswordToKey(benchmark::State& state) {
    unsigned char key[16];
    for (auto _ : state) {
        Password_to_Key_md5(reinterpret_cast<const unsigned char*>(kAuth), sizeof kAuth - 1,
                            kEngine, sizeof kEngine, key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BM_PasswordToKey)->Unit(benchmark::kMillisecond);

// The same RFC 3414 A.2.1 derivation, over OpenSSL's MD5.
void BM_PasswordToKeyOpenSsl(benchmark::State& state) {
    const unsigned char* password = reinterpret_cast<const unsigned char*>(kAuth);
    const unsigned int length = sizeof kAuth - 1;
    unsigned char key[16], chunk[64], local[64];
    unsigned int size = 0;
    EVP_MD_CTX* ctx = EVP_MD_CTX_new();
    for (auto _ : state) {
        // The position in the password carries over from chunk to chunk and restarts only with a
        // new derivation. With 20 characters, the first 64-octet chunk holds three copies plus
        // four characters, so the second begins at password[4].
        unsigned int index = 0;
        EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
        for (unsigned int count = 0; count < 1048576; count += 64) {
            for (unsigned int i = 0; i < 64; ++i) {
                chunk[i] = password[index];
                if (++index == length) index = 0;
            }
            EVP_DigestUpdate(ctx, chunk, 64);
        }
        EVP_DigestFinal_ex(ctx, key, &size);
        // The second digest covers key, engine ID, key: 16 + 11 + 16 = 43 octets, which fit in the
        // 64 of local. The key is copied out first because the final digest overwrites it.
        std::memcpy(local, key, 16);
        std::memcpy(local + 16, kEngine, sizeof kEngine);
        std::memcpy(local + 16 + sizeof kEngine, key, 16);
        EVP_DigestInit_ex(ctx, EVP_md5(), nullptr);
        EVP_DigestUpdate(ctx, local, 32 + sizeof kEngine);
        EVP_DigestFinal_ex(ctx, key, &size);
        benchmark::DoNotOptimize(key);
    }
    EVP_MD_CTX_free(ctx);
}
BENCHMARK(BM_PasswordToKeyOpenSsl)->Unit(benchmark::kMillisecond);

// An authenticated, encrypted answer for the record's keys: the SetRequest
// form of the builder, whose PDU (A3) the parser takes like a Response.
std::vector<unsigned char> Answer() {
    const char* oids[] = {kSnmpV3StatusOid};
    static const unsigned char text[] =
        "MFG:ORVAN;CMD:PCL;MDL:LX 210SU;STS:UAAAAAAAAAAAAAAAAAAAAAAAAA;";
    const unsigned char* values[] = {text};
    // The length travels as a char, so a longer text must stay within 127 octets where char is
    // signed.
    const char lens[] = {static_cast<char>(sizeof text - 1)};
    const unsigned char types[] = {0x04};
    unsigned char authKey[16], privKey[16];
    std::vector<unsigned char> out(kSnmpV3BufferSize);
    int n = CNetIO::BuildSnmpV3RequestPacket(kEngine, sizeof kEngine, 1, 300, 1, oids, values, lens,
                                             types, "orvanusr", kAuth, kPriv, authKey, privKey,
                                             out.data());
    // Trims the buffer to the packet's real length; a failed build leaves an empty answer.
    out.resize(static_cast<std::size_t>(n > 0 ? n : 0));
    return out;
}

bool Ignore(const unsigned char*, int, unsigned char, const unsigned char*, int) {
    return true;
}

// One request as the status read builds it (two key derivations), then the
// parse of its answer (HMAC check, DES decryption, binding walk).
void BM_AuthPrivBuildAndParse(benchmark::State& state) {
    const std::vector<unsigned char> answer = Answer();
    const char* oids[] = {kSnmpV3StatusOid};
    unsigned char request[kSnmpV3BufferSize];
    std::vector<unsigned char> copy;
    for (auto _ : state) {
        _SNMP_PARAM_V3 record;
        std::memset(&record, 0, sizeof record);
        // The builder also writes the derived keys into the record, and the parse below depends on
        // them, so the build has to come first.
        int n = CNetIO::BuildSnmpV3RequestPacket(kEngine, sizeof kEngine, 1, 300, 1, oids, nullptr,
                                                 nullptr, nullptr, "orvanusr", kAuth, kPriv,
                                                 record.authKey, record.privKey, request);
        record.valueCallback = Ignore;
        // The parser receives a writable buffer, so each iteration starts from a fresh copy of the
        // answer.
        copy = answer;
        int ok = CNetIO::parseSnmpV3Response(copy.data(), static_cast<int>(copy.size()), nullptr,
                                             nullptr, nullptr, nullptr, &record);
        if (n <= 0 || ok != 1) state.SkipWithError("build or parse failed");
    }
}
BENCHMARK(BM_AuthPrivBuildAndParse)->Unit(benchmark::kMillisecond);

void BM_AuthPrivParseOnly(benchmark::State& state) {
    const std::vector<unsigned char> answer = Answer();
    _SNMP_PARAM_V3 record;
    std::memset(&record, 0, sizeof record);
    // Both keys are derived once before the loop, which keeps the costly 1 MiB password expansion
    // out of the timing. The gap to BM_AuthPrivBuildAndParse is therefore mainly the cost of
    // building the request.
    Password_to_Key_md5(reinterpret_cast<const unsigned char*>(kAuth), sizeof kAuth - 1, kEngine,
                        sizeof kEngine, record.authKey);
    Password_to_Key_md5(reinterpret_cast<const unsigned char*>(kPriv), sizeof kPriv - 1, kEngine,
                        sizeof kEngine, record.privKey);
    record.valueCallback = Ignore;
    std::vector<unsigned char> copy;
    for (auto _ : state) {
        copy = answer;
        int ok = CNetIO::parseSnmpV3Response(copy.data(), static_cast<int>(copy.size()), nullptr,
                                             nullptr, nullptr, nullptr, &record);
        if (ok != 1) state.SkipWithError("parse failed");
    }
    state.SetLabel(std::to_string(answer.size()) + "-octet answer");
}
BENCHMARK(BM_AuthPrivParseOnly);

}  // namespace
BENCHMARK_MAIN();
