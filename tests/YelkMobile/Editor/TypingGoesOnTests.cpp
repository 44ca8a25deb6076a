// What the user types stays in the text whatever the window does meanwhile:
// a message that comes between two runs of typing shows in a banner and
// leaves the keyboard in the note; an alert answers Return, Enter and Escape
// and gives the keyboard back with the caret where it was; a new note made
// while a tag is shown takes the keys; and no key given to a sheet reaches
// the note behind it.

#include <QQmlListReference>
#include <QQuickWindow>
#include <QTest>

#include "Editor/MobileNoteView.hpp"
#include "Editor/MobileTextView.hpp"
#include "Library/MobileLibrary.hpp"
#include "YelkCore/Services/LibraryWorkflow.hpp"
#include "YelkCore/Services/NoteTemplate.hpp"
#include "YelkMobile/Editor/NoteWindowFixture.hpp"
#include "YelkMobile/FullDisk.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;

/// The keys that close an alert, each as a person presses them.
struct AlertPress {
    const char* name;
    std::vector<std::pair<Qt::Key, Qt::KeyboardModifiers>> keys;
};
const AlertPress alertPresses[] = {
    {"Return", {{Qt::Key_Return, Qt::NoModifier}}},
    {"keypad Enter", {{Qt::Key_Enter, Qt::KeypadModifier}}},
    {"Tab then Return", {{Qt::Key_Tab, Qt::NoModifier}, {Qt::Key_Return, Qt::NoModifier}}},
    {"Space on the focused button", {{Qt::Key_Tab, Qt::NoModifier}, {Qt::Key_Space, Qt::NoModifier}}},
    {"Escape", {{Qt::Key_Escape, Qt::NoModifier}}},
};

class TypingGoesOn : public uitest::NoteWindowFixture {
protected:
    /// The app with the services of the program, its closing question included.
    void SetUp() override {
        NoteWindowFixture::SetUp();
        makeApp(YelkMobileApp::servicesOf(*library_));
    }
    /// The two window sizes a person tries: a desktop window and a phone.
    static constexpr QSize sizes[] = {{1100, 760}, {390, 844}};
    static QString sizeName(const QSize& size) { return QString::number(size.width()); }

    /// Types `text` key by key into whatever holds the keyboard; a line feed is Return.
    static void typeText(QmlScreen& screen, const QString& text) {
        for (const QChar c : text) {
            if (c == u'\n') {
                QTest::keyClick(screen.window(), Qt::Key_Return);
            } else {
                QTest::keyClick(screen.window(), c.toLatin1());
            }
        }
        QCoreApplication::processEvents();
    }
    /// The note's editor, which must hold the keyboard.
    static QQuickItem* editorWithKeyboard(QmlScreen& screen) {
        QQuickItem* editor = visibleItem(screen, "mobile.note.editor");
        return editor != nullptr && editor->hasActiveFocus() ? editor : nullptr;
    }
    /// Makes a note with Ctrl+N (or `make`) and waits until its text has the keyboard.
    QQuickItem* newNoteByKeys(QmlScreen& screen, const std::function<void()>& make = {}) {
        const std::size_t before = library_->repository()->notes(LibraryFilter::all(), "").size();
        if (make) {
            make();
        } else {
            screen.key(Qt::Key_N, Qt::ControlModifier);
        }
        EXPECT_TRUE(eventually([&] {
            return library_->repository()->notes(LibraryFilter::all(), "").size() == before + 1;
        })) << "a note was made";
        QQuickItem* editor = nullptr;
        EXPECT_TRUE(eventually([&] { return (editor = editorWithKeyboard(screen)) != nullptr; }))
            << "the new note's text has the keyboard";
        return editor;
    }
    /// The stored text of the open note, once its draft is saved.
    std::string savedText() {
        EXPECT_TRUE(library_->flush());
        return library_->repository()->note(*library_->selectedID())->markdown;
    }
    /// A text too long for a full disk to take.
    static QString longBody() {
        return "# Long\n\n" + QStringLiteral("More words for the plan. ").repeated(900);
    }
    /// Opens `note`, and with a click and Ctrl+End puts the caret at its end,
    /// the keyboard in its text; that text, or null when it has no keyboard.
    QQuickItem* openWithTheCaretAtItsEnd(QmlScreen& screen, const Note& note) {
        openNote(screen, note);
        // A text taller than its scrolling view: the click goes to the view.
        if (!clickVisible(screen, "mobile.note.editor.scroll")) return nullptr;
        screen.key(Qt::Key_End, Qt::ControlModifier);
        EXPECT_TRUE(eventually([&] { return editorWithKeyboard(screen) != nullptr; }));
        return editorWithKeyboard(screen);
    }
    /// Opens a new note holding `body` with the caret at its end (openWithTheCaretAtItsEnd).
    QQuickItem* openLongNoteWithTheCaretAtItsEnd(QmlScreen& screen, const QString& body) {
        return openWithTheCaretAtItsEnd(screen, add(*library_, body.toStdString()));
    }
    /// The shown item `name` once it has the keyboard; null when it never does.
    static QQuickItem* itemWithKeyboard(QmlScreen& screen, const char* name) {
        QQuickItem* item = nullptr;
        const bool has = eventually([&] {
            item = visibleItem(screen, name);
            return item != nullptr && item->hasActiveFocus();
        });
        return has ? item : nullptr;
    }
    static bool alertUp(QmlScreen& screen, const char* name) {
        QObject* alert = screen.window()->property(name).value<QObject*>();
        return alert != nullptr && alert->property("visible").toBool();
    }
    /// Waits for the error alert to hold the keyboard, presses `press`'s
    /// keys, and expects them to close it and clear its message.
    void expectAlertClosedBy(QmlScreen& screen, const AlertPress& press) {
        ASSERT_TRUE(eventually([&] { return alertUp(screen, "errorAlert"); }));
        ASSERT_TRUE(eventually([&] {
            // The alert's own item, which holds its contents, or something in it.
            QObject* alert = screen.window()->property("errorAlert").value<QObject*>();
            QQuickItem* content = alert ? alert->property("contentItem").value<QQuickItem*>() : nullptr;
            QQuickItem* own = content;
            while (own && !own->inherits("QQuickPopupItem")) own = own->parentItem();
            QQuickItem* focused = screen.window()->activeFocusItem();
            return own != nullptr && focused != nullptr && (focused == own || own->isAncestorOf(focused));
        })) << "the keyboard is not in the alert";
        for (const auto& [key, modifiers] : press.keys) screen.key(key, modifiers);
        EXPECT_TRUE(eventually([&] { return !alertUp(screen, "errorAlert"); }));
        EXPECT_TRUE(library_->errorMessage().isEmpty());
    }
};

