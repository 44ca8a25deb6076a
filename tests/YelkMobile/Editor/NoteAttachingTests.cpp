// Adding pictures and files to a note from the note screen: the photo goes in
// through a private copy that never outlives the attaching, its reference on
// a line of its own, saved at once; and the inline previews of a note's
// image attachments with the revision that tells the editor to make them again.

#include <QSignalSpy>
#include <QTest>
#include <QTextCursor>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "Editor/MobileInlineImage.hpp"
#include "Editor/MobileNoteLinks.hpp"
#include "Editor/MobileNoteView.hpp"
#include "Editor/MobilePhotoImport.hpp"
#include "Editor/MobileTextView.hpp"
#include "Platform/AppFolders.hpp"
#include "Platform/Files.hpp"
#include "YelkCore/Markdown/MarkdownEngine.hpp"
#include "YelkCore/Store/AttachmentService.hpp"
#include "YelkMobile/Editor/NoteScreenHost.hpp"
#include "YelkMobile/OperationWatch.hpp"
#include "YelkMobile/ProtectedNoteFixture.hpp"
#include "YelkMobile/TestPictures.hpp"

namespace yelk {
namespace {

namespace fs = std::filesystem;

// Tests attaching pictures and files to a note from the note screen, and the inline previews of a
// note's image attachments. The NoteAttaching fixture opens an empty library, records what the
// private temporary folder already holds, and shows a note through a NoteScreenHost. Each attach
// goes through the view and is awaited through its completion callback before any assertion runs.
// Leftover staged copies are found by comparing the folder against that first record. The tests
// also cover which sources get a preview and when the preview revision changes.
Data imageBytes(int width, int height, const char* format) {
    const QByteArray bytes = uitest::pictureBytes(width, height, format);
    return Data(bytes.begin(), bytes.end());
}

/// The names of the items in the app's private temporary folder.
std::set<std::string> privateItems() {
    // A set, so that leftovers() can subtract the names recorded at setup;
    // std::filesystem::directory_iterator throws if the folder does not exist.
    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(platform::AppFolders::privateTemporary())) {
        names.insert(entry.path().filename().string());
    }
    return names;
}

class NoteAttaching : public uitest::ProtectedNoteFixture {
protected:
    void SetUp() override {
        library_ = openEmpty();
        ASSERT_NE(library_->repository(), nullptr);
        // Taken after the library has opened, so anything the opening itself leaves in the folder
        // never counts as a leftover.
        before_ = privateItems();
    }
    // Ends the screen in TearDown, which runs before the fixture's members are destroyed, so the
    // view closes while library_ still exists.
    void TearDown() override { host_.close(); }

    void show(const Note& note) { host_.show(*library_, note); }
    QQuickItem* root() const { return host_.root(); }
    MobileNoteView* view() const { return host_.view(); }
    /// A picture file of `width` by `height` named `name` in the test's folder.
    fs::path picture(const std::string& name, int width = 640, int height = 480, const char* format = "PNG") {
        const fs::path file = data() / name;
        // Written as 0644, readable by others, so a 0600 staged copy shows that the copy's mode is
        // set and not inherited from the picked file.
        files::writeAtomically(file, imageBytes(width, height, format), 0644);
        return file;
    }
    /// Attaches the photo `file` from the screen and waits until it has gone through.
    void attachPhoto(const fs::path& file) {
        bool finished = false;
        // The callback only raises the flag, so the wait below is the only thing that knows when
        // the attaching has ended.
        view()->attachPhoto(QUrl::fromLocalFile(QString::fromStdString(file.string())), [&] { finished = true; });
        ASSERT_TRUE(uitest::eventually([&] { return finished; }, 20000));
        // Runs queued events once more, so updates posted at the end of the attaching land before
        // the caller asserts.
        QCoreApplication::processEvents();
    }
    /// Staged copies left in the private temporary folder.
    std::set<std::string> leftovers() const {
        std::set<std::string> now = privateItems();
        // Compares by name only, so an item that existed at setup and was replaced under the same
        // name is not reported.
        for (const auto& name : before_) now.erase(name);
        return now;
    }

