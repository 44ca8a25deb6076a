// Unlocking a protected note at the default 600,000 rounds beside the bare
// OpenSSL PBKDF2 of the same rounds beneath it. The derivation is the whole
// cost, so the two should be close.
#include <benchmark/benchmark.h>

#include <openssl/evp.h>

#include <memory>
#include <string>

#include "Platform/KeyStore.hpp"
#include "YelkCore/Store/EncryptionService.hpp"

namespace {

const std::string password = "correct horse battery";

std::string sampleText() {
    std::string text = "# Journal\n\n";
    // About 200 lines of 53 bytes plus the heading give 10,611 bytes, so the body is small beside
    // the key derivation.
    for (int i = 0; i < 200; ++i) text += "A line of a protected note with #tags and [[links]].\n";
    return text;
}

void Unlock(benchmark::State& state) {
    yelk::EncryptionService service(std::make_shared<yelk::MemoryKeyStore>());
    // The envelope is built once, outside the timed loop, so each iteration times only unlock with
    // the password.
    auto envelope = service.protect(sampleText(), password).envelope;
    for (auto _ : state) benchmark::DoNotOptimize(service.unlock(envelope, password));
}
BENCHMARK(Unlock)->Unit(benchmark::kMillisecond);

void BarePbkdf2(benchmark::State& state) {
    unsigned char salt[16] = {1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16};
    unsigned char key[32];
    for (auto _ : state) {
        // The rounds are cast to int because this OpenSSL call takes an int count. The 16-byte
        // fixed salt and 32-byte key match in size across iterations.
        PKCS5_PBKDF2_HMAC(password.data(), static_cast<int>(password.size()), salt, sizeof salt,
                          static_cast<int>(yelk::EncryptionService::defaultRounds), EVP_sha256(), sizeof key, key);
        benchmark::DoNotOptimize(key);
    }
}
BENCHMARK(BarePbkdf2)->Unit(benchmark::kMillisecond);

void MarkdownWithKey(benchmark::State& state) {
    // Minimum rounds keep the untimed protect step short, and the loop passes the key returned by
    // protect instead of the password.
    yelk::EncryptionService service(std::make_shared<yelk::MemoryKeyStore>(), yelk::EncryptionService::minimumRounds);
    auto protection = service.protect(sampleText(), password);
    for (auto _ : state) benchmark::DoNotOptimize(service.markdown(protection.envelope, protection.key));
}
BENCHMARK(MarkdownWithKey)->Unit(benchmark::kMicrosecond);

}  // namespace