// The notice of versions left out of a damaged history, and a save the app
// made by itself on a full disk: each comes between two runs of typing, and
// every character typed lands in the saved note.
TEST_F(TypingGoesOn, AMessageThatComesWhileTheUserTypesLeavesTheKeyboardInTheText) {
    const QString body = longBody();
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        ASSERT_NE(newNoteByKeys(*screen), nullptr);
        typeText(*screen, "Meeting notes");
        screen->key(Qt::Key_End, Qt::ControlModifier);
        typeText(*screen, "First point");

        // The notice comes at a pause in the typing.
        library_->addNotice(QString::fromUtf8(MobileLibrary::versionsLeftOutNotice));
        QCoreApplication::processEvents();
        ASSERT_TRUE(eventually([&] { return shown(*screen, "noticeAlertBanner"); }));
        typeText(*screen, " and the words typed after the notice came");
        EXPECT_FALSE(alertUp(*screen, "noticeAlert")) << "the notice took no key";
        EXPECT_EQ(screen->text("noticeAlertBannerMessage").toStdString(), MobileLibrary::versionsLeftOutNotice);
        screen->saveGrab("TypingGoesOn-notice-banner-" + sizeName(size));
        EXPECT_EQ(savedText(), "# Meeting notes\n\nFirst point and the words typed after the notice came");

        // "OK" dismisses it and leaves the caret where it was.
        ASSERT_TRUE(clickVisible(*screen, "noticeAlertBannerOK"));
        EXPECT_TRUE(eventually([&] { return !shown(*screen, "noticeAlertBanner"); }));
        EXPECT_TRUE(library_->notice().isEmpty());
        ASSERT_NE(editorWithKeyboard(*screen), nullptr);
        typeText(*screen, ".");
        EXPECT_EQ(savedText(), "# Meeting notes\n\nFirst point and the words typed after the notice came.");

        // A save of the app's own that the full disk refuses.
        ASSERT_NE(openLongNoteWithTheCaretAtItsEnd(*screen, body), nullptr);
        uitest::fillDisk(*library_->repository());
        typeText(*screen, "\nSecond point");
        scheduler_->advance(MobileLibrary::autosaveDelay);
        ASSERT_TRUE(eventually([&] { return shown(*screen, "errorAlertBanner"); }));
        typeText(*screen, " typed on a full disk");
        EXPECT_FALSE(alertUp(*screen, "errorAlert")) << "the failed save took no key";
        EXPECT_EQ(screen->text("errorAlertBannerMessage").toStdString(),
                  "Yelk couldn\u2019t save your latest changes to \u201CLong\u201D: the disk is full. Free some space "
                  "on the disk, then try again.");
        screen->saveGrab("TypingGoesOn-full-disk-banner-" + sizeName(size));
        ASSERT_TRUE(clickVisible(*screen, "errorAlertBannerOK"));
        EXPECT_TRUE(eventually([&] { return !shown(*screen, "errorAlertBanner"); }));
        EXPECT_TRUE(library_->errorMessage().isEmpty());
        ASSERT_NE(editorWithKeyboard(*screen), nullptr);
        typeText(*screen, "!");

        uitest::freeDisk(*library_->repository());
        EXPECT_EQ(savedText(), (body + "\nSecond point typed on a full disk!").toStdString());
    }
}

