/*
 * Checks how LibraryAccountScope names a library's storage scope. It covers the fixed local name,
 * account names made from a digest prefix of an identity, and the exact rule that makes a scope
 * name valid. It also covers which scope a library moves to when the signed-in identity changes.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "YelkCore/Store/LibraryAccountScope.hpp"

namespace yelk {
namespace {

TEST(LibraryAccountScopeTest, AccountNamesAreTheDigestPrefixOfTheIdentity) {
    EXPECT_EQ(LibraryAccountScope::local, "Local");
    // SHA-256("abc") begins ba7816bf8f01cfea414140de5dae2223.
    EXPECT_EQ(LibraryAccountScope::account("abc"), "Account-ba7816bf8f01cfea414140de");
    EXPECT_EQ(LibraryAccountScope::account(""), "Account-e3b0c44298fc1c149afbf4c8");

    // These identities differ only in case, surrounding spaces, non-ASCII bytes or length, and
    // none is trimmed or folded before hashing. Each therefore gets its own name, and even the
    // 5000-character one still yields 32 characters.
    const std::vector<std::string> identities{"_a1b2c3", "_A1B2C3", " _a1b2c3 ", "caf\u00e9", std::string(5000, 'x')};
    for (const auto& identity : identities) {
        auto scope = LibraryAccountScope::account(identity);
        EXPECT_EQ(scope.size(), 32u) << identity;
        EXPECT_EQ(scope, LibraryAccountScope::account(identity));
        EXPECT_TRUE(LibraryAccountScope::isValid(scope)) << scope;
    }
    EXPECT_NE(LibraryAccountScope::account("_a1b2c3"), LibraryAccountScope::account("_A1B2C3"));
    EXPECT_NE(LibraryAccountScope::account("_a1b2c3"), LibraryAccountScope::account(" _a1b2c3 "));
}

TEST(LibraryAccountScopeTest, Validity) {
    // A scope is valid only as exactly "Local", or as "Account-" followed by exactly 24 lower-case
    // hex digits. Case, length, spaces, path characters and full-width look-alikes all fail.
    const std::pair<std::string, bool> cases[] = {
        {"Local", true},
        {"Account-0123456789abcdef01234567", true},
        {"local", false},
        {"LOCAL", false},
        {"", false},
        {"Account-", false},
        {"Account-0123456789abcdef0123456", false},    // 23 digits
        {"Account-0123456789abcdef012345678", false},  // 25 digits
        {"Account-0123456789abcdeF01234567", false},   // an upper-case digit
        {"account-0123456789abcdef01234567", false},
        {"Account-0123456789abcdeg01234567", false},
        {"Account-0123456789abcdef0123456 ", false},
        {"Account-../0123456789abcdef01234", false},
        // Full-width digits (three bytes each) and a full-width "a".
        {"Account-\uff10\uff11\uff12\uff13\uff14\uff15\uff16\uff17abcdef0123456789", false},
        {"Account-\uff41bcdef0123456789abcdef0123", false},
    };
    for (const auto& [scope, valid] : cases) EXPECT_EQ(LibraryAccountScope::isValid(scope), valid) << scope;
}

TEST(LibraryAccountScopeTest, Destination) {
    auto own = LibraryAccountScope::account("_new");
    // Arguments are current scope, previous identity and new identity. Local stays Local when no
    // earlier identity is known or the same one signs in again.
    EXPECT_EQ(LibraryAccountScope::destination("Local", std::nullopt, "_new"), "Local");
    EXPECT_EQ(LibraryAccountScope::destination("Local", "_new", "_new"), "Local");
    // Any other previous identity, even one that differs only in case, moves a Local library to
    // the new identity's account scope.
    EXPECT_EQ(LibraryAccountScope::destination("Local", "_old", "_new"), own);
    EXPECT_EQ(LibraryAccountScope::destination("Local", "_NEW", "_new"), own);
    EXPECT_EQ(LibraryAccountScope::destination(LibraryAccountScope::account("_old"), "_old", "_new"), own);
    EXPECT_EQ(LibraryAccountScope::destination(own, "_new", "_new"), own);
    // A scope that is not exactly "Local" is not kept, so the library goes to the account scope.
    EXPECT_EQ(LibraryAccountScope::destination("local", std::nullopt, "_new"), own);
}

}  // namespace
}  // namespace yelk
