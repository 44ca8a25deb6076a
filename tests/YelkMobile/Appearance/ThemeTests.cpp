// The six themes: raw values, names, order, the stored theme's fallbacks, and
// every colour role of every theme.

#include <QSet>
#include <gtest/gtest.h>

#include "Appearance/YelkColors.hpp"
#include "Appearance/YelkTheme.hpp"

namespace yelk {
namespace {

// One row per theme, in allCases order, with its expected raw value, display name, subtitle and
// darkness.
struct ThemeRow {
    YelkTheme::Case theme;
    const char* rawValue;
    const char* name;
    const char* subtitle;
    bool isDark;
};

const ThemeRow themeTable[] = {
    {YelkTheme::warmLight, "light", "Warm Light", "Cream & terracotta", false},
    {YelkTheme::paperWhite, "paper", "Paper White", "Crisp & monochrome", false},
    {YelkTheme::coastalMist, "coastal", "Coastal Mist", "Sea glass & blue", false},
    {YelkTheme::roseClay, "rose", "Rose Clay", "Blush & plum", false},
    {YelkTheme::forestDark, "dark", "Forest Dark", "Moss & amber", true},
    {YelkTheme::midnight, "midnight", "Midnight", "Deep navy & periwinkle", true},
};

TEST(YelkTheme, EveryCaseHasItsRawValueNameSubtitleAndSchemeInTableOrder) {
    ASSERT_EQ(YelkTheme::allCases().size(), std::size(themeTable));
    for (std::size_t index = 0; index < std::size(themeTable); ++index) {
        const ThemeRow& row = themeTable[index];
        const YelkTheme theme = YelkTheme::allCases()[index];
        SCOPED_TRACE(row.rawValue);
        EXPECT_EQ(theme, YelkTheme(row.theme));
        EXPECT_EQ(theme.rawValue(), QString::fromUtf8(row.rawValue));
        // A theme's id is its raw value, and fromRawValue turns that raw value back into the same
        // theme.
        EXPECT_EQ(theme.id(), theme.rawValue());
        EXPECT_EQ(theme.name(), QString::fromUtf8(row.name));
        EXPECT_EQ(theme.subtitle(), QString::fromUtf8(row.subtitle));
        EXPECT_EQ(theme.isDark(), row.isDark);
        EXPECT_EQ(theme.colorScheme(), row.isDark ? YelkColorScheme::dark : YelkColorScheme::light);
        EXPECT_EQ(YelkTheme::fromRawValue(theme.rawValue()), theme);
        // With the same seed, a theme hashes exactly as its raw value does.
        EXPECT_EQ(qHash(theme, 7), qHash(theme.rawValue(), 7));
    }
}

TEST(YelkTheme, TextsThatAreNotExactlyARawValueGiveNoTheme) {
    // fromRawValue neither folds case nor trims spaces, and display names and case names are not
    // raw values.
    for (const char* text : {"Dark", "LIGHT", "sepia", "", " dark", "dark ", "Forest Dark", "warmLight"}) {
        EXPECT_EQ(YelkTheme::fromRawValue(QString::fromUtf8(text)), std::nullopt) << text;
    }
}

TEST(YelkTheme, HashedSetsKeepOneEntryPerTheme) {
    QSet<YelkTheme> themes;
    for (int round = 0; round < 2; ++round) {
        for (const YelkTheme theme : YelkTheme::allCases()) themes.insert(theme);
    }
    // Inserting all cases twice leaves six entries, so a theme equals itself in both hashing and
    // comparison.
    EXPECT_EQ(themes.size(), 6);
}

// One row per colour role, columns in the order warmLight .. midnight.
struct ColourRow {
    // The property names that must give the same colour; the second one is nullptr when the role
    // has only one name.
    const char* roles[2];
    // Colours as 0xRRGGBB, one per theme, in allCases order.
    quint32 values[6];
};

const ColourRow colourTable[] = {
    {{"canvas", "editorBackground"}, {0xFFFCF5, 0xFFFFFF, 0xF7FCFB, 0xFFF9F7, 0x20221E, 0x191F2E}},
    {{"sidebar", nullptr}, {0xEEEDE6, 0xEFF1F3, 0xE4EFED, 0xF0E5E4, 0x242622, 0x202739}},
    {{"list", nullptr}, {0xF7F5EF, 0xF8F9FA, 0xEFF7F5, 0xF9F0EE, 0x292B26, 0x242D40}},
    {{"selected", nullptr}, {0xE7E3D5, 0xDDE3E9, 0xCEE2DE, 0xE8D4D9, 0x424438, 0x364562}},
    {{"ink", "text"}, {0x34382F, 0x242B33, 0x243E40, 0x44343C, 0xE8E5D9, 0xE4EAF5}},
    {{"secondary", "muted"}, {0x626657, 0x59636E, 0x476266, 0x6C5763, 0xB4B8A8, 0xB0BDD5}},
    {{"divider", nullptr}, {0xD9D5C9, 0xD2D8DF, 0xC6DAD5, 0xDDCCD0, 0x45493F, 0x40506C}},
    {{"accent", "link"}, {0x965A3E, 0x405D7B, 0x256975, 0x8B4665, 0xDDA682, 0xA8BAFF}},
    {{"highlight", nullptr}, {0xF3E6AE, 0xF4E8AC, 0xE9EBB3, 0xF2E3B4, 0x5B5030, 0x54452D}},
    {{"codeBackground", nullptr}, {0xF0ECE2, 0xEEF1F5, 0xE1EEEA, 0xF1E5E6, 0x30332B, 0x2A3349}},
    {{"syntax", nullptr}, {0x57633C, 0x76548B, 0x66508C, 0x625186, 0xC5D09D, 0xCEACE8}},
    {{"textSelection", nullptr}, {0xE8D3BC, 0xCDDEEF, 0xBCDBDD, 0xE4C4D1, 0x535D47, 0x455783}},
    {{"failure", nullptr}, {0xD70015, 0xD70015, 0xD70015, 0xD70015, 0xFF6961, 0xFF6961}},
};

// Reads a role the way QML does, through the value type's property, so a role
// missing from what screens can bind to fails here too.
QColor role(const YelkColors& colors, const char* name) {
    const QMetaObject& meta = YelkColors::staticMetaObject;
    const int index = meta.indexOfProperty(name);
    EXPECT_GE(index, 0) << "no colour role " << name;
    // indexOfProperty gives -1 for a missing property; the check above then fails, and an invalid
    // colour is returned instead of a read.
    return index < 0 ? QColor() : meta.property(index).readOnGadget(&colors).value<QColor>();
}

TEST(YelkColors, EveryRoleOfEveryThemeIsItsOpaqueTableColour) {
    for (const ColourRow& row : colourTable) {
        for (std::size_t column = 0; column < 6; ++column) {
            // The column picks the theme by its index in allCases, so the columns depend on the
            // order that the first theme test checks.
            const YelkColors colors(YelkTheme::allCases()[column]);
            for (const char* name : row.roles) {
                if (name == nullptr) continue;
                const QColor colour = role(colors, name);
                SCOPED_TRACE(std::string(name) + " of " + colors.theme().rawValue().toStdString());
                // rgb() carries the alpha in its top byte. Masking to the low 24 bits compares the
                // colour alone, and opacity is checked separately.
                EXPECT_EQ(colour.rgb() & 0xFFFFFFu, row.values[column]);
                EXPECT_EQ(colour.alpha(), 255);
            }
        }
    }
}

TEST(YelkColors, DarkFollowsTheThemeAndNamedValuesHold) {
    for (const YelkTheme theme : YelkTheme::allCases()) {
        EXPECT_EQ(YelkColors(theme).dark(), theme.isDark()) << theme.rawValue().toStdString();
    }
    EXPECT_EQ(YelkColors(YelkTheme::midnight).accent(), QColor(0xA8, 0xBA, 0xFF));
    EXPECT_TRUE(YelkColors(YelkTheme::midnight).dark());
    EXPECT_EQ(YelkColors(YelkTheme::paperWhite).canvas(), QColor(Qt::white));
}

}  // namespace
}  // namespace yelk