    std::unique_ptr<MobileLibrary> library_;
    uitest::NoteScreenHost host_;
    std::set<std::string> before_;
};

TEST(PhotoImport, TheCopyTakesTheExtensionOfItsImageType) {
    const struct {
        Data bytes;
        const char* extension;
    } cases[] = {
        {imageBytes(8, 8, "PNG"), "png"},
        {imageBytes(8, 8, "JPEG"), "jpeg"},
        // Bytes of no image type the app knows.
        {Data{'h', 'e', 'l', 'l', 'o'}, "jpg"},
        {Data{}, "jpg"},
    };
    // PNG maps to "png" and JPEG to "jpeg", not "jpg"; bytes of an unknown type, or no bytes at
    // all, fall back to "jpg".
    for (const auto& [bytes, extension] : cases) EXPECT_EQ(MobilePhotoImport::extension(bytes), extension);
}

TEST_F(NoteAttaching, APicturesCopyIsOwnerOnlyInThePrivateFolderAndGoneAfterAttachingWhateverHappened) {
    const Note note = add(*library_, "# Trip\n\nday one");
    const Note other = add(*library_, "# Other\n\nbody");
    show(note);
    const fs::path privateFolder = platform::AppFolders::privateTemporary();

    // The copy as the attaching sees it: in the private folder, owner-only.
    std::vector<std::pair<fs::path, unsigned>> seen;
    // The staged copy is gone once the attaching finishes, so its place and mode are read whenever
    // the busy state flips, while it may still exist; st_mode & 07777 keeps only the permission
    // bits, so 0600 means read and write for the owner alone.
    QObject::connect(library_.get(), &MobileLibrary::busyChanged, library_.get(), [&] {
        for (const std::string& name : leftovers()) {
            struct stat info{};
            if (::stat((privateFolder / name).c_str(), &info) == 0) seen.emplace_back(privateFolder / name, info.st_mode & 07777);
        }
    });

    attachPhoto(picture("beach.png"));
    ASSERT_EQ(library_->repository()->attachments(note.id).size(), 1u);
    // A non-empty record proves the hook actually saw a copy; otherwise the loop below would pass
    // without checking anything.
    ASSERT_FALSE(seen.empty());
    for (const auto& [copy, mode] : seen) {
        EXPECT_EQ(copy.parent_path(), privateFolder);
        EXPECT_EQ(mode, 0600u) << copy;
    }
    EXPECT_TRUE(leftovers().empty());

    // Refused because another note is selected: nothing stored, the copy gone.
    ASSERT_TRUE(library_->select(other.id));
    // The screen still shows note, but the library has other selected, so the attach is dropped
    // rather than stored on either note.
    attachPhoto(picture("second.png"));
    EXPECT_EQ(library_->errorMessage(), QString::fromUtf8(MobileLibrary::attachmentDroppedMessage));
    EXPECT_TRUE(library_->repository()->attachments(other.id).empty());
    EXPECT_EQ(library_->repository()->attachments(note.id).size(), 1u);
    EXPECT_TRUE(leftovers().empty());
    ASSERT_TRUE(library_->select(note.id));
    // Restores the selection and clears the message, so the next case's error check starts from
    // nothing.
    library_->setErrorMessage({});

    // Refused by the library (the note is locked by now): the copy gone too.
    protect(*library_, note);
    // Selecting away and back makes the now-protected note come back locked, which the assertion
    // below confirms.
    ASSERT_TRUE(library_->select(other.id));
    ASSERT_TRUE(library_->select(note.id));
    ASSERT_TRUE(library_->isLocked());
    attachPhoto(picture("third.png"));
    EXPECT_FALSE(library_->errorMessage().isEmpty());
    EXPECT_EQ(library_->repository()->attachments(note.id).size(), 1u);
    EXPECT_TRUE(leftovers().empty());

    // A picked file that cannot be read leaves nothing and says so.
    library_->setErrorMessage({});
    // A path that was never written: reading it fails before any copy is staged.
    attachPhoto(data() / "missing.png");
    EXPECT_FALSE(library_->errorMessage().isEmpty());
    EXPECT_TRUE(leftovers().empty());
    // An empty one holds no photo.
    files::writeAtomically(data() / "empty.png", std::string_view());
    attachPhoto(data() / "empty.png");
    // An existing but empty file gets this exact message rather than a generic read error.
    EXPECT_EQ(library_->errorMessage(), "This attachment is missing or its path is invalid.");
    EXPECT_TRUE(leftovers().empty());
}

TEST_F(NoteAttaching, APictureGoesInOnALineOfItsOwnSavedAtOnceAndShowsItsPreview) {
    const Note note = add(*library_, "# Trip\n\nday one");
    show(note);
    MobileTextView* text = view()->editor()->textView();
    // Caret at the end of the draft: location is the draft's length and length is 0, so the
    // reference is appended.
    text->setSelectedRange({static_cast<std::int64_t>(library_->draft().size()), 0});

    // "From Photos" opens an image picker in the pictures folder.
    QObject* photos = root()->property("photoPicker").value<QObject*>();
    ASSERT_NE(photos, nullptr);
    QMetaObject::invokeMethod(root(), "attachRequested", Q_ARG(QString, "photos"));
    ASSERT_TRUE(uitest::eventually([&] { return photos->property("opened").toBool(); }));
    EXPECT_TRUE(view()->showPhotos());
    // The photo picker is expected to start in the view's pictures folder and to accept jpg among
    // its suffixes.
    EXPECT_EQ(photos->property("startFolder").toUrl(), MobileNoteView::photosFolder());
    EXPECT_TRUE(photos->property("suffixes").toStringList().contains("jpg"));
    QMetaObject::invokeMethod(photos, "close");
    // Closing the picker must clear showPhotos, or the next request would find it already set.
    ASSERT_TRUE(uitest::eventually([&] { return !view()->showPhotos(); }));
    // "From Files" the file picker.
    QMetaObject::invokeMethod(root(), "attachRequested", Q_ARG(QString, "files"));
    EXPECT_TRUE(view()->showFiles());
    // Resets the flag by hand, so the picture attached next goes through attachPhoto and not
    // through this picker.
    view()->setShowFiles(false);

    attachPhoto(picture("harbour.png", 2400, 1200));
    const auto attachments = library_->repository()->attachments(note.id);
    ASSERT_EQ(attachments.size(), 1u);
    EXPECT_EQ(fs::path(attachments[0].name).extension(), ".png");
    // The caret sat after "day one", so the reference comes after a newline and ends with its own,
    // and the stored note already equals the draft without any explicit save.
    const std::string expected = "# Trip\n\nday one\n" + AttachmentService::markdown(attachments[0]) + "\n";
    EXPECT_EQ(library_->draft().toStdString(), expected);
    EXPECT_EQ(library_->repository()->note(note.id)->markdown, expected);

    // Its preview, downsampled.
    const auto preview = view()->inlineImage(QString::fromStdString("yelk-asset://" + attachments[0].id.string()));
    ASSERT_NE(preview, nullptr);
    // A 2400 by 1200 picture comes back as 1400 by 700, keeping its 2:1 ratio.
    EXPECT_EQ(preview->image().size(), QSize(1400, 700));
    ASSERT_TRUE(uitest::eventually([&] {
        QQuickItem* shown = host_.screen().find("mobile.note.inlineImage");
        return shown && shown->isVisible();
    }));
    host_.screen().saveGrab("AttachedPicturePreview");
}

TEST_F(NoteAttaching, AFileOrPictureGoesInAtTheCaretWhichStaysWhereItWasWhileTheNoteIsBusy) {
    const std::string before = "# Trip\n\nbefore";
    const std::string after = " after";
    // "# Trip\n\nbefore" is 14 UTF-16 units, so middle is 14: the join between before and after.
    const auto middle = static_cast<std::int64_t>(QString::fromStdString(before).size());
    const struct {
        const char* name;
        bool photo;
        // The selection made before attaching, and the caret's end of it.
        TextRange selection;
        bool caretAtStart;
    } cases[] = {
        {"a file at the caret", false, {middle, 0}, false},
        {"a picture at the caret", true, {middle, 0}, false},
        {"a file over a selection made backwards", false, {middle - 6, 6}, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const Note note = add(*library_, before + after);
        show(note);
        MobileTextView* text = view()->editor()->textView();
        QQuickItem* item = text->item();
        text->becomeFirstResponder();
        if (c.caretAtStart) {
            // QML TextEdit's select(start, end) leaves the cursor at end, so passing (14, 8) makes
            // a selection backwards with the caret at 8.
            QMetaObject::invokeMethod(item, "select", Q_ARG(int, int(c.selection.end())), Q_ARG(int, int(c.selection.location)));
        } else {
            text->setSelectedRange(c.selection);
        }
        // Recorded so the test can show the caret does not move while the note is busy.
        const int caret = item->property("cursorPosition").toInt();

        uitest::OperationWatch watch;
        bool finished = false;
        const fs::path file = picture(std::string(c.photo ? "photo" : "file") + std::to_string(middle) + ".png");
        if (c.photo) {
            view()->attachPhoto(QUrl::fromLocalFile(QString::fromStdString(file.string())), [&] { finished = true; });
        } else {
            view()->attach(file, [&] { finished = true; });
        }
        // Between waitUntilHeld and release the attaching is still in progress, so the busy state
        // of the screen can be inspected.
        ASSERT_TRUE(watch.waitUntilHeld());
        ASSERT_TRUE(uitest::eventually([&] { return view()->busy(); }));
        QCoreApplication::processEvents();
        EXPECT_FALSE(text->isEditable()) << "the text waits";
        EXPECT_EQ(text->selectedRange(), c.selection) << "the selection stays while the note is busy";
        EXPECT_EQ(item->property("cursorPosition").toInt(), caret);
        watch.release();
        ASSERT_TRUE(uitest::eventually([&] { return finished; }, 20000));
        QCoreApplication::processEvents();
        EXPECT_TRUE(text->isEditable());

        const auto attachments = library_->repository()->attachments(note.id);
        ASSERT_EQ(attachments.size(), 1u);
        const QString stored = QString::fromStdString(before + after);
        // The selected text is replaced: for the third case, left(8) is "# Trip\n\n" and mid(14)
        // is " after", so "before" disappears and the reference sits on its own line between them.
        const QString expected = stored.left(c.selection.location) + "\n" +
                                 QString::fromStdString(AttachmentService::markdown(attachments[0])) + "\n" +
                                 stored.mid(c.selection.end());
        EXPECT_EQ(library_->draft().toStdString(), expected.toStdString());
        EXPECT_EQ(library_->repository()->note(note.id)->markdown, expected.toStdString()) << "saved at once";
        // location + (2 + reference length − length) + length, which is location + reference
        // length + 2: just past the trailing newline. For the first case that is 16 plus the
        // reference's length.
        EXPECT_EQ(text->selectedRange(), (TextRange{c.selection.location + expected.size() - stored.size() + c.selection.length, 0}))
            << "the caret after the reference's line";
        // Closed at the end of each case, so the next case shows its own fresh note.
        host_.close();
    }
}

TEST_F(NoteAttaching, AFollowedLinkLeavesTheCaretAfterItSoAFileGoesInOutsideIt) {
    add(*library_, "# A very good Saturday\n\nsun");
    const QString before = QStringLiteral("# Diary\n\nOn ");
    const QString link = QStringLiteral("[[A very good Saturday]]");
    const QString after = QStringLiteral(" we swam");
    const Note note = add(*library_, (before + link + after).toStdString());
    show(note);
    QSignalSpy opens(view()->links(), &MobileNoteLinks::openNote);
    MobileTextView* text = view()->editor()->textView();
    QQuickItem* item = text->item();
    text->becomeFirstResponder();
    // A click on a word inside the link, once the link is drawn as one.
    const int inside = int(before.size() + 8);
    ASSERT_TRUE(uitest::eventually([&] {
        QTextCursor cursor(text->document());
        cursor.setPosition(inside);
        // QTextCursor::charFormat gives the format of the character before the position, here the
        // "y" of "very"; it becomes an anchor once highlighting has drawn the link.
        return cursor.charFormat().isAnchor();
    }));
    QRectF rect;
    QMetaObject::invokeMethod(item, "positionToRectangle", Q_RETURN_ARG(QRectF, rect), Q_ARG(int, inside));
    QTest::mouseClick(host_.screen().window(), Qt::LeftButton, {},
                      item->mapToScene(rect.center() + QPointF(2, 0)).toPoint());
    ASSERT_TRUE(uitest::eventually([&] { return opens.count() == 1; }));
    // 12 + 24 = 36: the caret is expected directly after the closing brackets, not where the click
    // landed.
    const auto end = static_cast<std::int64_t>(before.size() + link.size());
    EXPECT_EQ(text->selectedRange(), (TextRange{end, 0})) << "the caret waits after the link";

    // Back on the note, a file goes in at that caret: the link stays whole.
    bool finished = false;
    view()->attach(picture("after-the-link.png"), [&] { finished = true; });
    ASSERT_TRUE(uitest::eventually([&] { return finished; }, 20000));
    QCoreApplication::processEvents();
    const auto attachments = library_->repository()->attachments(note.id);
    ASSERT_EQ(attachments.size(), 1u);
    const QString expected =
        before + link + "\n" + QString::fromStdString(AttachmentService::markdown(attachments[0])) + "\n" + after;
    EXPECT_EQ(library_->draft().toStdString(), expected.toStdString());
    EXPECT_EQ(MarkdownEngine::wikiReferences(library_->draft().toStdString()).size(), 1u);
}

TEST_F(NoteAttaching, PreviewsAreOnlyOfThisNotesReadableImagesAndNeverOfALockedNote) {
    const Note note = add(*library_, "# Album\n\nbody");
    const Note other = add(*library_, "# Other\n\nbody");
    const auto link = [](const Attachment& attachment) {
        return QString::fromStdString("yelk-asset://" + attachment.id.string());
    };
    ASSERT_TRUE(library_->select(other.id));
    // Attached while other is selected, so it belongs to other and must never preview on note.
    const Attachment foreign = insertAttachment(*library_, picture("foreign.png"));
    ASSERT_TRUE(library_->select(note.id));
    const Attachment own = insertAttachment(*library_, picture("own.png", 300, 200));
    const fs::path textFile = data() / "notes.txt";
    files::writeAtomically(textFile, std::string_view("not a picture"));
    const Attachment text = insertAttachment(*library_, textFile);
    const Attachment missing = insertAttachment(*library_, picture("missing.png"));
    const fs::path missingFile = library_->repository()->assetURL(missing);
    // Moving the stored file away makes this attachment unreadable while its record stays.
    fs::rename(missingFile, data() / "aside.png");
    show(note);

    const struct {
        QString source;
        bool preview;
    } cases[] = {
        {link(own), true},
        {"yelk-asset://" + link(own).mid(13).toLower(), true},
        {"YELK-ASSET://" + link(own).mid(13), false},
        {link(own).remove('-'), false},
        {link(foreign), false},
        {link(text), false},
        {link(missing), false},
        {"yelk-asset://" + QUuid::createUuid().toString(QUuid::WithoutBraces), false},
        {"https://example.com/a.png", false},
    };
    for (const auto& [source, preview] : cases) {
        EXPECT_EQ(view()->inlineImage(source) != nullptr, preview) << source.toStdString();
    }
    // Not while another note is selected.
    ASSERT_TRUE(library_->select(other.id));
    // The same source is refused as soon as the selection is elsewhere, even though the screen has
    // not changed.
    EXPECT_EQ(view()->inlineImage(link(own)), nullptr);
    ASSERT_TRUE(library_->select(note.id));
    // Puts the file back so the missing attachment does not affect the protected-note checks.
    fs::rename(data() / "aside.png", missingFile);

    // A protected note's previews: while unlocked only; locking changes the revision.
    protect(*library_, note);
    ASSERT_TRUE(library_->select(other.id));
    // Reselecting brings the note back locked, and a locked note gives no preview at all.
    ASSERT_TRUE(library_->select(note.id));
    ASSERT_TRUE(library_->isLocked());
    EXPECT_EQ(view()->inlineImage(link(own)), nullptr);
    library_->unlockNote(QString::fromUtf8(password), false);
    ASSERT_TRUE(uitest::eventually([&] { return !library_->isLocked(); }, 20000));
    EXPECT_NE(view()->inlineImage(link(own)), nullptr);
    const qint64 unlocked = view()->previewRevision();
    library_->lockAll();
    ASSERT_TRUE(library_->isLocked());
    // Locking must change the revision, so the editor rebuilds its previews and drops the unlocked
    // images.
    EXPECT_NE(view()->previewRevision(), unlocked);
    EXPECT_EQ(view()->inlineImage(link(own)), nullptr);
}

TEST_F(NoteAttaching, ThePreviewRevisionFollowsTheFilesSizeNotARedrawOrAKeystroke) {
    const Note note = add(*library_, "# Album\n\nbody");
    ASSERT_TRUE(library_->select(note.id));
    const Attachment own = insertAttachment(*library_, picture("own.png", 300, 200));
    show(note);
    const qint64 first = view()->previewRevision();

    // Redrawing without a change keeps it.
    library_->refresh();
    EXPECT_EQ(view()->previewRevision(), first);

    // The file replaced by one of another size: a keystroke reads nothing,
    // the next change of the lists finds it.
    files::writeAtomically(library_->repository()->assetURL(own), imageBytes(600, 400, "PNG"));
    QSignalSpy changes(view(), &MobileNoteView::previewRevisionChanged);
    // Typing reads no files: neither the revision nor the signal changes.
    view()->edit(library_->draft() + "x");
    EXPECT_EQ(view()->previewRevision(), first);
    EXPECT_EQ(changes.count(), 0);
    // The next refresh notices the new size, changing the revision and emitting the signal exactly
    // once.
    library_->refresh();
    EXPECT_NE(view()->previewRevision(), first);
    EXPECT_EQ(changes.count(), 1);
}

}  // namespace
}  // namespace yelk
