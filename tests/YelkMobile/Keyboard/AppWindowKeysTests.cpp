// Keys in the app's window, as a person uses them: typing over a selection in
// every kind of text field while the menu bar follows the focused text, Escape
// closing a drop-down or menu inside a sheet before the sheet itself, and
// Return in the password sheet's fields acting as its confirmation button.

#include <QTest>

#include "Editor/MobileNoteView.hpp"
#include "Editor/MobilePasswordForm.hpp"
#include "YelkMobile/Editor/NoteWindowFixture.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;

/// Types `text` key by key into whatever holds the keyboard of `screen`'s window.
void typeText(QmlScreen& screen, const QString& text) {
    for (const QChar c : text) QTest::keyClick(screen.window(), c.toLatin1());
    QCoreApplication::processEvents();
}

class AppWindowKeys : public uitest::NoteWindowFixture {
protected:
    /// The visible field `name`, once it shows and is laid out.
    static QQuickItem* field(QmlScreen& screen, const QString& name) {
        QQuickItem* item = nullptr;
        if (!eventually([&] { return (item = visibleItem(screen, name)) != nullptr; })) return nullptr;
        screen.grab();
        return visibleItem(screen, name);
    }
    static QString textOf(QQuickItem* item) { return item->property("text").toString(); }
    static std::pair<int, int> selectionOf(QQuickItem* item) {
        return {item->property("selectionStart").toInt(), item->property("selectionEnd").toInt()};
    }
    /// Types `key` over the selection of `item`, which must select something,
    /// and checks that exactly the selection was replaced.
    static void typeOver(QmlScreen& screen, QQuickItem* item, Qt::Key key, const QString& typed) {
        const auto [start, end] = selectionOf(item);
        ASSERT_LT(start, end) << "something is selected";
        const QString before = textOf(item);
        screen.key(key);
        QCoreApplication::processEvents();
        EXPECT_EQ(textOf(item), before.left(start) + typed + before.mid(end));
    }
    /// In the field `name`: selects everything with the Edit command's chord
    /// and types over it, then selects a word with a double click and types
    /// over that. `name` may start empty.
    static void overtype(QmlScreen& screen, const QString& name) {
        SCOPED_TRACE(name.toStdString());
        QQuickItem* item = field(screen, name);
        ASSERT_NE(item, nullptr);
        clickItem(screen, item);
        ASSERT_TRUE(eventually([&] { return item->hasActiveFocus(); }));
        typeText(screen, QStringLiteral(" alpha beta"));

        screen.key(Qt::Key_A, Qt::ControlModifier);
        typeOver(screen, item, Qt::Key_X, QStringLiteral("x"));
        EXPECT_EQ(textOf(item), "x");

        typeText(screen, QStringLiteral(" gamma"));
        // Lays the window out as its next frame shows it: a control that came
        // with the text (the search's clear button) may still sit where the
        // field's first word is until then.
        screen.grab();
        const qreal left = item->property("leftPadding").toReal();
        const qreal top = item->property("topPadding").toReal();
        const qreal line = item->property("font").value<QFont>().pixelSize();
        QTest::mouseDClick(screen.window(), Qt::LeftButton, {}, item->mapToScene(QPointF(left + 2, top + line / 2)).toPoint());
        QCoreApplication::processEvents();
        typeOver(screen, item, Qt::Key_Y, QStringLiteral("y"));
        // The menu bar reads the field again once the change is over.
        QCoreApplication::processEvents();
    }
    /// Presses Escape and waits until `name` is gone.
    static void escapeFrom(QmlScreen& screen, const QString& name) {
        screen.key(Qt::Key_Escape);
        EXPECT_TRUE(eventually([&] { return !shown(screen, name); })) << name.toStdString();
    }
};

