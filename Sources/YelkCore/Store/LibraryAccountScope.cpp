#include "YelkCore/Store/LibraryAccountScope.hpp"

#include <algorithm>
#include <string_view>

#include "Platform/Crypto.hpp"

namespace yelk {

namespace {

constexpr std::string_view accountPrefix = "Account-";
/// Bytes of the digest a scope name keeps.
constexpr std::size_t accountDigestBytes = 12;

bool isLowerHexDigit(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

}  // namespace

std::string LibraryAccountScope::account(const std::string& identity) {
    Data digest = crypto::sha256(reinterpret_cast<const std::uint8_t*>(identity.data()), identity.size());
    digest.resize(accountDigestBytes);
    return std::string(accountPrefix) + crypto::hexString(digest);
}

bool LibraryAccountScope::isValid(const std::string& scope) {
    if (scope == local) return true;
    // Only the digits `account` writes: any other digit form (full-width
    // digits, say) would name a folder no other part of the app accepts.
    if (scope.size() != accountPrefix.size() + 2 * accountDigestBytes) return false;
    if (scope.compare(0, accountPrefix.size(), accountPrefix) != 0) return false;
    return std::all_of(scope.begin() + static_cast<std::ptrdiff_t>(accountPrefix.size()), scope.end(), isLowerHexDigit);
}

std::string LibraryAccountScope::destination(const std::string& currentScope,
                                             const std::optional<std::string>& previousIdentity,
                                             const std::string& identity) {
    if (currentScope == local && (!previousIdentity || *previousIdentity == identity)) return local;
    return account(identity);
}

}  // namespace yelk
