// "Protect note" says why "Protect" stays disabled while the confirmation
// differs from the password: a short line under the fields, once a typed
// character differs or Return asks to protect with it as it is; not while
// the confirmation is still being typed up to the password.

#include <QTest>

#include "Editor/MobileNoteView.hpp"
#include "Editor/MobilePasswordForm.hpp"
#include "YelkMobile/Editor/NoteWindowFixture.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;

class PasswordSheet : public uitest::NoteWindowFixture {
protected:
    /// Puts the keyboard in the field `name`, empties it and types `text` key by key.
    static void typeInto(QmlScreen& screen, const QString& name, const QString& text) {
        QQuickItem* item = nullptr;
        ASSERT_TRUE(eventually([&] { return (item = visibleItem(screen, name)) != nullptr; }));
        screen.grab();
        clickItem(screen, item);
        ASSERT_TRUE(eventually([&] { return item->hasActiveFocus(); }));
        screen.key(Qt::Key_A, Qt::ControlModifier);
        screen.key(Qt::Key_Backspace);
        for (const QChar c : text) QTest::keyClick(screen.window(), c.toLatin1());
        QCoreApplication::processEvents();
    }
};

TEST_F(PasswordSheet, AConfirmationThatDiffersIsToldAndReturnDoesNothingElse) {
    const Note note = add(*library_, "# Plain\n\nbody");
    for (const QSize size : {QSize(1100, 760), QSize(390, 844)}) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        openNote(*screen, note);
        noteView(*screen)->setPasswordAction("protect");
        const auto form = [&] { return noteScreen(*screen)->property("passwordForm").value<MobilePasswordForm*>(); };
        const auto protectEnabled = [&] { return screen->find("mobile.note.passwordConfirm")->isEnabled(); };

        typeInto(*screen, "mobile.note.password", "correct horse");
        // Typed up to the password, nothing differs yet.
        typeInto(*screen, "mobile.note.passwordConfirmField", "correct");
        EXPECT_FALSE(shown(*screen, "mobile.note.passwordMismatch"));
        EXPECT_FALSE(protectEnabled());
        // A character that differs is told at once.
        QTest::keyClick(screen->window(), 'x');
        QCoreApplication::processEvents();
        ASSERT_TRUE(shown(*screen, "mobile.note.passwordMismatch"));
        EXPECT_EQ(screen->text("mobile.note.passwordMismatch"), "The passwords don\u2019t match.");
        EXPECT_FALSE(protectEnabled());
        screen->saveGrab(QStringLiteral("PasswordSheet-mismatch-%1").arg(size.width()));
        // Return protects nothing; the line says why.
        screen->key(Qt::Key_Return);
        QCoreApplication::processEvents();
        ASSERT_NE(form(), nullptr);
        EXPECT_FALSE(form()->working());
        EXPECT_TRUE(shown(*screen, "mobile.note.passwordMismatch"));
        EXPECT_TRUE(form()->failure().isEmpty()) << "the line is enough";
        EXPECT_FALSE(library_->selectedNote()->isProtected());

        // Short of the password, Return tells it too.
        typeInto(*screen, "mobile.note.passwordConfirmField", "correct");
        EXPECT_FALSE(shown(*screen, "mobile.note.passwordMismatch"));
        screen->key(Qt::Key_Return);
        QCoreApplication::processEvents();
        EXPECT_TRUE(shown(*screen, "mobile.note.passwordMismatch"));
        EXPECT_FALSE(form()->working());

        // Matching, the line goes and "Protect" is enabled.
        typeInto(*screen, "mobile.note.passwordConfirmField", "correct horse");
        EXPECT_FALSE(shown(*screen, "mobile.note.passwordMismatch"));
        EXPECT_TRUE(protectEnabled());
        screen->saveGrab(QStringLiteral("PasswordSheet-match-%1").arg(size.width()));

        // Closed and opened again, the sheet starts afresh.
        screen->key(Qt::Key_Escape);
        ASSERT_TRUE(eventually([&] { return !shown(*screen, "mobile.note.password"); }));
        noteView(*screen)->setPasswordAction("protect");
        ASSERT_TRUE(eventually([&] { return shown(*screen, "mobile.note.password"); }));
        EXPECT_FALSE(shown(*screen, "mobile.note.passwordMismatch"));
        screen->key(Qt::Key_Escape);
        ASSERT_TRUE(eventually([&] { return !shown(*screen, "mobile.note.password"); }));
    }
}

}  // namespace
}  // namespace yelk