TEST_F(AppWindowKeys, TypingOverASelectionWorksInEveryKindOfField) {
    const Note note = add(*library_, "alpha beta");
    const Note sealed = protect(*library_, add(*library_, "# Sealed\n\nsecret"));
    auto screen = show(1024, 768);
    MobileRootNavigation* nav = navigation(*screen);

    overtype(*screen, "mobile.note.search");
    library_->setQuery(QString());

    openNote(*screen, note);
    overtype(*screen, "mobile.note.editor");

    // Both kinds of table field, in a new table and in one being edited.
    textView(*screen)->setSelectedRange(TextRange{0, 0});
    noteView(*screen)->openTable();
    for (const char* name : {"mobile.table.header.1", "mobile.table.cell.1.2", "mobile.table.header.2"}) {
        overtype(*screen, name);
    }
    screen->saveGrab("AppWindowKeys-table");
    ASSERT_TRUE(screen->click("mobile.table.save"));
    ASSERT_TRUE(eventually([&] { return !shown(*screen, "mobile.table.save"); }));
    textView(*screen)->setSelectedRange(TextRange{2, 0});
    noteView(*screen)->openTable();
    ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.table.save"); }));
    overtype(*screen, "mobile.table.cell.1.1");
    escapeFrom(*screen, "mobile.table.save");

    // The password sheet in its protect form.
    noteView(*screen)->setPasswordAction("protect");
    overtype(*screen, "mobile.note.password");
    overtype(*screen, "mobile.note.passwordConfirmField");
    escapeFrom(*screen, "mobile.note.password");

    nav->setShowCapture(true);
    overtype(*screen, "mobile.capture.text");
    escapeFrom(*screen, "mobile.capture.text");

    nav->editSearch(SavedSearch{Uuid::random(), "", "", LibraryFilter::all()});
    overtype(*screen, "saved-search-name");
    escapeFrom(*screen, "saved-search-name");

    // The locked note's password field.
    openNote(*screen, sealed);
    ASSERT_TRUE(clickVisible(*screen, "mobile.note.unlockPassword"));
    overtype(*screen, "mobile.note.password");
    escapeFrom(*screen, "mobile.note.password");
}

TEST_F(AppWindowKeys, ReturnInThePasswordSheetActsAsItsEnabledButton) {
    const Note note = add(*library_, "# Plain\n\nbody");
    auto screen = show(1024, 768);
    openNote(*screen, note);
    MobileNoteView* view = noteView(*screen);
    const auto form = [&] { return noteScreen(*screen)->property("passwordForm").value<MobilePasswordForm*>(); };
    const auto typeInto = [&](const QString& name, const QString& text) {
        QQuickItem* item = field(*screen, name);
        ASSERT_NE(item, nullptr);
        clickItem(*screen, item);
        screen->key(Qt::Key_A, Qt::ControlModifier);
        typeText(*screen, text);
    };

    // Protect: Return does nothing while "Protect" is disabled, in either field.
    view->setPasswordAction("protect");
    typeInto("mobile.note.password", "short12");
    typeInto("mobile.note.passwordConfirmField", "short12");
    for (const char* name : {"mobile.note.password", "mobile.note.passwordConfirmField"}) {
        clickItem(*screen, visibleItem(*screen, name));
        screen->key(Qt::Key_Return);
        QCoreApplication::processEvents();
        ASSERT_NE(form(), nullptr);
        EXPECT_FALSE(form()->working()) << name;
        EXPECT_TRUE(shown(*screen, "mobile.note.password")) << name;
    }
    EXPECT_FALSE(screen->find("mobile.note.passwordConfirm")->isEnabled());
    typeInto("mobile.note.password", QString::fromUtf8(password));
    typeInto("mobile.note.passwordConfirmField", QString::fromUtf8(password));
    ASSERT_TRUE(screen->find("mobile.note.passwordConfirm")->isEnabled());
    screen->key(Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return library_->isLocked(); })) << "Return protects the note";
    ASSERT_TRUE(eventually([&] { return !shown(*screen, "mobile.note.password"); }));
    EXPECT_TRUE(library_->selectedNote()->isProtected());

    // Unlock: a wrong password reports inside the sheet, the right one unlocks.
    ASSERT_TRUE(clickVisible(*screen, "mobile.note.unlockPassword"));
    screen->key(Qt::Key_Return);
    QCoreApplication::processEvents();
    EXPECT_FALSE(form()->working()) << "nothing to unlock with";
    typeInto("mobile.note.password", "wrong horse");
    screen->key(Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return !form()->working() && !form()->failure().isEmpty(); }));
    EXPECT_EQ(form()->failure(), "The password is incorrect or the protected data is damaged.");
    EXPECT_TRUE(library_->isLocked());
    typeInto("mobile.note.password", QString::fromUtf8(password));
    screen->key(Qt::Key_Return);
    ASSERT_TRUE(runUntil([&] { return !library_->isLocked(); })) << "Return unlocks the note";
    EXPECT_TRUE(eventually([&] { return !shown(*screen, "mobile.note.password"); }));
    EXPECT_EQ(view->text(), "# Plain\n\nbody");
}

