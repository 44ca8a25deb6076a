#pragma once
// Names of the library folders of account scopes: "Local" for the library no
// sync account claimed (or the first account used with it), and "Account-"
// + 24 lower-case hexadecimal digits for every other account.

#include <optional>
#include <string>

namespace yelk {

struct LibraryAccountScope {
    /// The scope of the local library.
    static inline const std::string local = "Local";

    /// The scope of the account `identity` (its user record name): "Account-"
    /// + the first 12 bytes of the SHA-256 of the identity's UTF-8 bytes as
    /// lower-case hexadecimal digits. Equal identities give equal names;
    /// nothing is trimmed or case-folded.
    static std::string account(const std::string& identity);

    /// Whether `scope` is a well-formed scope name: exactly "Local", or
    /// "Account-" followed by exactly 24 of the ASCII digits "0"-"9" and "a"-"f".
    static bool isValid(const std::string& scope);

    /// The scope to open for the account `identity`, given the scope in use and
    /// the identity the library in use belongs to: "Local" stays when no account
    /// claimed it or this one did; otherwise the account's own scope.
    static std::string destination(const std::string& currentScope, const std::optional<std::string>& previousIdentity,
                                   const std::string& identity);
};

}  // namespace yelk