// A message that comes while the user types into a sheet's field takes no
// key from it either, and its banner lies over the sheet and its dimming:
// its "OK" is in reach at once, and the sheet and its field stay as they were.
TEST_F(TypingGoesOn, AMessageThatComesWhileTheUserTypesInASheetLeavesTheKeyboardInItsField) {
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        navigation(*screen)->setShowCapture(true);
        QQuickItem* field = nullptr;
        ASSERT_TRUE(eventually([&] { return (field = visibleItem(*screen, "mobile.capture.text")) != nullptr; }));
        screen->grab();
        clickItem(*screen, field);
        ASSERT_TRUE(eventually([&] { return field->hasActiveFocus(); }));
        typeText(*screen, "Call the printer");
        library_->addNotice(QString::fromUtf8(MobileLibrary::versionsLeftOutNotice));
        ASSERT_TRUE(eventually([&] { return shown(*screen, "noticeAlertBanner"); }));
        typeText(*screen, " about the invoice");
        EXPECT_FALSE(alertUp(*screen, "noticeAlert"));
        EXPECT_EQ(field->property("text").toString(), "Call the printer about the invoice");
        screen->saveGrab("TypingGoesOn-notice-over-a-sheet-" + sizeName(size));

        // Nothing lies over the banner's "OK": a press there reaches it.
        ASSERT_TRUE(clickVisible(*screen, "noticeAlertBannerOK"));
        EXPECT_TRUE(eventually([&] { return !shown(*screen, "noticeAlertBanner"); }));
        EXPECT_TRUE(library_->notice().isEmpty());
        // The sheet stays open, its field keeps the keyboard and takes what is typed.
        ASSERT_EQ(visibleItem(*screen, "mobile.capture.text"), field);
        EXPECT_TRUE(field->hasActiveFocus());
        typeText(*screen, " today");
        EXPECT_EQ(field->property("text").toString(), "Call the printer about the invoice today");
        navigation(*screen)->setShowCapture(false);
        ASSERT_TRUE(eventually([&] { return visibleItem(*screen, "mobile.capture.text") == nullptr; }));
    }
}

// A save the full disk refused says which note's changes were not saved and
// what to do, never the database's file; once the text is saved, the banner
// goes by itself.
TEST_F(TypingGoesOn, TheFullDiskBannerNamesTheNoteAndWhatToDoAndGoesOnceTheTextIsSaved) {
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        ASSERT_NE(openLongNoteWithTheCaretAtItsEnd(*screen, longBody()), nullptr);
        uitest::fillDisk(*library_->repository());
        typeText(*screen, "\nTyped on a full disk");
        scheduler_->advance(MobileLibrary::autosaveDelay);
        ASSERT_TRUE(eventually([&] { return shown(*screen, "errorAlertBanner"); }));
        EXPECT_EQ(screen->text("errorAlertBannerMessage").toStdString(),
                  "Yelk couldn\u2019t save your latest changes to \u201CLong\u201D: the disk is full. Free some space "
                  "on the disk, then try again.");
        EXPECT_EQ(library_->saveLabel().toStdString(), "Not saved: the disk is full");
        screen->saveGrab("TypingGoesOn-full-disk-banner-words-" + sizeName(size));
        // A menu of the menu bar drops down over the banner while it is open.
        QQuickItem* banners = screen->find("messageBanners");
        ASSERT_NE(banners, nullptr);
        const qreal aboveSheets = banners->z();
        QObject* menu = QQmlListReference(screen->find("menuBar"), "menus").at(0);
        QMetaObject::invokeMethod(menu, "open");
        ASSERT_TRUE(eventually([&] { return banners->z() < aboveSheets; }));
        screen->saveGrab("TypingGoesOn-menu-over-banner-" + sizeName(size));
        QMetaObject::invokeMethod(menu, "close");
        EXPECT_TRUE(eventually([&] { return banners->z() == aboveSheets; }));
        ASSERT_TRUE(eventually([&] { return editorWithKeyboard(*screen) != nullptr; }));

        uitest::freeDisk(*library_->repository());
        scheduler_->advance(MobileLibrary::saveRetryDelay);
        ASSERT_TRUE(eventually([&] { return !library_->dirty(); }));
        EXPECT_EQ(library_->saveLabel().toStdString(), "Saved on this device");
        EXPECT_TRUE(eventually([&] { return !shown(*screen, "errorAlertBanner"); }));
        EXPECT_TRUE(library_->errorMessage().isEmpty()) << library_->errorMessage().toStdString();
        EXPECT_FALSE(alertUp(*screen, "errorAlert"));
        EXPECT_NE(editorWithKeyboard(*screen), nullptr);
        EXPECT_NE(library_->repository()->note(*library_->selectedID())->markdown.find("Typed on a full disk"),
                  std::string::npos);
    }
}