class PopupEscape : public uitest::AppWindowFixture {
protected:
    void SetUp() override {
        AppWindowFixture::SetUp();
        attach(open({"--uitesting"}, data() / "Lib" / "Local"));
    }
    /// Opens the popup of the drop-down or menu button `opener`, presses
    /// Escape twice and checks that the first closes only the popup and the
    /// second the sheet, whose item `sheetItem` shows while it is open.
    void escapeTwice(QmlScreen& screen, const QString& opener, const QString& sheetItem, const QString& grab) {
        SCOPED_TRACE(opener.toStdString());
        ASSERT_TRUE(eventually([&] { return shown(screen, opener); }));
        QQuickItem* button = screen.find(opener);
        // Scrolled into view, as a person would.
        for (QQuickItem* at = button->parentItem(); at != nullptr; at = at->parentItem()) {
            if (!at->inherits("QQuickFlickable")) continue;
            const qreal y = button->mapToItem(at->property("contentItem").value<QQuickItem*>(), QPointF()).y();
            at->setProperty("contentY", std::max(0.0, y - at->height() / 2));
            break;
        }
        screen.grab();
        // Drop-down lists and menus open over the window.
        const auto openPopups = [&] {
            int open = 0;
            std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
                const QObject* popup = item->parent();
                if (item->inherits("QQuickPopupItem") && item->isVisible() && popup != nullptr) {
                    const auto* from = popup->property("parent").value<QQuickItem*>();
                    if (popup->inherits("QQuickMenu") || (from && from->inherits("QQuickComboBox"))) ++open;
                }
                for (QQuickItem* child : item->childItems()) walk(child);
            };
            walk(screen.window()->contentItem());
            return open;
        };
        ASSERT_EQ(openPopups(), 0);
        QTest::mouseClick(screen.window(), Qt::LeftButton, {},
                          button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint());
        ASSERT_TRUE(eventually([&] { return openPopups() == 1; })) << "the popup opens";
        screen.saveGrab(grab);

        screen.key(Qt::Key_Escape);
        ASSERT_TRUE(eventually([&] { return openPopups() == 0; })) << "the first Escape closes the popup";
        QCoreApplication::processEvents();
        EXPECT_TRUE(shown(screen, sheetItem)) << "and leaves the sheet open";

        screen.key(Qt::Key_Escape);
        EXPECT_TRUE(eventually([&] { return !shown(screen, sheetItem); })) << "the next one closes the sheet";
    }
};

TEST_F(PopupEscape, EscapeClosesTheInnermostPopupThenTheSheet) {
    auto screen = show(1024, 768);
    MobileRootNavigation* nav = navigation(*screen);

    // Settings, with its frequency drop-down.
    ASSERT_TRUE(screen->click("mobile.settings"));
    ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.settings.page"); }));
    escapeTwice(*screen, "automatic-backup-frequency", "mobile.settings.page", "PopupEscape-settings");
    EXPECT_FALSE(nav->showSettings());

    // The saved-search form, with its "Look in" drop-down.
    nav->editSearch(SavedSearch{Uuid::random(), "", "", LibraryFilter::all()});
    escapeTwice(*screen, "saved-search-look-in", "saved-search-name", "PopupEscape-saved-search");

    // The table sheet, with a column's menu.
    const auto notes = library_->repository()->allNotes(false);
    ASSERT_FALSE(notes.empty());
    ASSERT_TRUE(nav->openNote(QString::fromStdString(notes.front().id.string())));
    QQuickItem* noteScreen = nullptr;
    ASSERT_TRUE(eventually([&] {
        noteScreen = screen->find("noteScreen");
        auto* view = noteScreen ? noteScreen->property("view").value<MobileNoteView*>() : nullptr;
        return view && view->editor()->textView();
    }));
    noteScreen->property("view").value<MobileNoteView*>()->openTable();
    escapeTwice(*screen, "mobile.table.column.1", "mobile.table.save", "PopupEscape-table");
}

}  // namespace
}  // namespace yelk
