// The note list over a library in a window: the search field and its
// debounce, the clear button, the header's count line, the rows with their
// accessibility, swipes and context menu, both new-note buttons and the
// library-actions menu. Grabs are saved for review.

#include <QAccessible>
#include <QGuiApplication>
#include <QFontMetricsF>
#include <QInputMethodEvent>
#include <QQmlProperty>
#include <QShortcut>
#include <QSignalSpy>
#include <QStyleHints>
#include <QTest>
#include <gtest/gtest.h>

#include "YelkMobile/MobileLibraryTestSupport.hpp"
#include "Shell/MobileNoteText.hpp"
#include "Platform/DateFormatting.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;

QString noteListFixture() { return QUrl::fromLocalFile(YELK_TEST_DATA "/NoteListFixture.qml").toString(); }

/// Runs the event loop until `done` holds or two seconds passed; returns `done()`.
template <typename Done>
bool waitUntil(Done&& done) {
    for (int i = 0; i < 200 && !done(); ++i) QTest::qWait(10);
    return done();
}

void collect(QQuickItem* item, const QString& name, std::vector<QQuickItem*>& out) {
    if (item->objectName() == name) out.push_back(item);
    for (QQuickItem* child : item->childItems()) collect(child, name, out);
}

/// Collects the warnings Qt and QML report while it lives.
class WarningLog {
public:
    WarningLog() {
        current_ = this;
        previous_ = qInstallMessageHandler([](QtMsgType type, const QMessageLogContext&, const QString& text) {
            if (type != QtDebugMsg && type != QtInfoMsg) current_->lines_ << text;
        });
    }
    ~WarningLog() {
        qInstallMessageHandler(previous_);
        current_ = nullptr;
    }
    const QStringList& lines() const { return lines_; }

private:
    static inline WarningLog* current_ = nullptr;
    QtMessageHandler previous_ = nullptr;
    QStringList lines_;
};

QString rowName(const Note& note) { return QStringLiteral("mobile.note.row.") + QString::fromStdString(note.id.string()); }

class NoteList : public uitest::LibraryFixture {
protected:
    void SetUp() override {
        library_ = openEmpty();
        ASSERT_NE(library_->repository(), nullptr);
    }
    void TearDown() override {
        // Nothing the list did said anything amiss (a script error, a binding loop).
        EXPECT_EQ(warnings_.lines(), QStringList());
    }