// A new note made while a tag is shown, with Ctrl+N or the new-note button,
// opens with its title selected and its text holding the keyboard, as one
// made in All Notes does: what is typed names it, beside the tag's line.
TEST_F(TypingGoesOn, ANewNoteMadeWhileATagIsShownTakesWhatIsTyped) {
    add(*library_, "# Tagged\n\n#work #two words#\n");
    struct Tag {
        const char* name;
        std::string line;
    };
    const Tag tags[] = {{"work", "#work\n"}, {"two words", "#two words#\n"}};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        for (const Tag& tag : tags) {
            SCOPED_TRACE(tag.name);
            for (const bool byButton : {false, true}) {
                SCOPED_TRACE(byButton ? "the new-note button" : "Ctrl+N");
                if (!navigation(*screen)->regular()) {
                    ASSERT_TRUE(screen->click("tab.browse"));
                }
                ASSERT_TRUE(clickVisible(*screen, QStringLiteral("mobile.sidebar.tag.") + tag.name));
                ASSERT_EQ(library_->filter(), LibraryFilter::tag(tag.name));
                QQuickItem* editor = newNoteByKeys(*screen, byButton ? std::function<void()>([&] {
                    ASSERT_TRUE(clickVisible(*screen, "mobile.new-note"));
                }) : std::function<void()>());
                ASSERT_NE(editor, nullptr);
                EXPECT_EQ(editor->property("selectedText").toString(), "Untitled");
                typeText(*screen, "Standup");
                EXPECT_EQ(savedText(), "# Standup\n\n" + tag.line);
            }
        }
    }
}

// Every sheet with a text field, opened as a person does while the note's
// text has the keyboard (from a menu, whose closing hands the keyboard back
// to the window's content, or a button): the keys typed and Return go to the
// sheet, whose default stays disabled with its fields empty, and never to the
// note behind it; closed, the sheet gives the keyboard back to the text with
// its caret.
TEST_F(TypingGoesOn, NoKeyGivenToASheetReachesTheNoteBehindIt) {
    struct Sheet {
        const char* name;
        bool regularOnly;  // opened from the note list's menu, beside the note
        std::function<bool(QmlScreen&)> open;
        const char* shown;
        bool returnChooses = false;  // Return takes the highlighted choice
    };
    const auto fromMenu = [](const char* button, const char* item) {
        return [=](QmlScreen& screen) {
            if (!clickVisible(screen, button)) return false;
            return clickVisible(screen, item);
        };
    };
    const Sheet sheets[] = {
        {"save a search", true, fromMenu("mobile.library-actions", "menu.save-search"), "saved-search-name"},
        {"quick capture", true, fromMenu("mobile.library-actions", "menu.quick-capture"), "mobile.capture.text"},
        {"table", false, [](QmlScreen& screen) { return clickVisible(screen, "mobile.table"); }, "mobile.table.grid"},
        {"link", false, [](QmlScreen& screen) { return clickVisible(screen, "mobile.format.link"); },
         "mobile.linkPicker.list", true},
        {"password", false,
         [](QmlScreen& screen) {
             if (openNoteMenu(screen).isEmpty()) return false;
             return clickVisible(screen, "mobile.note.protect");
         },
         "mobile.note.password"},
    };
    const std::string text = "# Meeting\n\nagenda";
    const Note note = add(*library_, text);
    add(*library_, "# Another note");
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        for (const Sheet& sheet : sheets) {
            SCOPED_TRACE(sheet.name);
            if (sheet.regularOnly && size.width() < 700) continue;
            ASSERT_NE(openWithTheCaretAtItsEnd(*screen, note), nullptr);

            ASSERT_TRUE(sheet.open(*screen));
            ASSERT_TRUE(eventually([&] { return shown(*screen, sheet.shown); }));
            // A menu that ends its closing after the sheet came up hands the
            // keyboard to the window's content, where the note's text had it.
            QTest::qWait(400);
            auto* content = screen->window()->property("contentItem").value<QQuickItem*>();
            ASSERT_NE(content, nullptr);
            content->setFocus(true, Qt::PopupFocusReason);
            QCoreApplication::processEvents();
            if (!sheet.returnChooses) {
                screen->key(Qt::Key_Return);
                screen->key(Qt::Key_Enter, Qt::KeypadModifier);
            }
            typeText(*screen, "x");
            QCoreApplication::processEvents();
            EXPECT_EQ(library_->draft().toStdString(), text) << "a key reached the note behind the sheet";
            EXPECT_TRUE(shown(*screen, sheet.shown));

            screen->key(Qt::Key_Escape);
            ASSERT_TRUE(eventually([&] { return !shown(*screen, sheet.shown); }));
            ASSERT_TRUE(eventually([&] { return editorWithKeyboard(*screen) != nullptr; }))
                << "the keyboard is back in the text";
            typeText(*screen, "!");
            EXPECT_EQ(savedText(), text + "!");
            library_->edit(QString::fromStdString(text));
            ASSERT_TRUE(library_->flush());
        }
    }
}

