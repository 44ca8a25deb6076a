// Counts key derivations: this program's own definition of the crypto
// library's PBKDF2 entry point stands in front of the library's, counts the
// call and hands it on to the library unchanged.

#include "DerivationCounter.hpp"

#include <dlfcn.h>
#include <openssl/evp.h>

#include <atomic>
#include <cstdlib>

namespace {

std::atomic<int> derivations{0};

}  // namespace

extern "C" int PKCS5_PBKDF2_HMAC(const char* pass, int passlen, const unsigned char* salt, int saltlen, int iter,
                                 const EVP_MD* digest, int keylen, unsigned char* out) {
    using Derivation = decltype(&PKCS5_PBKDF2_HMAC);
    static const auto library = reinterpret_cast<Derivation>(::dlsym(RTLD_NEXT, "PKCS5_PBKDF2_HMAC"));
    if (!library) std::abort();
    ++derivations;
    return library(pass, passlen, salt, saltlen, iter, digest, keylen, out);
}

namespace yelk::testing {

int derivationCount() { return derivations.load(); }

}  // namespace yelk::testing
