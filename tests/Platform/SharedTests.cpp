/*
 * Tests small shared platform pieces: the user-facing sentences of YelkError, UniformType lookups
 * by extension, identifier and MIME type and their conformance, and the clocks.
 */
#include <gtest/gtest.h>

#include "Platform/Clock.hpp"
#include "Platform/UniformType.hpp"
#include "YelkCore/Store/YelkError.hpp"

using namespace yelk;
using platform::UniformType;

TEST(YelkError, MessagesAreTheUserSentences) {
    struct Case {
        YelkError error;
        const char* message;
    };
    // Only invalidArchive builds its sentence around a detail; each other kind has a fixed
    // sentence.
    const Case cases[] = {
        {YelkError::invalidArchive("manifest is too large"), "This backup cannot be restored: manifest is too large"},
        {YelkError::unavailable("Try again."), "Try again."},
        {YelkError::lockedNote(), "Unlock this note before continuing."},
        {YelkError::wrongPassword(), "The password is incorrect or the protected data is damaged."},
        {YelkError::invalidAttachment(), "This attachment is missing or its path is invalid."},
        {YelkError::ambiguousLink(), "More than one note has this title. Choose the note to link."},
    };
    for (const auto& c : cases) EXPECT_STREQ(c.error.what(), c.message);
    // detail() returns the text passed in, without the sentence around it.
    EXPECT_EQ(YelkError::invalidArchive("x").detail(), "x");
    EXPECT_EQ(YelkError::lockedNote().kind(), YelkError::Kind::lockedNote);
}

TEST(UniformType, ExtensionsMapToTypes) {
    struct Case {
        const char* extension;
        const char* identifier;
        std::optional<std::string> preferred;
        const char* mime;
    };
    // Extensions match case-insensitively. An unknown or empty extension still yields public.data,
    // with no preferred extension and the octet-stream MIME type.
    const Case cases[] = {
        {"jpg", "public.jpeg", "jpeg", "image/jpeg"},
        {"JPEG", "public.jpeg", "jpeg", "image/jpeg"},
        {"png", "public.png", "png", "image/png"},
        {"pdf", "com.adobe.pdf", "pdf", "application/pdf"},
        {"md", "net.daringfireball.markdown", "md", "text/markdown"},
        {"txt", "public.plain-text", "txt", "text/plain"},
        {"xyz", "public.data", std::nullopt, "application/octet-stream"},
        {"", "public.data", std::nullopt, "application/octet-stream"},
    };
    for (const auto& c : cases) {
        auto type = UniformType::forExtension(c.extension);
        EXPECT_EQ(type.identifier, c.identifier) << c.extension;
        EXPECT_EQ(type.extension, c.preferred) << c.extension;
        EXPECT_EQ(type.mimeType, c.mime) << c.extension;
    }
}

TEST(UniformType, Conformance) {
    auto jpeg = *UniformType::forIdentifier("public.jpeg");
    EXPECT_TRUE(jpeg.conformsTo("public.image"));
    EXPECT_TRUE(jpeg.conformsTo("public.data"));
    EXPECT_FALSE(jpeg.conformsTo("com.adobe.pdf"));
    auto pdf = UniformType::forExtension("pdf");
    EXPECT_TRUE(pdf.conformsTo("com.adobe.pdf"));
    EXPECT_FALSE(pdf.conformsTo("public.text"));
    EXPECT_TRUE(UniformType::forExtension("md").conformsTo("public.text"));
    // forIdentifier yields an empty optional for an unknown identifier, unlike forExtension, which
    // always gives a type.
    EXPECT_FALSE(UniformType::forIdentifier("com.example.unknown"));
    // MIME types match case-insensitively.
    EXPECT_EQ(UniformType::forMimeType("IMAGE/PNG")->identifier, "public.png");
}

TEST(Clock, ManualClockMovesOnlyWhenTold) {
    ManualClock clock(Date{100});
    EXPECT_EQ(clock.now(), Date{100});
    // 100 plus 299.9 is 399.9, compared with DOUBLE_EQ because the sum is not exact in binary.
    clock.advance(299.9);
    EXPECT_DOUBLE_EQ(clock.now().sinceReference, 399.9);
    // sinceReference counts from Unix time 978307200, so five seconds past it gives 5.
    EXPECT_DOUBLE_EQ(Date::fromUnix(978307200.0 + 5).sinceReference, 5.0);
    EXPECT_GT(Clock::system()->now().unixSeconds(), 1.7e9);
}