// A message that comes while the keyboard is not in a text is an alert:
// Return, keypad Enter, Tab then Return, and Escape each close it.
TEST_F(TypingGoesOn, AnAlertAnswersReturnEnterAndEscape) {
    auto screen = show(1100, 760);
    for (const AlertPress& press : alertPresses) {
        SCOPED_TRACE(press.name);
        library_->setErrorMessage(QStringLiteral("The disk is full."));
        expectAlertClosedBy(*screen, press);
    }
}

// An alert that opens while the app is not active, under the privacy cover
// (the notice of a library mended at opening, before the window is first
// active; a save failing while the app is away), answers the same keys once
// the app is back.
TEST_F(TypingGoesOn, AnAlertOpenedWhileTheAppWasNotActiveAnswersReturnEnterAndEscape) {
    for (const bool atStart : {true, false}) {
        SCOPED_TRACE(atStart ? "at the window's start" : "while the app was away");
        for (const AlertPress& press : alertPresses) {
            SCOPED_TRACE(press.name);
            uitest::setScenePhase(scenePhase_, YelkScenePhase::inactive);
            if (atStart) library_->setErrorMessage(QStringLiteral("The disk is full."));
            auto screen = show(1100, 760);
            if (!atStart) {
                uitest::setScenePhase(scenePhase_, YelkScenePhase::background);
                library_->setErrorMessage(QStringLiteral("The disk is full."));
                uitest::setScenePhase(scenePhase_, YelkScenePhase::inactive);
            }
            uitest::setScenePhase(scenePhase_, YelkScenePhase::active);
            expectAlertClosedBy(*screen, press);
        }
    }
}

// An alert that comes up over the text being written (closing the window on
// a text the full disk refuses) gives the keyboard back to the text when it
// closes (by Escape or its Cancel), with the caret where it was: typing goes
// on there; Return presses its default button.
TEST_F(TypingGoesOn, AnAlertOverTheTextGivesTheKeyboardBackWithItsCaretAndReturnPressesItsDefault) {
    const QString body = longBody();
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        ASSERT_NE(openLongNoteWithTheCaretAtItsEnd(*screen, body), nullptr);
        uitest::fillDisk(*library_->repository());
        QString typed = "\nfirst words";
        typeText(*screen, typed);
        for (const bool byClick : {false, true}) {
            SCOPED_TRACE(byClick ? "Cancel clicked" : "Escape");
            screen->window()->close();
            ASSERT_TRUE(eventually([&] { return shown(*screen, "quitAlert.message"); }));
            if (byClick) {
                ASSERT_TRUE(clickVisible(*screen, "quitAlert.cancel"));
            } else {
                screen->key(Qt::Key_Escape);
            }
            ASSERT_TRUE(eventually([&] { return !shown(*screen, "quitAlert.message"); }));
            ASSERT_TRUE(eventually([&] { return editorWithKeyboard(*screen) != nullptr; }))
                << "the keyboard is back in the text";
            const QString more = byClick ? " and more" : " and then";
            typeText(*screen, more);
            typed += more;
            EXPECT_EQ(library_->draft(), body + typed);
        }
        // Return presses the question's default, "Try Again": with room on
        // the disk again the text is saved and the window closes.
        screen->window()->close();
        ASSERT_TRUE(eventually([&] { return shown(*screen, "quitAlert.message"); }));
        uitest::freeDisk(*library_->repository());
        screen->key(Qt::Key_Return);
        ASSERT_TRUE(eventually([&] { return !screen->window()->isVisible(); }));
        EXPECT_FALSE(library_->dirty());
        EXPECT_EQ(library_->repository()->note(*library_->selectedID())->markdown, (body + typed).toStdString());
    }
}

