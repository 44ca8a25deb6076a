// The lists of the "Inside this note" sheet and what their rows do, without a
// window: the outline's indents, the task titles and ticks (saved at once,
// never while the note is locked), the attachments' symbols and the
// backlinks the store leaves out.

#include "Editor/MobileInspector.hpp"
#include "Editor/MobileNoteView.hpp"
#include "Platform/Files.hpp"
#include "YelkMobile/AppWindowFixture.hpp"
#include "YelkMobile/ProtectedNoteFixture.hpp"

namespace yelk {
namespace {

// Fixture over protected notes whose helpers build an inspector on a stored, selected note, read
// one field from every row of a list, and read back what the store holds for the selected note.
class Inspector : public uitest::ProtectedNoteFixture {
protected:
    /// An inspector showing the note `markdown`, freshly stored and selected.
    std::unique_ptr<MobileInspector> showing(MobileLibrary& library, const std::string& markdown) {
        // The note is stored first, so the rows come from stored text; a failed select is reported
        // but the test still gets its inspector.
        const Note note = add(library, markdown);
        EXPECT_TRUE(library.select(note.id));
        // The library is set before the inspector is made active, because it works out its lists
        // only while active (see ListsAreOnlyWorkedOutWhileShown).
        auto inspector = std::make_unique<MobileInspector>();
        inspector->setLibrary(&library);
        inspector->setActive(true);
        return inspector;
    }
    // Every value is turned into a string, so indents, levels and ticks compare as text such as
    // "12" or "true"; the rows keep the inspector's order.
    static QStringList column(const QVariantList& rows, const char* key) {
        QStringList values;
        for (const auto& row : rows) values << row.toMap().value(QString::fromLatin1(key)).toString();
        return values;
    }
    // Reads the repository's copy rather than the draft, so a check through it shows what was
    // saved; it dereferences the selected ID unchecked, so a note must be selected.
    std::string stored(MobileLibrary& library) { return library.repository()->note(*library.selectedID())->markdown; }
};

TEST_F(Inspector, OutlineIndentsByLevelAndIsEmptyWithoutHeadings) {
    const auto library = openEmpty();
    auto inspector = showing(*library, "# A\n## B\n### C");
    EXPECT_EQ(column(inspector->headings(), "title"), (QStringList{"A", "B", "C"}));
    // The indent grows by 12 for each level below the first: levels 1, 2 and 3 give 0, 12 and 24.
    EXPECT_EQ(column(inspector->headings(), "indent"), (QStringList{"0", "12", "24"}));
    EXPECT_EQ(column(inspector->headings(), "level"), (QStringList{"1", "2", "3"}));

    // Only the draft changes here, with no refresh, and both lists follow it.
    library->edit("no heading, no task");
    EXPECT_TRUE(inspector->headings().isEmpty()) << "the draft's change redraws";
    EXPECT_TRUE(inspector->tasks().isEmpty());
}

TEST_F(Inspector, TaskTitlesAndTicksAreSavedAtOnceLeavingTheRestOfTheLine) {
    const auto library = openEmpty();
    // Covers an upper-case X, an indented '*' bullet with extra spaces inside and after the title,
    // and a bare box with no title.
    auto inspector = showing(*library, "- [X] Call\n  * [ ]   buy milk  \n- [ ]");
    // Titles lose their surrounding spaces, and a task with no title is listed as "Untitled task".
    EXPECT_EQ(column(inspector->tasks(), "title"), (QStringList{"Call", "buy milk", "Untitled task"}));
    EXPECT_EQ(column(inspector->tasks(), "done"), (QStringList{"true", "false", "false"}));

    // Ticking the second task writes a lower-case x into its box and leaves the indent, bullet and
    // spacing untouched.
    inspector->toggleTask(1);
    EXPECT_EQ(stored(*library), "- [X] Call\n  * [x]   buy milk  \n- [ ]") << "saved at once";
    EXPECT_EQ(column(inspector->tasks(), "done"), (QStringList{"true", "true", "false"}));
    // Toggling a done task puts a space back into its box.
    inspector->toggleTask(0);
    EXPECT_EQ(stored(*library), "- [ ] Call\n  * [x]   buy milk  \n- [ ]") << "an upper-case X counts as done";
    // Index 7 is past the three tasks, so the call does nothing and the stored text stays as it
    // was.
    inspector->toggleTask(7);
    EXPECT_EQ(stored(*library), "- [ ] Call\n  * [x]   buy milk  \n- [ ]");
}

TEST_F(Inspector, TaskTitleOfATaskThatNoLongerFitsAndOfCarriageReturnLines) {
    // Builds an unticked task token over any range, including ranges that do not fit the text.
    const auto task = [](std::int64_t location, std::int64_t length) {
        return MarkdownToken{TextRange{location, length}, MarkdownToken::Kind::task(false), {}};
    };
    // Here 0 + 40 runs past the seven units of "- [ ] a", and a negative location is refused the
    // same way; both give the fallback "Task".
    EXPECT_EQ(MobileInspector::taskTitle("- [ ] a", task(0, 40)), "Task");
    EXPECT_EQ(MobileInspector::taskTitle("- [ ] a", task(-1, 2)), "Task");
    // The token starts at 3, just after "x\r\n"; the title is "two words" though the token is only
    // 5 long, and it stops before the line's carriage return.
    EXPECT_EQ(MobileInspector::taskTitle("x\r\n+ [ ] two words\r\nnext", task(3, 5)), "two words");
}

TEST_F(Inspector, ALockedNoteChangesNothing) {
    const auto library = openEmpty();
    // The protected note is then given its key for this session, so its text can be read before
    // the lock.
    const Note note = protect(*library, add(*library, "# Secret\n\n- [ ] hidden"));
    MobileLibraryProbe::setSessionKey(*library, note.id, keyOf(note));
    ASSERT_TRUE(library->select(note.id));
    MobileInspector inspector;
    inspector.setLibrary(library.get());
    inspector.setActive(true);
    // Stops here if the note could not be read, since the later empty lists would then prove
    // nothing.
    ASSERT_EQ(column(inspector.tasks(), "title"), QStringList{"hidden"});

    // After locking, both lists are empty and a toggle changes nothing.
    library->lockAll();
    ASSERT_TRUE(library->isLocked());
    EXPECT_TRUE(inspector.tasks().isEmpty());
    EXPECT_TRUE(inspector.headings().isEmpty());
    inspector.toggleTask(0);
    // The stored text is read by the note's ID and still holds the unticked task.
    EXPECT_EQ(storedText(*library, note.id), "# Secret\n\n- [ ] hidden");
}

TEST_F(Inspector, AttachmentsShowAPhotoForImagesAndADocumentOtherwise) {
    // Only the PNG and JPEG types map to "photo"; an empty, unknown, PDF or plain-text type maps
    // to "doc".
    const std::pair<const char*, const char*> types[] = {
        {"public.png", "photo"}, {"public.jpeg", "photo"}, {"", "doc"},
        {"com.example.unknown", "doc"}, {"com.adobe.pdf", "doc"}, {"public.plain-text", "doc"},
    };
    for (const auto& [type, symbol] : types) {
        SCOPED_TRACE(type);
        EXPECT_EQ(MobileInspector::assetSymbol(type), symbol);
    }

    const auto library = openEmpty();
    auto inspector = showing(*library, "# Trip");
    // A note with no attachment lists no assets.
    EXPECT_TRUE(inspector->assets().isEmpty());
    const auto file = data() / "map.png";
    files::writeAtomically(file, std::string_view("not really a picture"));
    insertAttachment(*library, file);
    // The lists are read again after the attachment has been added.
    inspector->refresh();
    EXPECT_EQ(column(inspector->assets(), "name"), QStringList{"map.png"});
    EXPECT_EQ(column(inspector->assets(), "symbol"), QStringList{"photo"});
    // A row's attachment comes back inside a QVariant; an index past the single row gives an
    // invalid one.
    EXPECT_TRUE(inspector->asset(0).canConvert<Attachment>());
    EXPECT_FALSE(inspector->asset(1).isValid());

    // Another note's attachments never show, nor any while no note is selected.
    auto other = showing(*library, "# Other");
    EXPECT_TRUE(other->assets().isEmpty());
    // With no note selected, a refresh lists no assets at all.
    MobileLibraryProbe::dropSelection(*library);
    other->refresh();
    EXPECT_TRUE(other->assets().isEmpty());
}

TEST_F(Inspector, BacklinksLeaveOutTrashedDeletedAndProtectedNotes) {
    const auto library = openEmpty();
    const Note target = add(*library, "# Target");
    add(*library, "# Trashed\n\n[[Target]]", false, true);
    Note deleted = add(*library, "# Deleted\n\n[[Target]]");
    // The note is flagged deleted and saved straight to the repository, so it still links to the
    // target.
    deleted.isDeleted = true;
    library->repository()->save(deleted, true);
    protect(*library, add(*library, "# Sealed\n\n[[Target]]"));
    ASSERT_TRUE(library->select(target.id));
    MobileInspector inspector;
    inspector.setLibrary(library.get());
    inspector.setActive(true);
    // None of the three linking notes is listed.
    EXPECT_TRUE(inspector.backlinks().isEmpty());

    // A plain linking note added later shows only after refresh; its row carries the note's title
    // and its ID as a string.
    const Note linker = add(*library, "# Linker\n\n[[Target]]");
    inspector.refresh();
    EXPECT_EQ(column(inspector.backlinks(), "title"), QStringList{"Linker"});
    EXPECT_EQ(column(inspector.backlinks(), "noteID"), QStringList{QString::fromStdString(linker.id.string())});
}

TEST_F(Inspector, ListsAreOnlyWorkedOutWhileShown) {
    const auto library = openEmpty();
    auto inspector = showing(*library, "# A\n- [ ] t");
    // Once inactive, the lists are empty, and edits made meanwhile are not picked up.
    inspector->setActive(false);
    EXPECT_TRUE(inspector->headings().isEmpty());
    library->edit("# B");
    EXPECT_TRUE(inspector->headings().isEmpty());
    // Becoming active again works the lists out from the current draft, so the heading is now "B".
    inspector->setActive(true);
    EXPECT_EQ(column(inspector->headings(), "title"), QStringList{"B"});
}

// The sheet in the app's window.
class InspectorSheet : public uitest::AppWindowFixture {
protected:
    static MobileNoteView* noteView(uitest::QmlScreen& screen) {
        // The note screen's QML item hands out its MobileNoteView through its "view" property.
        return screen.find("noteScreen")->property("view").value<MobileNoteView*>();
    }
    /// Opens the note `note` in a window and waits for its editor.
    std::unique_ptr<uitest::QmlScreen> showNote(const Note& note, int width = 1024, int height = 768) {
        // Shows the app window at the given size, opens the note by its ID string and waits for a
        // text view, which callers then dereference.
        auto screen = show(width, height);
        EXPECT_TRUE(navigation(*screen)->openNote(QString::fromStdString(note.id.string())));
        EXPECT_TRUE(eventually([&] { return noteView(*screen)->editor()->textView() != nullptr; }));
        screen->grab();  // the bar lays its buttons out
        return screen;
    }
    // The sheet counts as shown while its "inspector.done" item is shown.
    static bool sheetShown(uitest::QmlScreen& screen) { return shown(screen, "inspector.done"); }
};

TEST_F(InspectorSheet, AHeadingRowClosesTheSheetAndShowsTheHeadingWithoutTheKeyboard) {
    // Opens the app in UI-testing mode on a library under the test's data folder and attaches the
    // fixture to it.
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    std::string text = "# A\n";
    // 120 filler lines push "## B" well below the top, so jumping to it has to scroll.
    for (int line = 0; line < 120; ++line) text += "line " + std::to_string(line) + "\n";
    text += "## B\n\nend";
    const Note note = add(*library_, text);
    auto screen = showNote(note);
    MobileTextView* textView = noteView(*screen)->editor()->textView();
    // The note opens with the keyboard at the end of its text; the reader
    // goes to the search field and the note's text back at its top.
    ASSERT_TRUE(eventually([&] { return textView->isFirstResponder(); }));
    // Clicking search takes the focus away from the text view.
    ASSERT_TRUE(screen->click("mobile.note.search"));
    ASSERT_TRUE(eventually([&] { return !textView->isFirstResponder(); }));
    // The caret and scroll go back to the top, so the later checks can only pass if the jump moves
    // them.
    textView->setSelectedRange({0, 0});
    textView->setContentOffsetY(0);
    ASSERT_FALSE(textView->isFirstResponder());
    ASSERT_EQ(textView->contentOffsetY(), 0);

    screen->key(Qt::Key_I, Qt::ControlModifier | Qt::AltModifier);
    ASSERT_TRUE(eventually([&] { return sheetShown(*screen); })) << "Note Information opens it";
    EXPECT_TRUE(noteView(*screen)->showInfo());
    // Row 1 is the second heading; row 0 is "A".
    EXPECT_EQ(uitest::QmlScreen::accessibleName(screen->find("inspector.heading.1")), "B");
    ASSERT_TRUE(screen->click("inspector.heading.1"));
    ASSERT_TRUE(eventually([&] { return !sheetShown(*screen); }));
    EXPECT_FALSE(noteView(*screen)->showInfo());
    // The caret is expected at the start of "## B" with nothing selected.
    const auto heading = static_cast<std::int64_t>(text.find("## B"));
    EXPECT_EQ(textView->selectedRange(), (TextRange{heading, 0}));
    EXPECT_GT(textView->contentOffsetY(), 0) << "scrolled to the heading";
    // Pending events run first, so a focus change queued by the jump would show before the check.
    QCoreApplication::processEvents();
    EXPECT_FALSE(textView->isFirstResponder()) << "no keyboard";
    // Jumping to a heading leaves the draft's text untouched.
    EXPECT_EQ(library_->draft().toStdString(), text);
}

TEST_F(InspectorSheet, AnAttachmentOpensTheViewerOnceTheSheetClosedAndABacklinkOpensItsNote) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    const Note note = add(*library_, "# Trip\n\n- [ ] pack");
    const Note linker = add(*library_, "# Plans\n\n[[Trip]]");
    // The note is selected first so the attachment goes to it.
    ASSERT_TRUE(library_->select(note.id));
    const auto file = data() / "list.txt";
    files::writeAtomically(file, std::string_view("socks"));
    insertAttachment(*library_, file);
    auto screen = showNote(note);