    /// The list in a window `width` wide, in regular or compact width.
    void show(int width = 760, bool regular = true, int height = 720) {
        screen_ = std::make_unique<QmlScreen>(
            noteListFixture(),
            QVariantMap{{"library", QVariant::fromValue<QObject*>(library_.get())}, {"regularWidth", regular}},
            width, height);
        ASSERT_NE(screen_->window(), nullptr);
        screen_->window()->requestActivate();
        ASSERT_TRUE(QTest::qWaitForWindowActive(screen_->window()));
    }
    QObject* root() const { return screen_->window()->contentItem()->childItems().front(); }
    QObject* state() const { return screen_->find("noteList")->property("rootState").value<QObject*>(); }
    QQuickItem* field() const { return screen_->find("mobile.note.search"); }
    QQuickItem* view() const { return screen_->find("mobile.note.list"); }
    /// The row the list shows for `note` now; null when the note is not listed.
    QQuickItem* row(const Note& note) const {
        // The view applies model changes when it lays out next.
        QMetaObject::invokeMethod(view(), "forceLayout");
        const auto& notes = library_->notes();
        for (std::size_t i = 0; i < notes.size(); ++i) {
            if (notes[i].id != note.id) continue;
            QQuickItem* item = nullptr;
            QMetaObject::invokeMethod(view(), "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, int(i)));
            return item;
        }
        return nullptr;
    }
    /// A property of the row's accessibility ("description", "selected").
    static QVariant accessible(QQuickItem* item, const char* property) {
        for (QObject* child : item->children()) {
            if (QByteArray(child->metaObject()->className()) == "QQuickAccessibleAttached") return child->property(property);
        }
        return {};
    }
    std::vector<QQuickItem*> all(const QString& name) const {
        std::vector<QQuickItem*> out;
        collect(screen_->window()->contentItem(), name, out);
        return out;
    }
    /// The item named `name` inside the row of `note`; null when none.
    QQuickItem* inRow(const Note& note, const QString& name) const {
        std::vector<QQuickItem*> found;
        if (QQuickItem* item = row(note)) collect(item, name, found);
        return found.empty() ? nullptr : found.front();
    }
    /// Clicks the centre of `item`; false for none.
    bool clickItem(QQuickItem* item) {
        if (item == nullptr) return false;
        QTest::mouseClick(screen_->window(), Qt::LeftButton, {},
                          item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint());
        return true;
    }
    /// The ids of the rows the list shows, top to bottom.
    std::vector<Uuid> shownIDs() const {
        QMetaObject::invokeMethod(view(), "forceLayout");
        std::vector<Uuid> ids;
        const int count = view()->property("count").toInt();
        for (int i = 0; i < count; ++i) {
            QQuickItem* item = nullptr;
            QMetaObject::invokeMethod(view(), "itemAtIndex", Q_RETURN_ARG(QQuickItem*, item), Q_ARG(int, i));
            if (item) ids.push_back(*Uuid::parse(item->property("noteID").toString().toStdString()));
        }
        return ids;
    }
    /// Lets the search delay pass and waits for the refresh it causes.
    void settleSearch() {
        const qint64 before = library_->generation();
        scheduler_->advance(MobileLibrary::searchDelay);
        EXPECT_TRUE(waitUntil([&] { return library_->generation() != before; }));
        QTest::qWait(20);
    }
    bool stored(const Note& note, bool Note::*flag) const { return library_->repository()->note(note.id).value().*flag; }
    /// Drags the row of `note` sideways by `dx` points with the mouse.
    void swipe(const Note& note, qreal dx) {
        QQuickItem* item = row(note);
        ASSERT_NE(item, nullptr);
        // From near the edge the swipe moves away from, so it stays in the window.
        const qreal x = dx > 0 ? 10 : item->width() - 30;
        const QPoint start = item->mapToScene(QPointF(x, item->height() / 2)).toPoint();
        QTest::mousePress(screen_->window(), Qt::LeftButton, {}, start);
        const int steps = 12;
        for (int i = 1; i <= steps; ++i) {
            QTest::mouseMove(screen_->window(), start + QPoint(qRound(dx * i / steps), 0), 16);
        }
        QTest::mouseRelease(screen_->window(), Qt::LeftButton, {}, start + QPoint(qRound(dx), 0), 16);
        QTest::qWait(30);
    }
    /// The titles of the menu items shown, top to bottom.
    QStringList menuTitles() const {
        QStringList titles;
        // Menu items live in the popup's list, under the window's overlay.
        std::function<void(QQuickItem*)> walk = [&](QQuickItem* item) {
            if (item->inherits("QQuickMenuItem") && item->isVisible()) titles << item->property("text").toString();
            for (QQuickItem* child : item->childItems()) walk(child);
        };
        walk(screen_->window()->contentItem());
        return titles;
    }

    WarningLog warnings_;
    std::unique_ptr<MobileLibrary> library_;
    std::unique_ptr<QmlScreen> screen_;
};

TEST_F(NoteList, ARowShowsTheBodyOfWindowsLineEndsAndTheWordsOfANoteThatCameBack) {
    const Note lf = add(*library_, "# Plans\n\nCall the printer\nand the bank");
    const Note crlf = add(*library_, "# Plans\r\n\r\nCall the printer\r\nand the bank");
    const Note mixed = add(*library_, "# Plans\r\n\nCall the printer\nand the bank\r\n");
    const std::string heading = "# " + std::string(150, 't');
    const Note original = add(*library_, heading + "\n\nbody");
    const Note back = add(*library_, heading + " (unsaved changes of 2026-12-16 04:16:50)\n\nbody");
    show(390, false);
    for (const Note& note : {crlf, mixed}) {
        QQuickItem* preview = inRow(note, "preview");
        ASSERT_NE(preview, nullptr);
        EXPECT_EQ(preview->property("text").toString(), "Plans Call the printer and the bank");
    }
    EXPECT_EQ(inRow(lf, "preview")->property("text").toString(), "Plans Call the printer and the bank");

    // The title the list has for a note that came back keeps its words
    // whatever the length; the row shows them when it must shorten it.
    ASSERT_TRUE(back.title.ends_with(" (unsaved changes of 2026-12-16 04:16:50)"));
    QQuickItem* title = inRow(back, "title");
    ASSERT_NE(title, nullptr);
    const QString shown = title->property("text").toString();
    EXPECT_EQ(shown, MobileNoteText::shownTitle(QString::fromStdString(back.title)));
    EXPECT_TRUE(shown.endsWith(QStringLiteral("\u2026 (unsaved changes of 2026-12-16 04:16:50)")));
    EXPECT_EQ(inRow(original, "title")->property("text").toString(), QString::fromStdString(original.title));
    EXPECT_EQ(QmlScreen::accessibleName(row(back)), QString::fromStdString(back.title));
    screen_->saveGrab("NoteList-came-back-and-windows-line-ends");
}

TEST_F(NoteList, TypingSearchesAfterTheDelayAndTheCountFollowsTheListedNotes) {
    const Note groceries = add(*library_, "# Groceries\n\nMilk, eggs and bread. #home");
    const Note meeting = add(*library_, "# Meeting\n\nThe budget for the groceries run. #work");
    add(*library_, "# Garden\n\nPlant the tulips.");
    add(*library_, "# Old plans\n\nArchived groceries.", true);
    library_->refresh();
    show();
    // Archived notes are not listed, so not counted.
    EXPECT_EQ(screen_->text("countLine"), QStringLiteral("3 notes \u00B7 Saved on this device"));
    EXPECT_EQ(screen_->text("navigationTitle"), "All Notes");

    ASSERT_TRUE(screen_->type("mobile.note.search", "grocer"));
    // The query follows every key at once; the rows wait for the delay.
    EXPECT_EQ(library_->query(), "grocer");
    EXPECT_EQ(shownIDs().size(), 3u);
    settleSearch();
    EXPECT_EQ(shownIDs(), (std::vector<Uuid>{meeting.id, groceries.id}));
    // The refresh leaves the field as it was: typing goes on.
    EXPECT_TRUE(field()->hasActiveFocus());
    EXPECT_EQ(screen_->text("countLine"), QStringLiteral("2 notes \u00B7 Saved on this device"));

    screen_->key(Qt::Key_Backspace);
    screen_->key(Qt::Key_Z);
    settleSearch();
    EXPECT_EQ(library_->query(), "grocez");
    EXPECT_TRUE(shownIDs().empty());
    EXPECT_EQ(screen_->text("countLine"), QStringLiteral("0 notes \u00B7 Saved on this device"));
    QQuickItem* empty = screen_->find("mobile.note.list.empty");
    ASSERT_NE(empty, nullptr);
    EXPECT_TRUE(empty->isVisible());
    EXPECT_EQ(screen_->text("emptyTitle"), QStringLiteral("No Results for \u201Cgrocez\u201D"));
    screen_->saveGrab("NoteList-no-results");
}

TEST_F(NoteList, OneListedNoteIsCountedInTheSingularAndAFilterCountsOnlyItsNotes) {
    add(*library_, "# Kept\n\ntext");
    add(*library_, "# Thrown away\n\ntext", false, true);
    library_->refresh();
    show();
    EXPECT_EQ(screen_->text("countLine"), QStringLiteral("1 note \u00B7 Saved on this device"));
    library_->chooseFilter("trash");
    EXPECT_TRUE(waitUntil([&] { return screen_->text("navigationTitle") == "Trash"; }));
    EXPECT_EQ(screen_->text("countLine"), QStringLiteral("1 note \u00B7 Saved on this device"));
    library_->chooseFilter("archive");
    EXPECT_TRUE(waitUntil([&] { return screen_->text("countLine").startsWith("0 notes \u00B7 "); }));
    EXPECT_TRUE(screen_->find("mobile.note.list.empty")->isVisible());
    // Without a query the empty view uses the generic wording.
    EXPECT_EQ(screen_->text("emptyTitle"), "No Results");
    screen_->saveGrab("NoteList-empty");
}

// An empty Trash says it is empty, not that a search found nothing; a search
// in it that finds nothing says so.
TEST_F(NoteList, AnEmptyTrashSaysItIsEmpty) {
    add(*library_, "# Kept\n\ntext");
    library_->refresh();
    show();
    library_->chooseFilter("trash");
    EXPECT_TRUE(waitUntil([&] { return screen_->text("countLine").startsWith("0 notes \u00B7 "); }));
    ASSERT_TRUE(screen_->find("mobile.note.list.empty")->isVisible());
    EXPECT_EQ(screen_->text("emptyTitle"), "Trash Is Empty");
    EXPECT_EQ(screen_->text("emptyHint"), "Notes you move to the Trash are kept here.");
    screen_->saveGrab("NoteList-empty-trash");
    library_->setQuery("grocez");
    EXPECT_TRUE(waitUntil([&] { return screen_->text("emptyTitle") == QStringLiteral("No Results for \u201Cgrocez\u201D"); }));
}

TEST_F(NoteList, ClearSearchShowsOnlyWithAQueryAndKeepsTheFocusInTheField) {
    add(*library_, "# Groceries\n\nMilk");
    library_->refresh();
    show();
    QQuickItem* clear = screen_->find("mobile.note.search.clear");
    ASSERT_NE(clear, nullptr);
    EXPECT_FALSE(clear->isVisible());
    EXPECT_EQ(QmlScreen::accessibleName(clear), "Clear search");

    // A query set from elsewhere shows the button and fills the field.
    library_->setQuery("milk");
    EXPECT_TRUE(waitUntil([&] { return clear->isVisible(); }));
    EXPECT_EQ(field()->property("text").toString(), "milk");
    EXPECT_FALSE(state()->property("searchFocused").toBool());

    ASSERT_TRUE(screen_->click("mobile.note.search.clear"));
    EXPECT_EQ(library_->query(), "");
    EXPECT_EQ(field()->property("text").toString(), "");
    EXPECT_TRUE(waitUntil([&] { return field()->hasActiveFocus(); }));
    EXPECT_TRUE(state()->property("searchFocused").toBool());
    EXPECT_FALSE(clear->isVisible());
    // The emptied query refreshes the list after the delay too.
    EXPECT_EQ(scheduler_->waiting(), 1u);
}

TEST_F(NoteList, TheFieldWritesTheCompositionAndKeepsItAgainstTextFromOutside) {
    show();
    ASSERT_TRUE(screen_->type("mobile.note.search", "ni"));
    QInputMethodEvent composing(QStringLiteral("\u306B\u307B"), {});
    QCoreApplication::sendEvent(field(), &composing);
    // The open composition is part of the search text.
    EXPECT_EQ(library_->query(), QStringLiteral("ni\u306B\u307B"));
    // Text from outside waits while the composition is open...
    library_->setQuery("other");
    QTest::qWait(10);
    EXPECT_EQ(field()->property("preeditText").toString(), QStringLiteral("\u306B\u307B"));
    EXPECT_EQ(field()->property("text").toString(), "ni");
    // ...and committing it writes the committed text.
    QInputMethodEvent commit;
    commit.setCommitString(QStringLiteral("\u65E5\u672C"));
    QCoreApplication::sendEvent(field(), &commit);
    EXPECT_EQ(library_->query(), QStringLiteral("ni\u65E5\u672C"));
    EXPECT_EQ(field()->property("text").toString(), QStringLiteral("ni\u65E5\u672C"));
    // Without a composition, text from outside replaces the field's.
    library_->setQuery("outside");
    EXPECT_EQ(field()->property("text").toString(), "outside");
}

TEST_F(NoteList, EscapeClearsTheSearchOnceAndOnlyWhenItMay) {
    show();
    int windowEscapes = 0;
    auto* escapeShortcut = new QShortcut(QKeySequence(Qt::Key_Escape), screen_->window());
    QObject::connect(escapeShortcut, &QShortcut::activated, [&] { ++windowEscapes; });

    ASSERT_TRUE(screen_->type("mobile.note.search", "plans"));
    EXPECT_TRUE(waitUntil([&] { return state()->property("searchFocused").toBool(); }));

    // With a modifier, Escape is not the field's.
    for (const auto modifier : {Qt::ShiftModifier, Qt::ControlModifier, Qt::AltModifier, Qt::MetaModifier}) {
        screen_->key(Qt::Key_Escape, modifier);
        EXPECT_EQ(library_->query(), "plans");
    }
    // While a composition is open it is not either.
    QInputMethodEvent composing(QStringLiteral("x"), {});
    QCoreApplication::sendEvent(field(), &composing);
    const int escapesBefore = windowEscapes;
    screen_->key(Qt::Key_Escape);
    EXPECT_EQ(library_->query(), "plansx");
    EXPECT_EQ(windowEscapes, escapesBefore + 1);
    QInputMethodEvent commit;
    commit.setCommitString(QString());
    QCoreApplication::sendEvent(field(), &commit);

    // A plain Escape clears, leaves the field, and goes nowhere else.
    const int escapesBeforeClear = windowEscapes;
    screen_->key(Qt::Key_Escape);
    EXPECT_EQ(library_->query(), "");
    EXPECT_EQ(field()->property("text").toString(), "");
    EXPECT_FALSE(field()->hasActiveFocus());
    EXPECT_FALSE(state()->property("searchFocused").toBool());
    EXPECT_EQ(windowEscapes, escapesBeforeClear);

    // The next Escape finds the field unfocused and passes on.
    screen_->key(Qt::Key_Escape);
    EXPECT_EQ(windowEscapes, escapesBeforeClear + 1);

    // The press that cleared came up outside the field; back in it, Escape clears again.
    ASSERT_TRUE(screen_->type("mobile.note.search", "again"));
    EXPECT_EQ(library_->query(), "again");
    screen_->key(Qt::Key_Escape);
    EXPECT_EQ(library_->query(), "");
    EXPECT_FALSE(field()->hasActiveFocus());
    EXPECT_EQ(windowEscapes, escapesBeforeClear + 1);
}

TEST_F(NoteList, EscapeIsNotTakenInAWindowThatIsNotActive) {
    show();
    ASSERT_TRUE(screen_->type("mobile.note.search", "plans"));
    QQuickWindow other;
    other.resize(200, 200);
    other.show();
    other.requestActivate();
    ASSERT_TRUE(QTest::qWaitForWindowActive(&other));
    QKeyEvent press(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
    QKeyEvent release(QEvent::KeyRelease, Qt::Key_Escape, Qt::NoModifier);
    QCoreApplication::sendEvent(field(), &press);
    QCoreApplication::sendEvent(field(), &release);
    EXPECT_EQ(library_->query(), "plans");
}

TEST_F(NoteList, TheSearchFieldIsAtLeast44PointsTallAndGrowsWithItsFont) {
    show();
    for (const int pixels : {8, 13, 40}) {
        SCOPED_TRACE(pixels);
        QFont font = field()->property("font").value<QFont>();
        font.setPixelSize(pixels);
        field()->setProperty("font", font);
        const qreal line = QFontMetricsF(font).height();
        EXPECT_DOUBLE_EQ(field()->implicitHeight(), std::max<qreal>(44, line + 20));
    }
}

TEST_F(NoteList, ReturnKeepsTheTextAndLeavesTheField) {
    show();
    ASSERT_TRUE(screen_->type("mobile.note.search", "tulips"));
    EXPECT_TRUE(waitUntil([&] { return state()->property("searchFocused").toBool(); }));
    screen_->key(Qt::Key_Return);
    EXPECT_EQ(library_->query(), "tulips");
    EXPECT_FALSE(field()->hasActiveFocus());
    EXPECT_TRUE(waitUntil([&] { return !state()->property("searchFocused").toBool(); }));
}

TEST_F(NoteList, ASearchRequestFocusesTheFieldUnlessASheetIsShowing) {
    show();
    state()->setProperty("showTemplates", true);
    state()->setProperty("showSearch", true);
    QTest::qWait(30);
    EXPECT_FALSE(field()->hasActiveFocus());
    EXPECT_TRUE(state()->property("showSearch").toBool());  // still pending

    // The pending request is answered when the list appears again.
    QQuickItem* list = screen_->find("noteList");
    list->setVisible(false);
    state()->setProperty("showTemplates", false);
    QTest::qWait(30);
    EXPECT_FALSE(state()->property("searchFocused").toBool());
    list->setVisible(true);
    EXPECT_FALSE(state()->property("searchFocused").toBool());  // not during the appearance itself
    EXPECT_TRUE(waitUntil([&] { return field()->hasActiveFocus(); }));
    EXPECT_TRUE(state()->property("searchFocused").toBool());
    EXPECT_FALSE(state()->property("showSearch").toBool());

    // A new request while the field is left is answered at once.
    state()->setProperty("searchFocused", false);
    EXPECT_FALSE(field()->hasActiveFocus());
    state()->setProperty("showSearch", true);
    EXPECT_FALSE(state()->property("searchFocused").toBool());  // not during the change itself
    EXPECT_TRUE(waitUntil([&] { return field()->hasActiveFocus(); }));
    EXPECT_TRUE(state()->property("searchFocused").toBool());
    EXPECT_FALSE(state()->property("showSearch").toBool());
    screen_->saveGrab("NoteList-focused-search");

    // Leaving the field from outside takes the keyboard away.
    state()->setProperty("searchFocused", false);
    EXPECT_FALSE(field()->hasActiveFocus());
}

TEST_F(NoteList, RowsSayTheirTitleDetailsAndHintAndHighlightOnlyInRegularWidth) {
    Note plain = add(*library_, "# Groceries\n\nMilk and eggs #home #errands");
    Note pinned = add(*library_, "# Plans\n\nCall the printer");
    library_->toggleNoteFlag(pinned.id, MobileLibrary::NoteFlag::pinned);
    pinned = *library_->repository()->note(pinned.id);
    plain = *library_->repository()->note(plain.id);
    show();
    state()->setProperty("selection", QString::fromStdString(plain.id.string()));

    for (const Note& note : {plain, pinned}) {
        SCOPED_TRACE(note.title);
        QQuickItem* item = row(note);
        ASSERT_NE(item, nullptr);
        EXPECT_EQ(QmlScreen::accessibleName(item), QString::fromStdString(note.title));
        EXPECT_EQ(item->property("accessibleValue").toString(),
                  QString::fromStdString(MobileNoteText::accessibilityDetails(note)));
        EXPECT_EQ(accessible(item, "description").toString(),
                  "Open note. More actions are available in the Actions rotor.");
        EXPECT_EQ(accessible(item, "selected").toBool(), note.id == plain.id);
        EXPECT_EQ(item->property("highlighted").toBool(), note.id == plain.id);
    }
    EXPECT_EQ(row(pinned)->property("accessibleValue").toString(),
              QString::fromStdString("Pinned. " + pinned.excerpt() + ". Modified " + platform::mediumDate(pinned.modifiedAt)));
    screen_->saveGrab("NoteList-regular-highlighted");

    // A tap opens the note in regular width.
    ASSERT_TRUE(screen_->click(rowName(pinned)));
    EXPECT_EQ(root()->property("opened").toStringList(), QStringList{QString::fromStdString(pinned.id.string())});
    EXPECT_TRUE(waitUntil([&] { return row(pinned)->property("highlighted").toBool(); }));
    EXPECT_FALSE(row(plain)->property("highlighted").toBool());
}

TEST_F(NoteList, CompactWidthPushesTheNoteAndNeverHighlights) {
    Note note = add(*library_, "# Groceries\n\nMilk and eggs #home");
    add(*library_, "# Garden\n\nTulips, roses and a very long line of other flowers to plant #garden/spring");
    library_->refresh();
    show(390, false);
    state()->setProperty("selection", QString::fromStdString(note.id.string()));
    QTest::qWait(10);
    EXPECT_FALSE(row(note)->property("highlighted").toBool());
    EXPECT_FALSE(accessible(row(note), "selected").toBool());
    screen_->saveGrab("NoteList-compact-width");

    ASSERT_TRUE(screen_->click(rowName(note)));
    EXPECT_EQ(root()->property("pushed").toStringList(), QStringList{QString::fromStdString(note.id.string())});
    EXPECT_TRUE(root()->property("opened").toStringList().isEmpty());

    // Compact rows: no preview, 5 points above and below.
    const qreal fullHeight = row(note)->height();
    root()->setProperty("compactRows", true);
    EXPECT_TRUE(waitUntil([&] { return row(note)->height() < fullHeight; }));
    for (const Note& shown : library_->notes()) {
        std::vector<QQuickItem*> previews;
        collect(row(shown), "preview", previews);
        ASSERT_EQ(previews.size(), 1u);
        EXPECT_FALSE(previews[0]->isVisible());
    }
    screen_->saveGrab("NoteList-compact-rows");

    // The list follows the theme.
    library_->setTheme(YelkTheme::forestDark);
    QTest::qWait(10);
    const QImage grab = screen_->grab();
    EXPECT_EQ(QColor(grab.pixel(QPoint(5, grab.height() / 2))), YelkColors(YelkTheme::forestDark).canvas());
    screen_->saveGrab("NoteList-compact-rows-dark");
}

TEST_F(NoteList, ALongSyncStatusWrapsInTheHeaderAndIsReadWhole) {
    add(*library_, "# Groceries\n\nMilk");
    library_->refresh();
    library_->setSyncStatus(SyncCoordinator::Status::failed(
        "A remote change needs attention. Resolve protection changes in Settings, then retry sync."));
    const QString whole = QString::fromStdString(MobileNoteText::countLine(1, library_->syncLabel().toStdString()));
    ASSERT_TRUE(whole.endsWith("then retry sync.")) << whole.toStdString();
    const struct {
        const char* name;
        int width;
        bool regular;
        YelkTheme theme;
    } looks[] = {
        // The list column's own width beside the sidebar, and a phone's.
        {"regular-light", 330, true, YelkTheme::paperWhite},
        {"regular-dark", 330, true, YelkTheme::midnight},
        {"compact-light", 390, false, YelkTheme::paperWhite},
        {"compact-dark", 390, false, YelkTheme::midnight},
    };
    for (const auto& look : looks) {
        SCOPED_TRACE(look.name);
        library_->setTheme(look.theme);
        show(look.width, look.regular);
        auto* line = qobject_cast<QQuickItem*>(screen_->find("countLine"));
        ASSERT_NE(line, nullptr);
        EXPECT_EQ(screen_->text("countLine"), whole);
        EXPECT_FALSE(line->property("truncated").toBool()) << "nothing is cut off";
        EXPECT_GE(line->property("lineCount").toInt(), 2) << "it goes on to a further line";
        // The header grows with it: the line ends above the header's end.
        QQuickItem* header = screen_->find("listHeader");
        const QRectF lineBox = line->mapRectToItem(header, QRectF(0, 0, line->width(), line->height()));
        EXPECT_LE(lineBox.bottom(), header->height());
        EXPECT_LE(lineBox.right(), header->width());
        QAccessibleInterface* spoken = QAccessible::queryAccessibleInterface(line);
        ASSERT_NE(spoken, nullptr);
        EXPECT_EQ(spoken->text(QAccessible::Name), whole);
        screen_->saveGrab(QStringLiteral("NoteList-long-sync-status-%1").arg(look.name));
    }
}

TEST_F(NoteList, AccessibilityActionsPinTrashRestoreAndArchive) {
    Note note = add(*library_, "# Groceries\n\nMilk");
    library_->refresh();
    show();
    // Each step runs an action by name, then follows the note to the list that shows it.
    struct Step {
        const char* action;
        bool Note::*flag;
        bool expected;
        const char* listAfter;
    };
    const Step steps[] = {
        {"Pin note", &Note::isPinned, true, "all"},
        {"Unpin note", &Note::isPinned, false, "all"},
        {"Archive note", &Note::isArchived, true, "archive"},
        {"Unarchive note", &Note::isArchived, false, "all"},
        {"Move to Trash", &Note::isTrashed, true, "trash"},
        {"Restore note", &Note::isTrashed, false, "all"},
    };
    for (const Step& step : steps) {
        SCOPED_TRACE(step.action);
        QQuickItem* item = row(note);
        ASSERT_NE(item, nullptr);
        QVariant result;
        QMetaObject::invokeMethod(item, "performAccessibilityAction", Q_RETURN_ARG(QVariant, result),
                                  Q_ARG(QVariant, QString::fromLatin1(step.action)));
        EXPECT_TRUE(result.toBool());
        EXPECT_EQ(stored(note, step.flag), step.expected);
        library_->chooseFilter(step.listAfter);
        ASSERT_TRUE(waitUntil([&] { return row(note) != nullptr; }));
    }
    // A name the row does not offer does nothing.
    QVariant result;
    QMetaObject::invokeMethod(row(note), "performAccessibilityAction", Q_RETURN_ARG(QVariant, result),
                              Q_ARG(QVariant, QStringLiteral("Unpin note")));
    EXPECT_FALSE(result.toBool());
    EXPECT_FALSE(stored(note, &Note::isPinned));
}

TEST_F(NoteList, SwipesRunTheirActionsAndAFullSwipeRunsTheFirst) {
    Note note = add(*library_, "# Groceries\n\nMilk");
    Note other = add(*library_, "# Garden\n\nTulips");
    library_->refresh();
    show(500);

    // A short leading swipe opens "Pin"; tapping it pins.
    swipe(note, 110);

    QQuickItem* pin = inRow(note, "swipe.Pin");
    ASSERT_NE(pin, nullptr);
    EXPECT_TRUE(pin->isVisible());
    screen_->saveGrab("NoteList-swipe-leading");
    ASSERT_TRUE(clickItem(inRow(note, "swipe.Pin")));
    EXPECT_TRUE(stored(note, &Note::isPinned));

    // On the pinned note the leading action reads "Unpin"; a full swipe runs it.
    ASSERT_TRUE(waitUntil([&] { return row(note)->property("isPinned").toBool(); }));
    swipe(note, 0.7 * 500);
    EXPECT_FALSE(stored(note, &Note::isPinned));

    // A short trailing swipe shows "Trash" and "Archive"; "Archive" archives.
    swipe(other, -170);
    ASSERT_NE(inRow(other, "swipe.Trash"), nullptr);
    ASSERT_NE(inRow(other, "swipe.Archive"), nullptr);
    EXPECT_TRUE(inRow(other, "swipe.Archive")->isVisible());
    screen_->saveGrab("NoteList-swipe-trailing");
    ASSERT_TRUE(clickItem(inRow(other, "swipe.Archive")));
    EXPECT_TRUE(stored(other, &Note::isArchived));
    EXPECT_TRUE(waitUntil([&] { return row(other) == nullptr; }));

    // A swipe released short of half its actions closes again and changes nothing.
    swipe(note, -40);
    EXPECT_EQ(row(note)->property("offset").toDouble(), 0);
    EXPECT_FALSE(stored(note, &Note::isTrashed));

    // A full trailing swipe trashes.
    swipe(note, -0.7 * 500);
    EXPECT_TRUE(stored(note, &Note::isTrashed));

    // In the Trash the only trailing action is "Restore", and a full swipe runs it.
    library_->chooseFilter("trash");
    ASSERT_TRUE(waitUntil([&] { return row(note) != nullptr; }));
    swipe(note, -170);
    EXPECT_NE(inRow(note, "swipe.Restore"), nullptr);
    EXPECT_EQ(inRow(note, "swipe.Archive"), nullptr);
    swipe(note, -0.7 * 500);
    EXPECT_FALSE(stored(note, &Note::isTrashed));
}

TEST_F(NoteList, TheContextMenuOpensOnRightClickAndLongPress) {
    Note note = add(*library_, "# Groceries\n\nMilk");
    library_->refresh();
    show();
    QQuickItem* item = row(note);
    const QPoint centre = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();

    QTest::mouseClick(screen_->window(), Qt::RightButton, {}, centre);
    ASSERT_TRUE(waitUntil([&] { return screen_->find("menu.first") != nullptr; }));
    EXPECT_TRUE(root()->property("opened").toStringList().isEmpty());
    EXPECT_EQ(screen_->text("menu.first"), "Pin note");
    EXPECT_EQ(screen_->text("menu.second"), "Move to Trash");
    screen_->saveGrab("NoteList-context-menu");
    ASSERT_TRUE(screen_->click("menu.first"));
    EXPECT_TRUE(stored(note, &Note::isPinned));
    ASSERT_TRUE(waitUntil([&] { return screen_->find("menu.first") == nullptr; }));
    EXPECT_TRUE(root()->property("opened").toStringList().isEmpty());

    // A long press opens it too; in the Trash it restores, and offers no archive.
    library_->toggleNoteFlag(note.id, MobileLibrary::NoteFlag::trashed);
    library_->chooseFilter("trash");
    ASSERT_TRUE(waitUntil([&] { return row(note) != nullptr; }));
    item = row(note);
    const QPoint press = item->mapToScene(QPointF(item->width() / 2, item->height() / 2)).toPoint();
    QTest::mousePress(screen_->window(), Qt::LeftButton, {}, press);
    QTest::qWait(QGuiApplication::styleHints()->mousePressAndHoldInterval() + 200);
    QTest::mouseRelease(screen_->window(), Qt::LeftButton, {}, press);
    ASSERT_TRUE(waitUntil([&] { return screen_->find("menu.first") != nullptr; }));
    EXPECT_EQ(screen_->text("menu.first"), "Unpin note");
    EXPECT_EQ(screen_->text("menu.second"), "Restore note");
    EXPECT_TRUE(root()->property("opened").toStringList().isEmpty());  // the press opened no note
    ASSERT_TRUE(screen_->click("menu.second"));
    EXPECT_FALSE(stored(note, &Note::isTrashed));
}

TEST_F(NoteList, BothNewNoteButtonsCreateAndOpenANote) {
    show();
    const std::vector<QQuickItem*> buttons = all("mobile.new-note");
    ASSERT_EQ(buttons.size(), 2u);
    QStringList opened;
    for (QQuickItem* button : buttons) {
        EXPECT_EQ(QmlScreen::accessibleName(button), "New note");
        // A typed search and the field's focus give way to the new note.
        ASSERT_TRUE(screen_->type("mobile.note.search", "abc"));
        const QPoint centre = button->mapToScene(QPointF(button->width() / 2, button->height() / 2)).toPoint();
        QTest::mouseClick(screen_->window(), Qt::LeftButton, {}, centre);
        opened = root()->property("opened").toStringList();
        ASSERT_FALSE(opened.isEmpty());
        EXPECT_EQ(opened.back(), library_->selectedIDText());
        EXPECT_EQ(library_->query(), "");
        EXPECT_FALSE(state()->property("searchFocused").toBool());
        EXPECT_FALSE(field()->hasActiveFocus());
        const auto note = library_->repository()->note(*Uuid::parse(opened.back().toStdString()));
        ASSERT_TRUE(note.has_value());
        EXPECT_EQ(note->markdown, "# Untitled\n\n");
        EXPECT_TRUE(waitUntil([&] { return row(*note) && row(*note)->property("highlighted").toBool(); }));
    }
    EXPECT_EQ(opened.size(), 2);
    EXPECT_NE(opened[0], opened[1]);
}

TEST_F(NoteList, TheLibraryMenuHoldsItsItemsAndSyncNowNeedsSync) {
    show();
    ASSERT_EQ(QmlScreen::accessibleName(screen_->find("mobile.library-actions")), "Library actions");
    ASSERT_TRUE(screen_->click("mobile.library-actions"));
    ASSERT_TRUE(waitUntil([&] { return screen_->find("mobile.settings") && screen_->find("mobile.settings")->isVisible(); }));
    EXPECT_EQ(menuTitles(), (QStringList{"Quick Capture", "New from template", "Save this search", "Import notes",
                                         "Sync now", "Settings"}));
    EXPECT_FALSE(screen_->find("menu.sync-now")->isEnabled());
    EXPECT_TRUE(screen_->find("mobile.settings")->isEnabled());
    screen_->saveGrab("NoteList-library-menu");

    // "Save this search" hands the form the query and filter as they are, even empty.
    ASSERT_TRUE(screen_->click("menu.save-search"));
    const QVariantMap search = state()->property("searchToEdit").toMap();
    EXPECT_EQ(search.value("name").toString(), "");
    EXPECT_EQ(search.value("query").toString(), "");
    EXPECT_EQ(search.value("filter").toMap().value("kind").toString(), "all");
    EXPECT_TRUE(Uuid::parse(search.value("id").toString().toStdString()).has_value());

    struct Item {
        const char* name;
        const char* flag;
    };
    for (const Item& item : {Item{"menu.quick-capture", "showCapture"}, Item{"menu.new-from-template", "showTemplates"},
                             Item{"menu.import-notes", "showImport"}}) {
        SCOPED_TRACE(item.name);
        ASSERT_TRUE(screen_->click("mobile.library-actions"));
        ASSERT_TRUE(waitUntil([&] { return screen_->find(item.name) && screen_->find(item.name)->isVisible(); }));
        ASSERT_TRUE(screen_->click(item.name));
        EXPECT_TRUE(state()->property(item.flag).toBool());
    }
    ASSERT_TRUE(screen_->click("mobile.library-actions"));
    ASSERT_TRUE(waitUntil([&] { return screen_->find("mobile.settings") && screen_->find("mobile.settings")->isVisible(); }));
    ASSERT_TRUE(screen_->click("mobile.settings"));
    EXPECT_EQ(root()->property("settingsRequests").toInt(), 1);

    // The bottom bar's quick-capture button.
    state()->setProperty("showCapture", false);
    EXPECT_EQ(QmlScreen::accessibleName(screen_->find("mobile.quick-capture")), "Quick Capture");
    ASSERT_TRUE(screen_->click("mobile.quick-capture"));
    EXPECT_TRUE(state()->property("showCapture").toBool());
}

TEST_F(NoteList, ALongListStartsAtItsSearchRowAndHeader) {
    for (int i = 0; i < 120; ++i) add(*library_, "# Note " + std::to_string(i) + "\n\nBody #work");
    library_->refresh();
    show();
    QQuickItem* list = view();
    ASSERT_NE(list, nullptr);
    const auto atTheTop = [&] {
        QMetaObject::invokeMethod(list, "forceLayout");
        QCoreApplication::processEvents();
        QQuickItem* search = screen_->find("searchRow");
        return search != nullptr && search->mapToItem(list, QPointF(0, 0)).y() >= -0.5 &&
               list->property("contentY").toDouble() <= list->property("originY").toDouble() + 0.5;
    };
    EXPECT_TRUE(atTheTop()) << "at start";
    screen_->saveGrab("NoteList-long-start");

    // After a filter change, and after notes came in (an import).
    library_->setFilter(LibraryFilter::tag("work"));
    library_->refresh();
    QTest::qWait(20);
    EXPECT_TRUE(atTheTop()) << "after a filter change";
    library_->setFilter(LibraryFilter::all());
    for (int i = 0; i < 3; ++i) add(*library_, "# Imported " + std::to_string(i));
    library_->refresh();
    QTest::qWait(20);
    EXPECT_TRUE(atTheTop()) << "after new notes";
    for (int i = 0; i < 40; ++i) {
        const Note note = add(*library_, "# Opened " + std::to_string(i));
        library_->refresh();
        state()->setProperty("selection", QString::fromStdString(note.id.string()));
        QCoreApplication::processEvents();
    }
    QTest::qWait(20);
    EXPECT_TRUE(atTheTop()) << "after notes opened one by one";
}

TEST_F(NoteList, ARefreshKeepsTheScrollPositionAndTheHighlightedRow) {
    std::vector<Note> notes;
    for (int i = 0; i < 120; ++i) notes.push_back(add(*library_, "# Note " + std::to_string(i) + "\n\nBody"));
    library_->refresh();
    show();
    QQuickItem* list = view();
    ASSERT_NE(list, nullptr);
    // Scrolled once the list has settled at its beginning, as a person would.
    QTest::qWait(20);
    list->setProperty("contentY", 3000);
    QTest::qWait(20);
    // The note whose row is in the middle of the view.
    QQuickItem* shown = nullptr;
    QMetaObject::invokeMethod(list, "itemAt", Q_RETURN_ARG(QQuickItem*, shown), Q_ARG(qreal, 100),
                              Q_ARG(qreal, 3000 + list->height() / 2));
    ASSERT_NE(shown, nullptr);
    const Note middle = *library_->repository()->note(*Uuid::parse(shown->property("noteID").toString().toStdString()));
    state()->setProperty("selection", QString::fromStdString(middle.id.string()));
    const double before = list->property("contentY").toDouble();

    // A note far below changes and moves to the top; one above the view is trashed.
    Note changed = *library_->repository()->note(notes[5].id);
    changed.markdown += " edited";
    library_->repository()->save(changed, true);
    const qint64 generation = library_->generation();
    library_->refresh();
    ASSERT_TRUE(waitUntil([&] { return library_->generation() != generation; }));
    QTest::qWait(20);
    EXPECT_NEAR(list->property("contentY").toDouble(), before, 1.0);
    ASSERT_NE(row(middle), nullptr);
    EXPECT_TRUE(row(middle)->property("highlighted").toBool());
}

}  // namespace
}  // namespace yelk