// A note made from a template, as from Ctrl+N, opens with its title selected
// and its text holding the keyboard: what is typed at once names it. The
// template is chosen with a click, or with Tab to its row and Return.
TEST_F(TypingGoesOn, ANoteFromATemplateTakesWhatIsTypedAtOnce) {
    struct Choice {
        const char* row;
        std::string rest;  // the template's text after its title line
        int tabs;          // Tab presses from the first row (which has the keyboard at opening), then Return; a click when none
    };
    const Date today = library_->clock()->now();
    const std::string meeting = NoteTemplate::all()[1].markdown(today);
    const std::string journal = NoteTemplate::all()[2].markdown(today);
    const Choice choices[] = {{"template-meeting", meeting.substr(meeting.find('\n')), 0},
                              {"template-journal", journal.substr(journal.find('\n')), 2}};
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        for (const Choice& choice : choices) {
            SCOPED_TRACE(choice.row);
            QQuickItem* editor = newNoteByKeys(*screen, [&] {
                screen->key(Qt::Key_N, Qt::ControlModifier | Qt::AltModifier);
                if (choice.tabs == 0) {
                    ASSERT_TRUE(clickVisible(*screen, choice.row));
                    return;
                }
                ASSERT_TRUE(eventually([&] { return shown(*screen, choice.row); }));
                ASSERT_TRUE(eventually([&] { return visibleItem(*screen, "template-blank")->hasActiveFocus(); }));
                for (int i = 0; i < choice.tabs; ++i) QTest::keyClick(screen->window(), Qt::Key_Tab);
                ASSERT_TRUE(eventually([&] { return visibleItem(*screen, choice.row)->hasActiveFocus(); }));
                screen->key(Qt::Key_Return);
            });
            ASSERT_NE(editor, nullptr);
            typeText(*screen, "Budget review");
            EXPECT_EQ(savedText(), "# Budget review" + choice.rest);
        }
    }
}

// A backup handed to the running app while a note is typed asks first; Return
// (its Cancel) or Escape gives the keyboard back to the text, the caret where
// it was, and typing goes on there.
TEST_F(TypingGoesOn, ABackupHandedOverMidSentenceGivesTheKeyboardBackToTheText) {
    const std::filesystem::path backup = data() / "Library.yelkbackup";
    std::filesystem::create_directory(backup);
    const QString body = "# Plans\n\nThe first part";
    const Note note = add(*library_, body.toStdString());
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        ASSERT_NE(openWithTheCaretAtItsEnd(*screen, note), nullptr);
        QString typed = " of the sentence";
        typeText(*screen, typed);
        for (const Qt::Key answer : {Qt::Key_Return, Qt::Key_Escape}) {
            SCOPED_TRACE(answer == Qt::Key_Return ? "Return" : "Escape");
            app_->incoming()->receive(QString::fromStdString(backup.string()));
            ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.restoreConfirmation.message"); }));
            typeText(*screen, "lost");
            screen->key(answer);
            ASSERT_TRUE(eventually([&] { return !shown(*screen, "mobile.restoreConfirmation.message"); }));
            ASSERT_TRUE(eventually([&] { return editorWithKeyboard(*screen) != nullptr; }))
                << "the keyboard is back in the text";
            const QString more = answer == Qt::Key_Return ? " and more" : " and then";
            typeText(*screen, more);
            typed += more;
            EXPECT_EQ(library_->draft(), body + typed);
        }
        library_->edit(body);
        ASSERT_TRUE(library_->flush());
    }
}

