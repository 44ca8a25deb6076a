// Where a tapped link of the note text leads (another note, the chooser
// between notes of one title, a tag's notes, an attachment, a web page or
// nowhere), and the link picker that types a link to another note in.

#include <QSignalSpy>
#include <QTest>
#include <gtest/gtest.h>

#include "Editor/MobileNoteLinks.hpp"
#include "Editor/MobileNoteView.hpp"
#include "Editor/MobileTextView.hpp"
#include "Platform/DateFormatting.hpp"
#include "Shell/MobileNoteText.hpp"
#include "Store/Probe.hpp"
#include "Workflow/MobileFiles.hpp"
#include "YelkMobile/Editor/NoteScreenHost.hpp"
#include "YelkMobile/MobileLibraryTestSupport.hpp"
#include "YelkMobile/ScopedLocale.hpp"
#include "Platform/Files.hpp"

namespace yelk {
namespace {

using uitest::noteIDText;

/// Refuses to store links labelled `label`, as a full disk would, until `allowLinks`.
void refuseLinks(MobileLibrary& library, const std::string& label) {
    // The temporary trigger runs before each insert into the links table whose JSON payload has a
    // label equal to `label`, and aborts that insert with the text "links refused". The tests
    // later look for that text in the library's error message. Being TEMP, the trigger belongs to
    // this connection only.
    NoteRepositoryProbe::database(*library.repository()).write([&](db::Connection& db) {
        db.execute("CREATE TEMP TRIGGER refuseLinks BEFORE INSERT ON links WHEN json_extract(CAST(NEW.payload AS "
                   "TEXT), '$.label') = '" +
                   label + "' BEGIN SELECT RAISE(ABORT, 'links refused'); END");
    });
}
// DROP TRIGGER without IF EXISTS fails in SQLite when no such trigger exists, so each call has to
// follow one refuseLinks.
void allowLinks(MobileLibrary& library) {
    NoteRepositoryProbe::database(*library.repository()).write([](db::Connection& db) {
        db.execute("DROP TRIGGER refuseLinks");
    });
}

// Opens an empty library, records each URL given to the desktop opener instead of opening it, and
// shows one note's screen through NoteScreenHost.
class NoteLinks : public uitest::LibraryFixture {
protected:
    void SetUp() override {
        library_ = openEmpty();
        ASSERT_NE(library_->repository(), nullptr);
        // The recording opener returns true, so every web link counts as opened. opened_ is what
        // each case compares with its expected web page.
        MobileFiles::setOpener([this](const QUrl& url) {
            opened_.push_back(url);
            return true;
        });
    }
    void TearDown() override {
        // The screen closes before the default opener comes back, and the opener is reset so the
        // lambda that captures `this` does not outlive the fixture.
        host_.close();
        MobileFiles::setOpener({});
    }

    void show(const Note& note) { host_.show(*library_, note); }
    QQuickItem* root() const { return host_.root(); }
    MobileNoteView* view() const { return host_.view(); }
    // links() belongs to the view, so it can be used only while a screen is shown.
    MobileNoteLinks* links() const { return view()->links(); }
    bool shown(const QString& name) const { return host_.shown(name); }
    uitest::QmlScreen& screen() const { return host_.screen(); }
    /// A tap on `link` in the note text.
    void tap(const QString& link) {
        links()->route(link);
        // Processing events lets queued signals and QML bindings settle before the checks read
        // them.
        QCoreApplication::processEvents();
    }