    ASSERT_TRUE(screen->click("mobile.note.info"));
    ASSERT_TRUE(eventually([&] { return sheetShown(*screen); })) << "the info button opens it";
    EXPECT_EQ(uitest::QmlScreen::accessibleName(screen->find("mobile.note.info")), "Outline, tasks, and attachments");
    // Clicking a task row ticks it and saves straight away, while the sheet stays up.
    ASSERT_TRUE(screen->click("inspector.task.0"));
    EXPECT_TRUE(sheetShown(*screen)) << "a task row leaves the sheet open";
    EXPECT_EQ(library_->repository()->note(note.id)->markdown.substr(0, 20), "# Trip\n\n- [x] pack");
    // An attachment row closes the sheet and opens the viewer, whose done item is waited for.
    ASSERT_TRUE(screen->click("inspector.asset.0"));
    ASSERT_TRUE(eventually([&] { return shown(*screen, "attachment.done"); }));
    EXPECT_FALSE(noteView(*screen)->showInfo());
    EXPECT_FALSE(sheetShown(*screen));
    // Escape closes the viewer before the sheet is opened again.
    screen->key(Qt::Key_Escape);
    ASSERT_TRUE(eventually([&] { return !shown(*screen, "attachment.done"); }));

    // The sheet is opened through the view's property this time rather than a button.
    noteView(*screen)->setShowInfo(true);
    ASSERT_TRUE(eventually([&] { return sheetShown(*screen); }));
    // A backlink row selects the linking note and closes the sheet.
    ASSERT_TRUE(screen->click("inspector.backlink.0"));
    ASSERT_TRUE(eventually([&] { return library_->selectedID() == linker.id; }));
    EXPECT_FALSE(sheetShown(*screen));
}

TEST_F(InspectorSheet, GrabsFullAndEmpty) {
    attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    // Headings at three levels, a done task, an open one and an untitled one; the next note links
    // back, and an attachment follows.
    const Note full = add(*library_, "# Trip\n## Packing\n- [x] passport\n- [ ] socks\n### Extras\n- [ ]");
    add(*library_, "# Plans\n\nSee [[Trip]]");
    ASSERT_TRUE(library_->select(full.id));
    const auto file = data() / "map.png";
    files::writeAtomically(file, std::string_view("png"));
    insertAttachment(*library_, file);
    // A note with no headings and no tasks, for the empty look.
    const Note empty = add(*library_, "just words");
    // Every look, a theme with a window size, is grabbed for both notes.
    for (const Look& look : looks) {
        SCOPED_TRACE(look.name);
        for (const auto& [note, name] : {std::pair{full, "full"}, std::pair{empty, "empty"}}) {
            auto screen = showNote(note, look.size.width(), look.size.height());
            library_->setTheme(look.theme);
            noteView(*screen)->setShowInfo(true);
            ASSERT_TRUE(eventually([&] { return sheetShown(*screen); }));
            // The list lays its rows out once the sheet is up.
            EXPECT_TRUE(eventually([&] { return shown(*screen, "inspector.backlinks"); }));
            // The task list shows only for the full note and the outline hint only for the empty
            // one.
            EXPECT_EQ(shown(*screen, "inspector.tasks"), note.id == full.id);
            EXPECT_EQ(shown(*screen, "inspector.outline.hint"), note.id == empty.id);
            // Each grab is named from the look and the note, as in "Inspector-<look>-full".
            screen->saveGrab(QStringLiteral("Inspector-%1-%2").arg(look.name, name));
            // The sheet is closed before the next window opens.
            screen->key(Qt::Key_Escape);
            ASSERT_TRUE(eventually([&] { return !sheetShown(*screen); }));
        }
    }
}

}  // namespace
}  // namespace yelk