// The table sheet opens with the first field holding the keyboard: typing
// fills it, Tab goes on to the next, and Ctrl+S inserts the table.
TEST_F(TypingGoesOn, TheTableSheetOpensWithTheKeyboardInItsFirstField) {
    const Note note = add(*library_, "# Prices\n\n");
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        ASSERT_NE(openWithTheCaretAtItsEnd(*screen, note), nullptr);
        ASSERT_TRUE(clickVisible(*screen, "mobile.table"));
        ASSERT_NE(itemWithKeyboard(*screen, "mobile.table.header.1"), nullptr) << "the first field has the keyboard";
        typeText(*screen, "Item");
        QTest::keyClick(screen->window(), Qt::Key_Tab);
        typeText(*screen, "Price");
        screen->key(Qt::Key_S, Qt::ControlModifier);
        ASSERT_TRUE(eventually([&] { return !shown(*screen, "mobile.table.grid"); }));
        EXPECT_TRUE(library_->draft().contains("| Item | Price |")) << library_->draft().toStdString();
        ASSERT_TRUE(eventually([&] { return editorWithKeyboard(*screen) != nullptr; }));
        library_->edit("# Prices\n\n");
        ASSERT_TRUE(library_->flush());
    }
}

// A note unlocked in the password sheet, by keys alone, has the keyboard in
// its text, the caret where the reader left it: what is typed next lands there.
TEST_F(TypingGoesOn, AnUnlockedNoteTakesWhatIsTyped) {
    const Note note = protect(*library_, add(*library_, "# Secret\n\nkept"));
    for (const QSize& size : {QSize(1280, 800), QSize(390, 844)}) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        LibraryWorkflow::open(library_->repository()->root())->rememberPosition({14, 0}, note.id);
        openNote(*screen, note);
        ASSERT_TRUE(clickVisible(*screen, "mobile.note.unlockPassword"));
        ASSERT_NE(itemWithKeyboard(*screen, "mobile.note.password"), nullptr);
        typeText(*screen, QString::fromLatin1(password));
        screen->key(Qt::Key_Return);
        QQuickItem* editor = nullptr;
        ASSERT_TRUE(eventually([&] { return (editor = editorWithKeyboard(*screen)) != nullptr; }))
            << "the unlocked note has the keyboard";
        typeText(*screen, " safe");
        EXPECT_EQ(library_->draft(), "# Secret\n\nkept safe");
        library_->edit("# Secret\n\nkept");
        ASSERT_TRUE(library_->flush());
        library_->lockAll();
    }
}

// "Link a thought" by keys alone: typed letters filter the notes, Down moves
// the highlight, and Return links the highlighted one.
TEST_F(TypingGoesOn, LinkAThoughtFiltersByTypingAndReturnLinksTheHighlightedNote) {
    const Note note = add(*library_, "# Plans\n\nSee ");
    add(*library_, "# Budget 2026");
    add(*library_, "# Budget draft");
    add(*library_, "# Garden");
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        ASSERT_NE(openWithTheCaretAtItsEnd(*screen, note), nullptr);
        ASSERT_TRUE(clickVisible(*screen, "mobile.format.link"));
        QQuickItem* const filter = itemWithKeyboard(*screen, "mobile.linkPicker.filter");
        ASSERT_NE(filter, nullptr) << "the filter field has the keyboard";
        typeText(*screen, "budg");
        EXPECT_EQ(filter->property("text").toString(), "budg");
        QQuickItem* list = visibleItem(*screen, "mobile.linkPicker.list");
        ASSERT_NE(list, nullptr);
        EXPECT_TRUE(eventually([&] { return list->property("count").toInt() == 2; }));
        const QVariantList rows = list->property("model").toList();
        ASSERT_EQ(rows.size(), 2);
        const QString second = rows[1].toMap().value("title").toString();
        EXPECT_TRUE(second.startsWith("Budget "));
        QTest::keyClick(screen->window(), Qt::Key_Down);
        screen->key(Qt::Key_Return);
        ASSERT_TRUE(eventually([&] { return !shown(*screen, "mobile.linkPicker.list"); }));
        EXPECT_EQ(library_->draft(), "# Plans\n\nSee [[" + second + "]]");
        ASSERT_TRUE(eventually([&] { return editorWithKeyboard(*screen) != nullptr; }));
        library_->edit("# Plans\n\nSee ");
        ASSERT_TRUE(library_->flush());
    }
}

