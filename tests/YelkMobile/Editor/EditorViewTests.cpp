// The note editor view as the note screen will place it: the QML TextEdit in
// its scroll area, driven through MobileTextView and the editor bridge.

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTest>
#include <cmath>

#include "Editor/MobileEditorController.hpp"
#include "Editor/MobileMarkdownEditorHost.hpp"
#include "Appearance/YelkColors.hpp"
#include "Support/Ui/UiTestHarness.hpp"
#include "YelkMobile/Editor/EditorTextSource.hpp"

namespace yelk {
namespace {

using editortest::EditorTextSource;
using uitest::QmlScreen;

// CRLF line ends, a no-break space, a character outside the Basic Multilingual Plane and a
// combining acute accent, all of which must come through the editor unchanged.
const QString sample =
    u"# Weekend plans\r\n\r\nA short list for Saturday\u00A0morning:\r\n\r\n- [x] buy bread\r\n- [ ] call the "
    u"garage\r\n- walk to the lake \U0001F30A\r\n\r\n> Remember: cafe\u0301 opens at nine.\r\n"_qs;

TEST(EditorView, EditsTheRawTextAndReportsEveryChange) {
    MobileEditorController controller;
    EditorTextSource source(sample);
    QmlScreen screen("MobileMarkdownEditorView.qml",
                     {{"source", QVariant::fromValue<QObject*>(&source)},
                      {"noteID", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                      {"controller", QVariant::fromValue(&controller)}},
                     640, 420);
    ASSERT_NE(screen.window(), nullptr);
    QQuickItem* edit = screen.find("mobile.note.editor");
    ASSERT_NE(edit, nullptr);
    EXPECT_EQ(QmlScreen::accessibleName(edit), u"Note editor"_qs);
    QQuickItem* previews = screen.find("mobile.note.editor.previews");
    ASSERT_NE(previews, nullptr);
    EXPECT_EQ(previews->parentItem(), edit->parentItem()) << "previews scroll with the text";
    ASSERT_NE(controller.textView(), nullptr);
    EXPECT_EQ(controller.textView()->text().toUtf8(), sample.toUtf8());
    screen.saveGrab(u"EditorView-loaded"_qs);

    // Position of the CR that ends the "walk" line, where the caret is put before pressing Return.
    const qsizetype lineEnd = sample.indexOf(u"\r"_qs, sample.indexOf(u"walk"_qs));
    controller.restorePosition(lineEnd);
    controller.focus();
    screen.key(Qt::Key_Return);
    screen.type("mobile.note.editor", u"swim"_qs);
    // Return and each of the four letters, handed over one by one.
    EXPECT_EQ(source.edits, 5);
    // The new item takes the line ending of the list it continues.
    const QString expected = sample.left(lineEnd) + u"\r\n- swim"_qs + sample.mid(lineEnd);
    EXPECT_EQ(source.text().toStdString(), expected.toStdString());
    screen.saveGrab(u"EditorView-typed"_qs);

    // Ctrl+F opens the find bar; typing in its field and pressing Return selects the next match in
    // the text.
    screen.key(Qt::Key_F, Qt::ControlModifier);
    QQuickItem* findField = screen.find("mobile.note.find.field");
    ASSERT_NE(findField, nullptr);
    EXPECT_TRUE(screen.find("mobile.note.find")->isVisible());
    screen.type("mobile.note.find.field", u"garage"_qs);
    screen.key(Qt::Key_Return);
    const TextRange found = controller.textView()->selectedRange();
    EXPECT_EQ(controller.textView()->text().mid(found.location, found.length), u"garage"_qs);
    screen.saveGrab(u"EditorView-find"_qs);
    ASSERT_TRUE(screen.click("mobile.note.find.done"));
    EXPECT_FALSE(screen.find("mobile.note.find")->isVisible());
}

TEST(EditorView, SwitchingNotesThroughTheScreensBindings) {
    MobileEditorController controller;
    const QString noteA = QUuid::createUuid().toString(QUuid::WithoutBraces);
    EditorTextSource source(u"First note"_qs);
    QmlScreen screen("MobileMarkdownEditorView.qml",
                     {{"source", QVariant::fromValue<QObject*>(&source)},
                      {"noteID", noteA},
                      {"controller", QVariant::fromValue(&controller)}},
                     480, 320);
    ASSERT_NE(screen.window(), nullptr);
    QObject* root = screen.window()->contentItem()->childItems().value(0);
    QSignalSpy remembered(&controller, &MobileEditorController::positionToRemember);
    controller.focus();
    controller.restorePosition(5);
    // The caret was at 5, after "First", so "!" goes there and leaves the caret at 6.
    screen.type("mobile.note.editor", u"!"_qs);
    ASSERT_EQ(controller.textView()->text(), u"First! note"_qs);

    // The note screen changes the note and its text in one turn: one note change.
    const QString noteB = QUuid::createUuid().toString(QUuid::WithoutBraces);
    root->setProperty("noteID", noteB);
    source.replace(u"Second note"_qs);
    // Nothing changes while the turn lasts. Two rounds of events are run before the new text is
    // checked.
    EXPECT_EQ(controller.textView()->text(), u"First! note"_qs) << "updates wait for the end of the turn";
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(controller.textView()->text(), u"Second note"_qs);
    // A single remembered position, for note A at 6, its caret when it was left. The new note then
    // starts with no undo history and the caret at 0.
    ASSERT_EQ(remembered.size(), 1);
    EXPECT_EQ(remembered[0][0].toUuid(), QUuid::fromString(noteA)) << "the position goes to the note that was left";
    EXPECT_EQ(remembered[0][1].toInt(), 6);
    EXPECT_FALSE(controller.textView()->canUndo());
    EXPECT_EQ(controller.textView()->selectedRange(), (TextRange{0, 0}));
}

/// How many pixels of `image` inside `area` differ clearly from `background`.
int inkPixels(const QImage& image, const QRect& area, const QColor& background) {
    int count = 0;
    // QRect's bottom() and right() are inclusive, so the loops cover exactly width × height
    // pixels.
    for (int y = area.top(); y <= area.bottom(); ++y) {
        for (int x = area.left(); x <= area.right(); ++x) {
            const QColor c = image.pixelColor(x, y);
            if (std::abs(c.red() - background.red()) + std::abs(c.green() - background.green()) +
                    std::abs(c.blue() - background.blue()) >
                120) {
                ++count;
            }
        }
    }
    return count;
}

// A long note's text item draws only the lines in view: wherever it scrolls,
// and after typing there, the lines in view are drawn.
TEST(EditorView, ALongNoteDrawsTheLinesInViewWhereverItScrolls) {
    QString text;
    // Appends numbered lines until the text is at least three times MobileTextView::longText.
    for (int i = 0; text.size() < 3 * MobileTextView::longText; ++i) {
        text += QStringLiteral("Line %1 of a long note, written out in words.\n").arg(i);
    }
    MobileEditorController controller;
    EditorTextSource source(text);
    QmlScreen screen("MobileMarkdownEditorView.qml",
                     {{"source", QVariant::fromValue<QObject*>(&source)},
                      {"noteID", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                      {"controller", QVariant::fromValue(&controller)}},
                     480, 360);
    ASSERT_NE(screen.window(), nullptr);
    QQuickItem* scroll = screen.find("mobile.note.editor.scroll");
    ASSERT_NE(scroll, nullptr);
    auto* host = screen.window()->contentItem()->childItems().value(0)->property("host").value<MobileMarkdownEditorHost*>();
    ASSERT_NE(host, nullptr);
    // Waits until the coordinator's cached source is the whole text, which the test takes to mean
    // the note has been styled.
    ASSERT_TRUE(QTest::qWaitFor([&] { return host->coordinator() && host->coordinator()->cachedSource == text; }))
        << "styled";
    const QColor background = YelkColors(YelkTheme::warmLight).editorBackground();
    const QRect area(0, 0, 480, 360);
    const qreal end = scroll->property("contentHeight").toReal() - scroll->height();
    // A scroll range over 2000 px makes the top, middle and bottom grabs show different lines.
    ASSERT_GT(end, 2000);
    QImage previous;
    // Each grab must show ink and differ from the one before; the first is compared with a null
    // image.
    for (const qreal y : {0.0, end / 2, end}) {
        scroll->setProperty("contentY", y);
        const QImage image = screen.grab();
        EXPECT_GT(inkPixels(image, area, background), 2000) << "scrolled to " << y;
        EXPECT_NE(image, previous) << "scrolled to " << y;
        previous = image;
    }
    screen.saveGrab(u"EditorView-long-end"_qs);
    controller.focus();
    // Puts the caret at the very end, so the typing lands in lines drawn only after scrolling to
    // the bottom.
    controller.textView()->setSelectedRange({text.size(), 0});
    screen.type("mobile.note.editor", u"the end"_qs);
    EXPECT_TRUE(source.text().endsWith(u"the end"_qs));
    EXPECT_GT(inkPixels(screen.grab(), area, background), 2000) << "after typing at the end";
}

TEST(EditorView, DarkThemeAndSourceMode) {
    MobileEditorController controller;
    EditorTextSource source(sample);
    QmlScreen screen("MobileMarkdownEditorView.qml",
                     {{"source", QVariant::fromValue<QObject*>(&source)},
                      {"noteID", QUuid::createUuid().toString(QUuid::WithoutBraces)},
                      {"controller", QVariant::fromValue(&controller)},
                      {"sourceMode", true},
                      {"fontSize", 40}},
                     640, 420);
    ASSERT_NE(screen.window(), nullptr);
    auto* root = screen.window()->contentItem()->childItems().value(0);
    auto* host = root->property("host").value<MobileMarkdownEditorHost*>();
    ASSERT_NE(host, nullptr);
    // The theme is changed after loading, so the text colour checked below follows a live theme
    // change.
    host->setTheme(YelkTheme::midnight);
    QQuickItem* edit = screen.find("mobile.note.editor");
    // fontSize was given as 40, but the editor's pixel size is clamped to 30.
    EXPECT_EQ(edit->property("font").value<QFont>().pixelSize(), 30) << "text sizes are clamped";
    EXPECT_EQ(edit->property("color").value<QColor>(), YelkColors(YelkTheme::midnight).text());
    screen.saveGrab(u"EditorView-midnight-source"_qs);
    controller.focus();
    screen.key(Qt::Key_F, Qt::ControlModifier);
    screen.type("mobile.note.find.field", u"lake"_qs);
    screen.saveGrab(u"EditorView-midnight-find"_qs);
    // The find bar's next button also selects a match, like Return in the first test.
    ASSERT_TRUE(screen.click("mobile.note.find.next"));
    const TextRange found = controller.textView()->selectedRange();
    EXPECT_EQ(controller.textView()->text().mid(found.location, found.length), u"lake"_qs);
    // Escape hides the find bar.
    screen.key(Qt::Key_Escape);
    EXPECT_FALSE(screen.find("mobile.note.find")->isVisible());
}

}  // namespace
}  // namespace yelk
