// What the note list shows and speaks for a note, and what its row actions
// are, without a window: dates in the user's locale and zone, the spoken
// value, the count line, the swipe, menu and accessibility actions and the
// swipe release rule.

#include <gtest/gtest.h>

#include <cmath>

#include "Shell/MobileNoteRowActions.hpp"
#include "Shell/MobileNoteText.hpp"
#include "Appearance/YelkSymbol.hpp"
#include "YelkMobile/ScopedLocale.hpp"

namespace yelk {
namespace {

using Release = MobileNoteRowActions::Release;

// 2026-06-03 23:30 UTC: still June 3 in UTC, already June 4 in Auckland.
const Date lateOnJune3{(1780444800.0 + 23.5 * 3600) - Date::referenceOffset};

using uitest::ScopedLocale;

// Each case sets a locale and zone, then formats the same instant twice: once for the row and once
// inside the spoken value. A change of zone alone turns the row's day from 3 to 4, so the date
// must be read in the zone in force and not in UTC.
TEST(NoteRowText, DatesFollowTheLocaleAndTimeZoneInForce) {
    struct Case {
        const char* locale;
        const char* zone;
        const char* row;     // long style
        const char* spoken;  // medium style, after "Modified "
    };
    const Case cases[] = {
        {"en_US", "UTC", "June 3, 2026", "Jun 3, 2026"},
        {"en_US", "Pacific/Auckland", "June 4, 2026", "Jun 4, 2026"},
        {"de_DE", "UTC", "3. Juni 2026", "03.06.2026"},
        // Back to the first: a formatter kept from before must not linger.
        {"en_US", "UTC", "June 3, 2026", "Jun 3, 2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.locale) + " " + c.zone);
        // The object lives only for one iteration, so each case sets its own locale and zone
        // before both formatting calls, and the next case sets them again.
        ScopedLocale scoped(c.locale, c.zone);
        EXPECT_EQ(MobileNoteText::rowDate(lateOnJune3), c.row);
        MobileNoteText::Details details;
        details.modifiedAt = lateOnJune3;
        // Only the date is set in these details, so the spoken value is just the "Modified " part
        // with no other parts joined to it.
        EXPECT_EQ(MobileNoteText::accessibilityDetails(details), std::string("Modified ") + c.spoken);
    }
}

TEST(NoteRowText, SpokenValueJoinsThePartsPresentInOrder) {
    ScopedLocale scoped("en_US", "UTC");
    struct Case {
        const char* name;
        MobileNoteText::Details details;
        const char* expected;
    };
    // The fields read pinned, protected, excerpt, archived, trashed, modified, tags. The spoken
    // parts come in this order: "Pinned", then the excerpt or "Protected note", then "Archived",
    // "In Trash", the date and "Tags: " with the tags joined by ", ". The parts are joined with ".
    // ", and a part whose value is false or empty is left out.
    const Case cases[] = {
        {"pinned, archived, tagged",
         {true, false, "Call the printer", true, false, lateOnJune3, {"work", "ideas"}},
         "Pinned. Call the printer. Archived. Modified Jun 3, 2026. Tags: work, ideas"},
        {"plain note", {false, false, "Milk and eggs", false, false, lateOnJune3, {}},
         "Milk and eggs. Modified Jun 3, 2026"},
        {"empty excerpt adds no part", {false, false, "", false, true, lateOnJune3, {"home"}},
         "In Trash. Modified Jun 3, 2026. Tags: home"},
        {"protected note hides its excerpt", {true, true, "secret plans", false, false, lateOnJune3, {"a/b"}},
         "Pinned. Protected note. Modified Jun 3, 2026. Tags: a/b"},
        {"archived and trashed", {false, false, "x", true, true, lateOnJune3, {}},
         "x. Archived. In Trash. Modified Jun 3, 2026"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(MobileNoteText::accessibilityDetails(c.details), c.expected);
    }
}

TEST(NoteRowText, SpokenValueOfAStoredNote) {
    ScopedLocale scoped("en_US", "UTC");
    Note note(Uuid::random(), "# Plans\n\nCall the printer #work #ideas", lateOnJune3);
    note.isPinned = true;
    // The tags are written "#work #ideas" in the text but spoken as "ideas, work", so the stored
    // note gives them in sorted order rather than in the order they were written.
    EXPECT_EQ(MobileNoteText::accessibilityDetails(note),
              "Pinned. " + note.excerpt() + ". Modified Jun 3, 2026. Tags: ideas, work");
    // A sealed note speaks of its protection, whatever its stored text holds.
    note.encryption = EncryptionEnvelope{};
    // The tags stay "ideas, work" after the text is replaced, so the spoken tags come from what
    // the note held when it was built and are not read again from its current text.
    note.markdown = "sealed bytes";
    EXPECT_EQ(MobileNoteText::accessibilityDetails(note),
              "Pinned. Protected note. Modified Jun 3, 2026. Tags: ideas, work");
    // The screens' entry point takes the model's values and says the same.
    MobileNoteText text;
    // The arguments are pinned, protected, excerpt, archived, trashed, Unix seconds and tags.
    // Because protected is true, "leaked text" must not be spoken, and the QString result must
    // match the static form for the stored note.
    EXPECT_EQ(text.accessibilityValue(true, true, "leaked text", false, false, note.modifiedAt.unixSeconds(),
                                      {"ideas", "work"}),
              QString::fromStdString(MobileNoteText::accessibilityDetails(note)));
}

TEST(NoteRowText, ATitleOfANoteThatCameBackKeepsItsWordsInEveryShortenedForm) {
    const QString kept = QStringLiteral(" (unsaved changes of 2026-12-16 04:16:50)");
    const QString damaged = QStringLiteral(" (from the damaged library)");
    // 139 characters is long enough that any kept words would be cut off if the title were
    // shortened only from its end.
    const QString longText = QString(139, u'w');
    struct Case {
        const char* name;
        QString title;
        QString words;  // empty: shown as it is
    } const cases[] = {
        {"a long kept draft's title", longText + kept, kept},
        {"a 73-character title", QString(32, u'v') + kept, kept},
        {"a damaged library's copy", longText + damaged, damaged},
        {"a title with a pair of surrogates", QStringLiteral("\U0001F600\U0001F600 x") + kept, kept},
        {"an original's title", longText, {}},
        {"a conflict copy", longText + " (conflict copy)", {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        const QString shown = MobileNoteText::shownTitle(c.title);
        // The shown title holds several forms separated by U+009C, widest first. This is the
        // separator Qt text items use for length variants, so the view can show the first form
        // that fits.
        const QStringList forms = shown.split(QChar(0x9C));
        EXPECT_EQ(forms.front(), c.title) << "the whole title first";
        if (c.words.isEmpty()) {
            // A plain title and a conflict copy have no words to keep, so they get no shorter
            // forms at all.
            EXPECT_EQ(forms.size(), 1);
            continue;
        }
        ASSERT_GT(forms.size(), 1);
        EXPECT_EQ(forms.back(), QChar(0x2026) + c.words) << "at the narrowest, the words alone";
        for (qsizetype i = 1; i < forms.size(); ++i) {
            EXPECT_TRUE(forms[i].endsWith(QChar(0x2026) + c.words)) << forms[i].toStdString();
            EXPECT_LT(forms[i].size(), forms[i - 1].size()) << "ever shorter";
            // An unpaired surrogate does not survive the trip through UTF-8 unchanged, so this
            // fails if a cut splits the emoji pair.
            EXPECT_EQ(QString::fromUtf8(forms[i].toUtf8()), forms[i]) << "no character cut in half";
        }
    }
}

TEST(NoteRowText, AnExcerptReadsTheSameWithWindowsLineEnds) {
    const Note lf(Uuid::random(), "# Plans\n\nCall the printer\nand the bank", lateOnJune3);
    for (const char* text : {"# Plans\r\n\r\nCall the printer\r\nand the bank",
                             "# Plans\r\n\nCall the printer\nand the bank\r\n"}) {
        SCOPED_TRACE(text);
        const Note other(Uuid::random(), text, lateOnJune3);
        // The excerpt drops the heading mark and the blank lines, and joins the remaining lines
        // with single spaces. The two inputs here, one all CRLF and one mixed with a trailing
        // CRLF, must reduce to the same words as the LF text.
        EXPECT_EQ(other.excerpt(), "Plans Call the printer and the bank");
        EXPECT_EQ(other.excerpt(), lf.excerpt());
        EXPECT_EQ(other.title, lf.title);
    }
}

TEST(NoteRowText, CountLineCountsInTheSingularOnlyForOne) {
    const std::pair<long long, const char*> cases[] = {
        {0, "0 notes \u00B7 Saved on this device"},
        {1, "1 note \u00B7 Saved on this device"},
        {2, "2 notes \u00B7 Saved on this device"},
        {10000, "10000 notes \u00B7 Saved on this device"},
    };
    for (const auto& [count, expected] : cases) {
        // The count is printed without a thousands separator (10000 stays "10000"), and it is
        // joined to the status by a middle dot with a space on each side.
        EXPECT_EQ(MobileNoteText::countLine(count, "Saved on this device"), expected);
    }
    // The status text is passed through as given, even when it holds a number of its own.
    EXPECT_EQ(MobileNoteText::countLine(12, "3 changes pending"), "12 notes \u00B7 3 changes pending");
}

std::vector<std::string> titles(const std::vector<MobileNoteRowActions::Action>& actions) {
    std::vector<std::string> out;
    // Keeps the actions in their order, so each comparison also checks the order in which they are
    // offered.
    for (const auto& action : actions) out.push_back(action.title.toStdString());
    return out;
}
using Titles = std::vector<std::string>;

TEST(NoteRowActions, EachPlaceOffersItsTogglesForTheNotesFlags) {
    struct Case {
        const char* name;
        MobileNoteRowActions::State state;
        Titles leading, trailing, menu, accessibility;
    };
    // State is pinned, archived, trashed. In the Trash, the trailing swipe offers only Restore.
    // The menu never offers archiving, while the accessibility list always ends with the archive
    // toggle, even for a trashed note.
    const Case cases[] = {
        {"plain", {false, false, false}, {"Pin"}, {"Trash", "Archive"}, {"Pin note", "Move to Trash"},
         {"Pin note", "Move to Trash", "Archive note"}},
        {"pinned and archived", {true, true, false}, {"Unpin"}, {"Trash", "Unarchive"},
         {"Unpin note", "Move to Trash"}, {"Unpin note", "Move to Trash", "Unarchive note"}},
        // In the Trash: one trailing action, and no archive swipe at all.
        {"trashed", {false, false, true}, {"Pin"}, {"Restore"}, {"Pin note", "Restore note"},
         {"Pin note", "Restore note", "Archive note"}},
        {"trashed archive", {true, true, true}, {"Unpin"}, {"Restore"}, {"Unpin note", "Restore note"},
         {"Unpin note", "Restore note", "Unarchive note"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(titles(MobileNoteRowActions::leading(c.state)), c.leading);
        EXPECT_EQ(titles(MobileNoteRowActions::trailing(c.state)), c.trailing);
        EXPECT_EQ(titles(MobileNoteRowActions::contextMenu(c.state)), c.menu);
        EXPECT_EQ(titles(MobileNoteRowActions::accessibility(c.state)), c.accessibility);
    }
    // What each action toggles, and how the swipe colours it.
    const auto trailing = MobileNoteRowActions::trailing({false, false, false});
    // Action fields are title, symbol, the flag it toggles, and the swipe tint. Trash and Restore
    // both toggle "trashed" and share the destructive tint.
    EXPECT_EQ(trailing[0], (MobileNoteRowActions::Action{"Trash", "trash", "trashed", "destructive"}));
    EXPECT_EQ(trailing[1], (MobileNoteRowActions::Action{"Archive", "archivebox", "archived", "archive"}));
    EXPECT_EQ(MobileNoteRowActions::trailing({false, false, true})[0],
              (MobileNoteRowActions::Action{"Restore", "arrow.uturn.backward", "trashed", "destructive"}));
    EXPECT_EQ(MobileNoteRowActions::leading({true, false, false})[0],
              (MobileNoteRowActions::Action{"Unpin", "pin", "pinned", "accent"}));
    EXPECT_EQ(MobileNoteRowActions::contextMenu({false, false, false})[1].flag, "trashed");
    // Out of the Trash goes back, as the swipe and the note's menu show it.
    EXPECT_EQ(MobileNoteRowActions::contextMenu({false, false, false})[1].symbol, "trash");
    EXPECT_EQ(MobileNoteRowActions::contextMenu({false, false, true})[1],
              (MobileNoteRowActions::Action{"Restore note", "arrow.uturn.backward", "trashed", ""}));
    EXPECT_EQ(MobileNoteRowActions::accessibility({false, false, false})[2].flag, "archived");
}

TEST(NoteRowActions, EveryActionHasASymbolTheAppDraws) {
    for (const bool pinned : {false, true}) {
        for (const bool archived : {false, true}) {
            for (const bool trashed : {false, true}) {
                // All eight flag combinations are checked. The accessibility list is left out here
                // because it is not drawn.
                const MobileNoteRowActions::State state{pinned, archived, trashed};
                for (const auto& list : {MobileNoteRowActions::leading(state), MobileNoteRowActions::trailing(state),
                                         MobileNoteRowActions::contextMenu(state)}) {
                    for (const auto& action : list) EXPECT_TRUE(YelkSymbol::knows(action.symbol)) << action.symbol.toStdString();
                }
            }
        }
    }
    EXPECT_FALSE(YelkSymbol::knows("no.such.symbol"));
    // An unknown symbol yields empty SVG bytes rather than a default drawing.
    EXPECT_TRUE(YelkSymbol::svg("no.such.symbol", Qt::black, Qt::white).isEmpty());
    // A knock-out mark takes the cut-out colour, the rest the symbol's colour.
    const QByteArray clear = YelkSymbol::svg("xmark.circle.fill", QColor("#112233"), QColor("#445566"));
    EXPECT_TRUE(clear.contains("fill=\"#112233\""));
    // The first colour passed ends up as the fill and the second as the stroke.
    EXPECT_TRUE(clear.contains("stroke=\"#445566\""));
}

TEST(NoteRowActions, ReleasePastSixtyPercentRunsTheFirstAction) {
    struct Case {
        // The fields are the swipe offset (positive for leading, negative for trailing), the row
        // width, and the width of the revealed actions.
        double offset, width, actions;
        Release expected;
    };
    // Worked cases: 241 of 400 is 60.25%, which runs the first action. For 152 points of actions,
    // 77 opens the row and -75 closes it, so the boundary sits near half the actions' width (76).
    // A NaN offset or a zero row width closes the row.
    const Case cases[] = {
        {241, 400, 76, Release::leadingFirst},    {-241, 400, 152, Release::trailingFirst},
        {240, 400, 76, Release::open},            {-240, 400, 152, Release::open},  // exactly 60% is not past it
        {77, 400, 152, Release::open},            {-75, 400, 152, Release::close},
        {0, 400, 152, Release::close},            {30, 400, 76, Release::close},
        {400, 400, 76, Release::leadingFirst},    {-400, 400, 152, Release::trailingFirst},
        {std::nan(""), 400, 76, Release::close},  {100, 0, 76, Release::close},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.offset) + " of " + std::to_string(c.width));
        // Only the returned choice is checked. The offset is not clamped first, since a full-width
        // swipe of ±400 still runs the first action.
        EXPECT_EQ(MobileNoteRowActions::release(c.offset, c.width, c.actions), c.expected);
    }
}

}  // namespace
}  // namespace yelk