// Every sheet, alert and menu that can come up while a note is written,
// opened as a person opens it: while it is up, the words typed land in the
// text the table names (its field, or nowhere when it has none: never in the
// note behind it); closed with Escape, it gives the keyboard back to the
// note's text with the caret where it was, and typing goes on there.
TEST_F(TypingGoesOn, EveryPopupTakesTheWordsTypedWhileUpAndGivesTheKeyboardBackWhenClosed) {
    const std::filesystem::path backup = data() / "Library.yelkbackup";
    std::filesystem::create_directory(backup);
    struct Popup {
        const char* name;
        bool regularOnly;  // opened from the note list's menu, or a cover of the wide window
        std::function<bool(QmlScreen&)> open;
        const char* shown;  // an item shown while it is up
        const char* field;  // the field that takes the words typed; none for the popup's own keys
    };
    const auto keys = [](Qt::Key key, Qt::KeyboardModifiers modifiers) {
        return [=](QmlScreen& screen) {
            screen.key(key, modifiers);
            return true;
        };
    };
    const auto click = [](const char* button) {
        return [=](QmlScreen& screen) { return clickVisible(screen, button); };
    };
    const auto fromMenu = [](const char* button, const char* item) {
        return [=](QmlScreen& screen) { return clickVisible(screen, button) && clickVisible(screen, item); };
    };
    const auto fromNoteMenu = [](const char* item) {
        return [=](QmlScreen& screen) { return !openNoteMenu(screen).isEmpty() && clickVisible(screen, item); };
    };
    const Popup popups[] = {
        {"template picker", false, keys(Qt::Key_N, Qt::ControlModifier | Qt::AltModifier), "template-blank",
         nullptr},
        {"quick capture", false, keys(Qt::Key_N, Qt::ControlModifier | Qt::AltModifier | Qt::MetaModifier),
         "mobile.capture.text", "mobile.capture.text"},
        {"settings", true, keys(Qt::Key_Comma, Qt::ControlModifier), "mobile.settings.title", nullptr},
        {"note importer", true, fromMenu("mobile.library-actions", "menu.import-notes"), "filePicker.cancel",
         nullptr},
        {"save a search", true, fromMenu("mobile.library-actions", "menu.save-search"), "saved-search-name",
         "saved-search-name"},
        {"library menu", true, click("mobile.library-actions"), "menu.quick-capture", nullptr},
        {"note menu", false, click("mobile.note.more"), "mobile.note.history", nullptr},
        {"note information", false, keys(Qt::Key_I, Qt::ControlModifier | Qt::AltModifier), "inspector.header",
         nullptr},
        {"note history", false, fromNoteMenu("mobile.note.history"), "history.header", nullptr},
        {"protect note", false, fromNoteMenu("mobile.note.protect"), "mobile.note.password", "mobile.note.password"},
        {"table", false, click("mobile.table"), "mobile.table.grid", "mobile.table.header.1"},
        {"link a thought", false, click("mobile.format.link"), "mobile.linkPicker.list", "mobile.linkPicker.filter"},
        {"restore a backup handed over", false,
         [&](QmlScreen&) {
             app_->incoming()->receive(QString::fromStdString(backup.string()));
             return true;
         },
         "mobile.restoreConfirmation.message", nullptr},
    };
    const QString body = "# Minutes\n\nDecided";
    const QString tail = "\n\nNext week";
    const Note note = add(*library_, (body + tail).toStdString());
    add(*library_, "# Another note");
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        for (const Popup& popup : popups) {
            SCOPED_TRACE(popup.name);
            if (popup.regularOnly && size.width() < 700) continue;
            openNote(*screen, note);
            // The caret goes after "Decided", with text after it.
            ASSERT_TRUE(clickVisible(*screen, "mobile.note.editor.scroll"));
            ASSERT_TRUE(eventually([&] { return editorWithKeyboard(*screen) != nullptr; }));
            textView(*screen)->setSelectedRange({body.size(), 0});
            typeText(*screen, " to");

            ASSERT_TRUE(popup.open(*screen));
            ASSERT_TRUE(eventually([&] { return shown(*screen, popup.shown); }));
            if (popup.field != nullptr) {
                QQuickItem* const field = itemWithKeyboard(*screen, popup.field);
                ASSERT_NE(field, nullptr) << "its field has the keyboard";
                typeText(*screen, "words");
                EXPECT_EQ(field->property("text").toString(), "words");
            } else {
                QTest::qWait(100);
                typeText(*screen, "words");
            }
            EXPECT_EQ(library_->draft(), body + " to" + tail) << "no key reached the note behind it";
            EXPECT_TRUE(shown(*screen, popup.shown));

            screen->key(Qt::Key_Escape);
            ASSERT_TRUE(eventually([&] { return !shown(*screen, popup.shown); }));
            ASSERT_TRUE(eventually([&] { return editorWithKeyboard(*screen) != nullptr; }))
                << "the keyboard is back in the note's text";
            typeText(*screen, " go");
            EXPECT_EQ(library_->draft(), body + " to go" + tail) << "the caret is where it was";
            library_->edit(body + tail);
            ASSERT_TRUE(library_->flush());
        }
    }
}

}  // namespace
}  // namespace yelk