    // A fixed locale and time zone make date texts, such as the chooser's rows, the same on every
    // machine. Being declared first, locale_ is built before, and torn down after, the library and
    // the host.
    uitest::ScopedLocale locale_{"en_US", "UTC"};
    std::unique_ptr<MobileLibrary> library_;
    // host_ is declared after library_, so it is destroyed first. The screen it holds points at
    // that library.
    uitest::NoteScreenHost host_;
    std::vector<QUrl> opened_;
};

// Each pair is a percent-encoded name and what linkName must return. Escapes are decoded only when
// the whole result is valid UTF-8. Otherwise the input comes back unchanged, with no escape
// decoded. For example, "a%zzb" stays "a%zzb" because "%zz" has no hex digits.
TEST(LinkName, DecodesEscapesAndKeepsMalformedOrNonUTF8NamesRaw) {
    const struct {
        const char* encoded;
        const char* name;
    } cases[] = {
        {"Meeting%20notes%23Agenda", "Meeting notes#Agenda"},
        {"work%2Fmeetings", "work/meetings"},
        {"%C3%A9t%C3%A9", "\u00E9t\u00E9"},
        {"plain", "plain"},
        {"", ""},
        // A malformed escape: the whole text as written.
        {"50%", "50%"},
        {"50%2", "50%2"},
        {"a%zzb", "a%zzb"},
        // Escapes of bytes that are no UTF-8: as written too.
        {"caf%E9", "caf%E9"},
        {"%C3", "%C3"},
        {"%FF%FE", "%FF%FE"},
    };
    for (const auto& [encoded, name] : cases) {
        // Streaming `encoded` names the failing input in the test output.
        EXPECT_EQ(MobileNoteLinks::linkName(QString::fromUtf8(encoded)), QString::fromUtf8(name)) << encoded;
    }
}

// Taps one link of each scheme on the screen of Here and checks, for each case, which of four
// outcomes happened: a note opened, a message, a web page handed over, or the viewer.
TEST_F(NoteLinks, EachKindOfLinkLeadsWhereItSays) {
    const Note single = add(*library_, "# Single\n\nbody");
    const Note other = add(*library_, "# Other\n\nbody");
    // Here's body carries the nested tag that the last tap uses.
    const Note here = add(*library_, "# Here\n\n#work/meetings");
    const auto file = data() / "elsewhere.txt";
    files::writeAtomically(file, std::string_view("text"));
    // Other is selected while the attachment is inserted. The asset link to it still opens the
    // viewer from Here's screen.
    ASSERT_TRUE(library_->select(other.id));
    const Attachment foreign = insertAttachment(*library_, file);
    show(here);
    // The first argument of each openNote emission is the note id text that opensNote is compared
    // with.
    QSignalSpy opens(links(), &MobileNoteLinks::openNote);
    // dismiss is a signal of the QML root, so the spy names it through the SIGNAL macro.
    QSignalSpy dismissals(root(), SIGNAL(dismiss()));
    // The hyphenated id form is the only one the cases below accept as an attachment.
    const QString foreignLink = "yelk-asset://" + QString::fromStdString(foreign.id.string());

    // An empty QString in a field means nothing of that kind is expected. opensViewer is whether
    // the view holds an asset afterwards.
    struct Case {
        QString link;
        QString opensNote;      // the id asked to be shown, if any
        QString message;        // the controller's message, if any
        QString webPage;        // the URL handed to the desktop, if any
        bool opensViewer;
    };
    const Case cases[] = {
        {"yelk-wiki:Single", noteIDText(single), {}, {}, false},
        {"yelk-wiki:Single%23Heading", noteIDText(single), {}, {}, false},
        {"yelk-wiki:Meeting%20notes%23Agenda",
         {},
         QStringLiteral("No note named \u2018Meeting notes#Agenda\u2019 exists yet. Use Link a note to choose a thought."),
         {},
         false},
        // A malformed escape keeps the name as it was written.
        {"yelk-wiki:Single%2", {}, QStringLiteral("No note named \u2018Single%2\u2019 exists yet. Use Link a note to choose a thought."), {}, false},
        {foreignLink, {}, {}, {}, true},
        {"yelk-asset://not-an-id", {}, {}, {}, false},
        // Ids in another form than 8-4-4-4-12 are no attachment ids.
        {"yelk-asset://" + QString::fromStdString(foreign.id.string()).remove('-'), {}, {}, {}, false},
        {"yelk-asset://{" + QString::fromStdString(foreign.id.string()) + "}", {}, {}, {}, false},
        // An id no attachment record has (one the library's damaged records lost).
        {"yelk-asset://" + QUuid::createUuid().toString(QUuid::WithoutBraces),
         {},
         QStringLiteral("This attachment is missing or its path is invalid."),
         {},
         false},
        {"HTTPS://example.com/a?b=c", {}, {}, "https://example.com/a?b=c", false},
        {"http://example.com", {}, {}, "http://example.com", false},
        {"mailto:someone@example.com", {}, {}, "mailto:someone@example.com", false},
        {"ftp://example.com/file", {}, {}, {}, false},
        {"YELK-WIKI:Single", {}, {}, {}, false},
        {"file:///etc/passwd", {}, {}, {}, false},
        {"http://exa mple.com/%zz", {}, {}, {}, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.link.toStdString());
        // Every case starts from empty spies, no opened URLs and no message, so one case's results
        // cannot show up in the next.
        opens.clear();
        opened_.clear();
        library_->setErrorMessage({});
        tap(c.link);
        EXPECT_EQ(opens.isEmpty() ? QString() : opens.first().first().toString(), c.opensNote);
        EXPECT_EQ(library_->errorMessage(), c.message);
        EXPECT_EQ(opened_.empty() ? QString() : opened_.front().toString(), c.webPage);
        EXPECT_EQ(view()->asset().has_value(), c.opensViewer);
        // None of these cases offers the chooser, because only one note is titled Single.
        EXPECT_TRUE(links()->ambiguous().empty());
        // Closes any viewer the case opened, so the next case's opensViewer check starts from no
        // asset.
        view()->assetClosed();
    }
    // No case so far has closed the screen; only the tag link below does.
    EXPECT_EQ(dismissals.count(), 0);

    // A tag shows its notes and closes the screen.
    tap("yelk-tag:work%2Fmeetings");
    // The tag name is decoded like a wiki name: "%2F" becomes the slash of the nested tag
    // "work/meetings", and the library filters by it.
    EXPECT_EQ(library_->filter(), LibraryFilter::tag("work/meetings"));
    EXPECT_EQ(dismissals.count(), 1);
}

// For each of three themes, shows a fresh screen, raises the chooser and compares its colours with
// the library's palette for that theme.
TEST_F(NoteLinks, TheChooserIsDrawnInTheThemesColours) {
    const Note first = add(*library_, "# Plans\n\none");
    // A second note titled Plans makes the wiki link ambiguous, and that is what raises the
    // chooser.
    add(*library_, "# Plans\n\ntwo");
    const Note here = add(*library_, "# Here\n\n[[Plans]]");
    for (const YelkTheme::Case theme : {YelkTheme::forestDark, YelkTheme::midnight, YelkTheme::roseClay}) {
        SCOPED_TRACE(YelkTheme(theme).rawValue().toStdString());
        library_->setTheme(theme);
        const YelkColors colors = library_->colors();
        show(here);
        tap("yelk-wiki:Plans");
        // Each chooser row is named "mobile.noteChooser." followed by the note's id text.
        const QString choice = "mobile.noteChooser." + noteIDText(first);
        ASSERT_TRUE(uitest::eventually([&] { return shown(choice); }));
        // The chooser is reached through the root's noteChooser property rather than by object
        // name.
        QObject* chooser = root()->property("noteChooser").value<QObject*>();
        EXPECT_EQ(chooser->property("background").value<QQuickItem*>()->property("color").value<QColor>(),
                  colors.canvas());
        EXPECT_EQ(screen().find("mobile.noteChooser.title")->property("color").value<QColor>(), colors.ink());
        // A note row and the Cancel button share one look: the list colour behind ink-coloured
        // text.
        for (const QString& button : {choice, QStringLiteral("mobile.noteChooser.cancel")}) {
            QQuickItem* item = screen().find(button);
            EXPECT_EQ(item->property("background").value<QQuickItem*>()->property("color").value<QColor>(),
                      colors.list());
            EXPECT_EQ(item->property("contentItem").value<QQuickItem*>()->property("color").value<QColor>(),
                      colors.ink());
        }
        screen().saveGrab(QStringLiteral("NoteChooser-") + YelkTheme(theme).rawValue());
        // Escape closes the chooser. The wait makes sure it is gone before the host closes, so the
        // next theme starts with no chooser.
        screen().key(Qt::Key_Escape);
        ASSERT_TRUE(uitest::eventually([&] { return !shown(choice); }));
        host_.close();
    }
}

// Raises the chooser for a title held by two notes, then checks three ways out of it: closing it,
// a failed binding, and a successful choice.
TEST_F(NoteLinks, SeveralNotesOfOneTitleOfferTheChooserWhoseChoiceBindsAndOpens) {
    const Note first = add(*library_, "# Plans\n\none");
    const Note second = add(*library_, "# Plans\n\ntwo");
    const Note here = add(*library_, "# Here\n\n[[Plans]]");
    show(here);
    // This spies on the screen root's own openNote(QString) signal, not on the links object's
    // signal used in the test above.
    QSignalSpy opens(root(), SIGNAL(openNote(QString)));

    tap("yelk-wiki:Plans");
    // ambiguous() holds the candidate notes while the chooser is up: here both Plans notes.
    ASSERT_EQ(links()->ambiguous().size(), 2u);
    ASSERT_TRUE(uitest::eventually([&] { return shown("mobile.noteChooser." + noteIDText(second)); }));
    EXPECT_TRUE(view()->hasModal());
    EXPECT_EQ(root()->property("noteChooser").value<QObject*>()->property("title").toString(),
              "Choose the note to open");
    for (const Note& note : {first, second}) {
        // Each row reads the title, a middle dot, then the creation time as a medium date and
        // short time. The locale fixed by the fixture keeps this text stable.
        const QString expected = QStringLiteral("Plans \u00B7 ") +
                                 QString::fromStdString(platform::mediumDateShortTime(note.createdAt));
        EXPECT_EQ(screen().text("mobile.noteChooser." + noteIDText(note)), expected);
    }
    screen().saveGrab("NoteChooser");

    // Closing it opens nothing.
    screen().key(Qt::Key_Escape);
    ASSERT_TRUE(uitest::eventually([&] { return !shown("mobile.noteChooser." + noteIDText(second)); }));
    // Closing the chooser empties the candidates and leaves the screen without a modal.
    EXPECT_TRUE(links()->ambiguous().empty());
    EXPECT_EQ(opens.count(), 0);
    EXPECT_FALSE(view()->hasModal());

    // A failing binding opens nothing either, and the chooser closes.
    tap("yelk-wiki:Plans");
    ASSERT_TRUE(uitest::eventually([&] { return shown("mobile.noteChooser." + noteIDText(second)); }));
    // The refusal is set up after the chooser is shown, so only the binding of the choice fails.
    refuseLinks(*library_, "Plans");
    ASSERT_TRUE(screen().click("mobile.noteChooser." + noteIDText(second)));
    EXPECT_EQ(opens.count(), 0);
    // The message carries the trigger's abort text, and the candidates are cleared even though the
    // choice failed.
    EXPECT_TRUE(library_->errorMessage().contains("links refused")) << library_->errorMessage().toStdString();
    EXPECT_TRUE(links()->ambiguous().empty());
    allowLinks(*library_);
    // The refusal is lifted and the message cleared, so the successful choice below is judged on
    // its own.
    library_->setErrorMessage({});

    // A choice binds the link and opens the note; the link then leads there alone.
    tap("yelk-wiki:Plans");
    ASSERT_TRUE(uitest::eventually([&] { return shown("mobile.noteChooser." + noteIDText(second)); }));
    ASSERT_TRUE(screen().click("mobile.noteChooser." + noteIDText(second)));
    ASSERT_EQ(opens.count(), 1);
    EXPECT_EQ(opens.first().first().toString(), noteIDText(second));
    ASSERT_TRUE(uitest::eventually([&] { return !shown("mobile.noteChooser." + noteIDText(second)); }));
    EXPECT_TRUE(links()->ambiguous().empty());
    // After the choice, the title resolves to the chosen note alone, so the link is no longer
    // ambiguous.
    const auto targets = library_->linkTargets("Plans");
    ASSERT_EQ(targets.size(), 1u);
    EXPECT_EQ(targets.front().id, second.id);
}

// Shows the link picker at phone width and checks how it labels a note whose long title has the
// "unsaved changes" suffix, next to the note it came back from.
TEST_F(NoteLinks, ThePickerTellsANoteThatCameBackFromItsOriginalAtPhoneWidth) {
    const Note here = add(*library_, "# Here\n\nbody");
    const Note original = add(*library_, "# A very good Saturday by the lake\n\nsaved");
    const Note back = add(*library_, "# A very good Saturday by the lake (unsaved changes of 2026-12-16 05:01:02)\n\nunsaved");
    // The asserted length makes sure the title is too long for one line at the phone width set
    // below.
    ASSERT_EQ(back.title.size(), 73u);
    show(here);
    host_.screen().window()->resize(390, 760);
    // Invoking the root's linkNoteRequested raises the picker the way the menu and the bar do.
    QMetaObject::invokeMethod(root(), "linkNoteRequested");
    const QString backRow = "mobile.linkPicker.note." + noteIDText(back);
    ASSERT_TRUE(uitest::eventually([&] { return shown(backRow); }));
    // The row's text keeps the words in every form it may shorten to, and is
    // spoken as the title.
    QQuickItem* entry = screen().find(backRow);
    ASSERT_NE(entry, nullptr);
    auto* label = entry->property("contentItem").value<QQuickItem*>();
    ASSERT_NE(label, nullptr);
    EXPECT_EQ(label->property("text").toString(), MobileNoteText::shownTitle(QString::fromStdString(back.title)));
    EXPECT_EQ(label->property("maximumLineCount").toInt(), 2);
    // Assistive technology still hears the full stored title.
    EXPECT_EQ(uitest::QmlScreen::accessibleName(entry), QString::fromStdString(back.title));
    auto* originalLabel =
        screen().find("mobile.linkPicker.note." + noteIDText(original))->property("contentItem").value<QQuickItem*>();
    EXPECT_EQ(originalLabel->property("text").toString(), QString::fromStdString(original.title));
    screen().saveGrab("LinkPicker-came-back");
}

// Checks which notes the picker lists, that Cancel types nothing, that a row types and binds a
// link, that a failed binding keeps the typed text, and that showing another note closes the
// picker and the chooser.
TEST_F(NoteLinks, ThePickerListsOtherLiveNotesAndTypesTheChosenLinkIn) {
    const Note here = add(*library_, "# Here\n\nbody");
    const Note plain = add(*library_, "# Garden\n\nbody");
    const Note archived = add(*library_, "# Archived one\n\nbody", true);
    // The listing below expects the note of the line above among the choices and this one absent
    // from the rows.
    const Note trashed = add(*library_, "# Trashed one\n\nbody", false, true);
    const Note secret = add(*library_, "# Secret\n\nbody");
    // Protected notes are still offered as link targets.
    protect(*library_, secret);
    // Two notes of one title: the text alone binds neither, the picker does.
    const Note twin = add(*library_, "# Twin\n\none");
    add(*library_, "# Twin\n\ntwo");
    const Note gone = add(*library_, "# Gone\n\nbody");
    {
        Note deleted = *library_->repository()->note(gone.id);
        deleted.isDeleted = true;
        // This note is marked deleted straight in the store. The count of five below leaves it
        // out.
        library_->repository()->save(deleted, true);
    }
    show(here);
    QCoreApplication::processEvents();

    // Raised as the menu and the bar raise it.
    QMetaObject::invokeMethod(root(), "linkNoteRequested");
    ASSERT_TRUE(uitest::eventually([&] { return shown("mobile.linkPicker.cancel"); }));
    EXPECT_TRUE(view()->hasModal());
    std::set<QString> listed;
    for (const QVariant& row : links()->linkChoices()) listed.insert(row.toMap().value("id").toString());
    // Five choices: Garden, Archived one, Secret and both Twins. Here itself, the trashed note and
    // the deleted note are left out.
    EXPECT_EQ(listed.size(), 5u);
    for (const Note& note : {plain, archived, secret, twin}) EXPECT_TRUE(listed.count(noteIDText(note))) << note.title;
    // The shown note never offers a link to itself.
    EXPECT_FALSE(shown("mobile.linkPicker.note." + noteIDText(here)));
    EXPECT_FALSE(shown("mobile.linkPicker.note." + noteIDText(trashed)));
    EXPECT_TRUE(shown("mobile.linkPicker.note." + noteIDText(plain)));
    screen().saveGrab("LinkPicker");

    // Cancel closes it and types nothing.
    ASSERT_TRUE(screen().click("mobile.linkPicker.cancel"));
    ASSERT_TRUE(uitest::eventually([&] { return !shown("mobile.linkPicker.cancel"); }));
    EXPECT_FALSE(links()->showLinks());
    // Cancel closes the picker and leaves the draft exactly as it was.
    EXPECT_EQ(library_->draft(), "# Here\n\nbody");

    // A row types "[[title]]" at the caret, saves and binds.
    view()->editor()->textView()->setSelectedRange({static_cast<std::int64_t>(library_->draft().size()), 0});
    // setShowLinks(true) reopens the picker directly, without the root's request.
    links()->setShowLinks(true);
    ASSERT_TRUE(uitest::eventually([&] { return shown("mobile.linkPicker.note." + noteIDText(plain)); }));
    ASSERT_TRUE(screen().click("mobile.linkPicker.note." + noteIDText(plain)));
    EXPECT_FALSE(links()->showLinks());
    // "[[Garden]]" goes in at the caret with no space before it. It is saved to the store at once,
    // and one link to Garden is bound with Garden as its label.
    EXPECT_EQ(library_->draft(), "# Here\n\nbody[[Garden]]");
    EXPECT_EQ(library_->repository()->note(here.id)->markdown, "# Here\n\nbody[[Garden]]");
    const auto bound = library_->repository()->links(here.id);
    ASSERT_EQ(bound.size(), 1u);
    EXPECT_EQ(bound.front().targetID, plain.id);
    EXPECT_EQ(bound.front().label, "Garden");

    // A binding that fails is the alert's, and the typed link stays.
    refuseLinks(*library_, "Twin");
    links()->setShowLinks(true);
    ASSERT_TRUE(uitest::eventually([&] { return shown("mobile.linkPicker.note." + noteIDText(twin)); }));
    ASSERT_TRUE(screen().click("mobile.linkPicker.note." + noteIDText(twin)));
    EXPECT_FALSE(links()->showLinks());
    EXPECT_TRUE(library_->errorMessage().contains("links refused")) << library_->errorMessage().toStdString();
    EXPECT_EQ(library_->draft(), "# Here\n\nbody[[Garden]][[Twin]]");
    EXPECT_EQ(library_->repository()->note(here.id)->markdown, "# Here\n\nbody[[Garden]][[Twin]]");
    EXPECT_EQ(library_->repository()->links(here.id).size(), 1u);
    allowLinks(*library_);

    // Another note shown in the same place closes the picker and the chooser.
    links()->setShowLinks(true);
    // The picker is still open when the Twin link is tapped, so the picker and the chooser are up
    // together.
    tap("yelk-wiki:Twin");
    ASSERT_EQ(links()->ambiguous().size(), 2u);
    // Giving the same screen another noteID loads that note and has to close both.
    root()->setProperty("noteID", noteIDText(plain));
    QCoreApplication::processEvents();
    EXPECT_FALSE(links()->showLinks());
    EXPECT_TRUE(links()->ambiguous().empty());
    EXPECT_FALSE(view()->hasModal());
}

}  // namespace
}  // namespace yelk
