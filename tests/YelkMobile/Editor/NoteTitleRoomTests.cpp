// Where a note's title is shortened, as a person sees it at a desktop
// window's width and at a phone's: the note's top bar keeps as much of the
// title as its width allows, a note that came back keeps the words that tell
// it from its original, and Recent notes in the sidebar shortens a long title
// to two lines.

#include <QFontMetricsF>
#include <QTest>

#include "Shell/MobileNoteText.hpp"
#include "YelkMobile/Editor/NoteWindowFixture.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;

class NoteTitleRoom : public uitest::NoteWindowFixture {
protected:
    static constexpr QSize sizes[] = {{1100, 760}, {390, 844}};
    static QString sizeName(const QSize& size) { return QString::number(size.width()); }
    /// Whether `words`, wrapped as `label` wraps its text, fit in its lines.
    static bool fits(const QQuickItem& label, const QString& words) {
        const QFontMetricsF metrics(label.property("font").value<QFont>());
        const QRectF needed = metrics.boundingRect(QRectF(0, 0, label.width(), 10000), Qt::TextWordWrap, words);
        return needed.width() <= label.width() &&
               needed.height() <= label.property("maximumLineCount").toInt() * metrics.lineSpacing() + 1;
    }
};

TEST_F(NoteTitleRoom, TheTopBarKeepsAsMuchOfTheTitleAsItsWidthAllowsAndTheWordsOfANoteThatCameBack) {
    const Note plain = add(*library_, "# Project plan for the garden\n\nbody");
    const QString cameBack = QStringLiteral("(unsaved changes of 2026-12-16 05:01:02)");
    const Note back = add(*library_,
                          "# A very good Saturday by the lake with friends and family and a long walk home " +
                              cameBack.toStdString() + "\n\nunsaved");
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        for (const Note& note : {plain, back}) {
            SCOPED_TRACE(note.title);
            openNote(*screen, note);
            screen->grab();
            QQuickItem* title = visibleItem(*screen, "mobile.note.title");
            ASSERT_NE(title, nullptr);
            EXPECT_EQ(title->property("text").toString(), MobileNoteText::shownTitle(QString::fromStdString(note.title)));
            if (note.id == plain.id) {
                EXPECT_FALSE(title->property("truncated").toBool()) << "the whole title fits";
            } else {
                EXPECT_TRUE(fits(*title, QChar(0x2026) + cameBack)) << "the words that tell it apart fit";
            }
            // The title lies on the bar, clear of its buttons.
            const QRectF box = uitest::sceneRect(*title);
            EXPECT_TRUE(uitest::sceneRect(*visibleItem(*screen, "mobile.note.bar")).contains(box));
            for (const char* button : {"mobile.note.more", "notesBack"}) {
                QQuickItem* item = visibleItem(*screen, button);
                if (item != nullptr) {
                    EXPECT_FALSE(uitest::sceneRect(*item).intersects(box)) << button;
                }
            }
            screen->saveGrab(
                QStringLiteral("NoteTitleRoom-%1-%2").arg(sizeName(size), note.id == back.id ? "came-back" : "plain"));
        }
    }
}

TEST_F(NoteTitleRoom, RecentNotesShortenALongTitleToTwoLinesAndKeepTheWordsOfANoteThatCameBack) {
    std::string words;
    for (int i = 0; i < 25; ++i) words += "word" + std::to_string(i) + " ";
    const Note note = add(*library_, "# " + words + "and the end of a title that is far too long to show\n\nbody");
    ASSERT_GT(note.title.size(), 150u);
    const QString cameBack = QStringLiteral("(unsaved changes of 2026-12-16 05:01:02)");
    const Note back = add(*library_, "# A very good Saturday by the lake " + cameBack.toStdString() + "\n\nunsaved");
    for (const QSize& size : sizes) {
        SCOPED_TRACE(size.width());
        auto screen = show(size.width(), size.height());
        openNote(*screen, back);
        openNote(*screen, note);
        if (!navigation(*screen)->regular()) {
            ASSERT_TRUE(screen->click("tab.browse"));
        }
        // The recent notes' rows take other notes in place as their order
        // changes (when the workflow says so): a row is looked up once the
        // row and its text name the note, and read before events run again.
        const auto recentTitle = [&](const Note& recent) {
            const QString name = "mobile.sidebar.recent." + QString::fromStdString(recent.id.string()) + ".title";
            QQuickItem* title = nullptr;
            EXPECT_TRUE(eventually([&] {
                const auto found = itemsWhere(*screen, [&](QQuickItem* item) {
                    return item->objectName().compare(name, Qt::CaseInsensitive) == 0 && item->isVisible() &&
                           QmlScreen::accessibleName(item) == QString::fromStdString(recent.title);
                });
                title = found.empty() ? nullptr : found.front();
                return title != nullptr;
            }));
            return title;
        };
        screen->grab();
        QQuickItem* title = recentTitle(note);
        ASSERT_NE(title, nullptr);
        EXPECT_LE(title->property("lineCount").toInt(), 2);
        EXPECT_TRUE(title->property("truncated").toBool());
        EXPECT_EQ(QmlScreen::accessibleName(title), QString::fromStdString(note.title));
        QQuickItem* backTitle = recentTitle(back);
        ASSERT_NE(backTitle, nullptr);
        EXPECT_TRUE(fits(*backTitle, QChar(0x2026) + cameBack)) << "the words that tell it apart fit";
        screen->saveGrab("NoteTitleRoom-recent-notes-" + sizeName(size));
    }
}

}  // namespace
}  // namespace yelk
