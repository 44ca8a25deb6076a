// A note with every kind of Markdown, styled in a text edit the way the
// editor shows it, with an inline image preview: grabbed with the caret on
// its heading and elsewhere, in source mode, in a light and a dark theme.

#include <QBuffer>
#include <QFile>
#include <QLinearGradient>
#include <QPainter>
#include <QQuickTextDocument>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

#include "Editor/MobileInlineImageView.hpp"
#include "Support/Ui/UiTestHarness.hpp"
#include "Appearance/YelkColors.hpp"
#include "YelkCore/Store/Models.hpp"

namespace yelk {
namespace {

using uitest::QmlScreen;

// This is the only source the preview callback answers. The sample note's picture points at it,
// and any other source gets no preview.
const QString asset = QStringLiteral("yelk-asset://E621E1F8-C36C-495A-93FC-0C247A3E6E5F");

// A note with every kind, ending in a picture of `asset`.
QString sampleNote() {
    // Read from the test data directory. If the open fails, the check is recorded and the text
    // comes back empty.
    QFile file(QStringLiteral(YELK_TEST_DATA "/EveryKind.md"));
    EXPECT_TRUE(file.open(QIODevice::ReadOnly));
    return QString::fromUtf8(file.readAll());
}

// A 2000 x 1000 picture as an attachment's file would hold it.
QByteArray harbourPng() {
    // Its 2:1 shape is what the preview size checked below keeps: 2000 by 1000 becomes 420 by 210.
    QImage image(2000, 1000, QImage::Format_RGB32);
    QPainter painter(&image);
    QLinearGradient sky(0, 0, 0, 1000);
    sky.setColorAt(0, QColor(0x7f, 0xb3, 0xd5));
    sky.setColorAt(1, QColor(0xf5, 0xe6, 0xc8));
    painter.fillRect(image.rect(), sky);
    painter.setBrush(QColor(0xf2, 0xc1, 0x4e));
    painter.setPen(Qt::NoPen);
    painter.drawEllipse(QPointF(1500, 300), 140, 140);
    painter.setBrush(QColor(0x2e, 0x5e, 0x7a));
    painter.drawRect(0, 700, 2000, 300);
    painter.end();
    // Encoded to PNG bytes in memory, the form that MobileInlineImage::fromAttachment is given.
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    image.save(&buffer, "PNG");
    return bytes;
}

// One screenshot: its file name, its theme, whether source mode is on and where the caret sits.
struct Grab {
    const char* name;
    YelkTheme theme;
    bool sourceMode;
    bool caretOnHeading;
};

TEST(StylingGrabs, EveryKindWithAnImageInBothThemes) {
    const QString text = sampleNote();
    const auto tokens = MarkdownEngine::tokens(text.toStdString());
    Attachment attachment(Uuid::random(), Uuid::random(), "Harbour.png", "harbour.png", "public.png");
    const auto png = harbourPng();
    const auto preview = MobileInlineImage::fromAttachment(attachment, Data(png.begin(), png.end()));
    ASSERT_TRUE(preview);

    // Three grabs per theme in the same order, so images 0 to 2 are the light ones compared at the
    // end.
    const std::vector<Grab> grabs = {
        {"styling-light-caret-heading", YelkTheme::warmLight, false, true},
        {"styling-light-caret-elsewhere", YelkTheme::warmLight, false, false},
        {"styling-light-source", YelkTheme::warmLight, true, false},
        {"styling-dark-caret-heading", YelkTheme::midnight, false, true},
        {"styling-dark-caret-elsewhere", YelkTheme::midnight, false, false},
        {"styling-dark-source", YelkTheme::midnight, true, false},
    };
    std::vector<QImage> images;
    for (const auto& grab : grabs) {
        SCOPED_TRACE(grab.name);
        // A new screen for each grab, so no text, styling or caret carries over from the previous
        // one.
        QmlScreen screen(QUrl::fromLocalFile(YELK_TEST_DATA "/StylingFixture.qml").toString(), {}, 520, 1060);
        ASSERT_NE(screen.window(), nullptr);
        const YelkColors colors(grab.theme);
        QQuickItem* editor = screen.find("editor");
        ASSERT_NE(editor, nullptr);
        // The editor's background, text and selection colours come from the same theme the styling
        // is given.
        editor->parentItem()->setProperty("color", colors.editorBackground());
        editor->setProperty("color", colors.text());
        editor->setProperty("selectionColor", colors.textSelection());
        QTextDocument* document = editor->property("textDocument").value<QQuickTextDocument*>()->textDocument();
        document->setUndoRedoEnabled(false);
        QTextCursor(document).insertText(text);

        // Offset 5 in the heading case; otherwise two characters into the first "Some" in the
        // note.
        const int caret = grab.caretOnHeading ? 5 : static_cast<int>(text.indexOf(QStringLiteral("Some")) + 2);
        editor->setProperty("cursorPosition", caret);
        editor->forceActiveFocus();

        MobileStylingOptions options;
        options.theme = grab.theme;
        options.sourceMode = grab.sourceMode;
        options.fontSize = 17;
        // The caret is given to the styling as an empty selection, which decides where the
        // heading's marks are shown.
        options.selection = {caret, 0};
        options.viewWidth = editor->width();
        options.preview = [&](const QString& source) -> std::optional<MobileInlineImage> {
            if (source == asset) return preview;
            return std::nullopt;
        };
        // Styles the whole text in one call, using the tokens read once above, then writes the
        // result into the editor's document. apply returns false if it fails.
        const auto styled = MobileMarkdownStyling::style(text, tokens, options);
        ASSERT_TRUE(MobileMarkdownStyling::apply(*document, text, styled));
        // Source mode gives no previews; otherwise the note's one picture gives one.
        EXPECT_EQ(styled.previews.size(), grab.sourceMode ? 0u : 1u);

        MobileInlinePreviews previews;
        // The layout asks the editor for the rectangle at each preview's offset, through QML's
        // positionToRectangle, to place the view.
        previews.layout(
            styled.previews, editor, 22,
            [&](int offset) -> std::optional<QRectF> {
                QRectF rect;
                QMetaObject::invokeMethod(editor, "positionToRectangle", Q_RETURN_ARG(QRectF, rect),
                                          Q_ARG(int, offset));
                return rect;
            },
            {});
        if (!grab.sourceMode) {
            ASSERT_EQ(previews.views().size(), 1u);
            const auto* view = previews.views()[0].data();
            EXPECT_EQ(view->size(), QSizeF(420, 210));
            // The preview is placed below the top of the editor, not at its origin.
            EXPECT_GT(view->y(), 0);
        }
        screen.saveGrab(grab.name);
        images.push_back(screen.grab());
    }
    // Moving the caret off the heading paints its marks away; source mode differs from both.
    EXPECT_NE(images[0], images[1]);
    // Grabs 1 and 2 both have the caret off the heading, so they differ only by source mode.
    EXPECT_NE(images[1], images[2]);
}

}  // namespace
}  // namespace yelk
