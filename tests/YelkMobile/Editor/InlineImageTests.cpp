// Inline image previews: decoding attachments in memory, the crop rule, the
// size a preview takes in the text, the room the styling opens for it, the
// per-note cache and the preview views themselves.

#include <QAccessible>
#include <QBuffer>
#include <QImageWriter>
#include <QPainter>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>
#include <gtest/gtest.h>

#include "Editor/MobileInlineImageView.hpp"
#include "Support/Ui/UiTestHarness.hpp"
#include "YelkMobile/TestPictures.hpp"
#include "Appearance/YelkColors.hpp"
#include "YelkCore/Store/Models.hpp"

namespace yelk {
namespace {

// Builds test images in memory with picture and encoded and checks MobileInlineImage on its own:
// decoding with a size cap and orientation, taking name, width and crop from an attachment,
// keeping only valid crops, fitting a size to a column and painting the cropped part. The
// InlinePreviews tests then run MobileMarkdownStyling with a preview provider set through
// previewOptions, and check the preview records, the paragraph room and how hidden references are
// coloured. MobileInlinePreviewCache is checked for asking the provider once per source until
// prepare sees a different note or revision. PreviewHost puts MobileInlinePreviews views over a
// bare item with a fixed line-rectangle function to check their placement, reuse by target,
// opening and accessibility.
QImage picture(int width, int height, QColor colour = Qt::darkCyan) {
    QImage image(width, height, QImage::Format_RGB32);
    image.fill(colour);
    return image;
}

// Writes the image through a QBuffer into a byte array in the named format, with an optional
// orientation transform; a failed write is a non-fatal expectation and the bytes written so far
// are returned.
QByteArray encoded(const QImage& image, const char* format, QImageIOHandler::Transformations transform = {}) {
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QImageWriter writer(&buffer, format);
    writer.setTransformation(transform);
    EXPECT_TRUE(writer.write(image)) << writer.errorString().toStdString();
    return bytes;
}

TEST(InlineImage, DecodesAtMostFourteenHundredPixelsWithItsOrientationApplied) {
    // The longer side is capped at 1400 with the ratio kept: 2800x1400 comes out 1400x700.
    auto large = MobileInlineImage::decode(encoded(picture(2800, 1400), "png"));
    ASSERT_TRUE(large);
    EXPECT_EQ(large->size(), QSize(1400, 700));

    auto small = MobileInlineImage::decode(encoded(picture(300, 200), "jpeg"));
    ASSERT_TRUE(small);
    EXPECT_EQ(small->size(), QSize(300, 200));

    // A photo stored sideways with an orientation tag comes out upright.
    auto turned = MobileInlineImage::decode(encoded(picture(3000, 1500), "jpeg", QImageIOHandler::TransformationRotate90));
    ASSERT_TRUE(turned);
    EXPECT_EQ(turned->size(), QSize(700, 1400));

    // Beyond what Qt lets an image take: refused, not decoded.
    for (const QByteArray& bad : {QByteArray(), QByteArray("not an image at all"), encoded(picture(50, 50), "png").left(40),
                                  uitest::hugePNG()}) {
        EXPECT_FALSE(MobileInlineImage::decode(bad));
    }
}

TEST(InlineImage, TakesNameDisplayWidthAndCropFromTheAttachment) {
    Attachment attachment(Uuid::random(), Uuid::random(), "Harbour.png", "a.png", "public.png");
    attachment.displayWidth = 200;
    // The crop is four fractions, x, y, width and height, here the middle half across.
    attachment.crop = std::vector<double>{0.25, 0, 0.5, 1};
    const auto png = encoded(picture(40, 20), "png");
    auto preview = MobileInlineImage::fromAttachment(attachment, Data(png.begin(), png.end()));
    ASSERT_TRUE(preview);
    EXPECT_EQ(preview->name(), "Harbour.png");
    EXPECT_EQ(preview->accessibleName(), "Harbour.png");
    EXPECT_EQ(preview->displayWidth(), 200);
    EXPECT_EQ(preview->crop(), (MobileInlineImage::Crop{0.25, 0, 0.5, 1}));
    // Three bytes that are no image give no preview even with valid attachment metadata.
    EXPECT_FALSE(MobileInlineImage::fromAttachment(attachment, Data{1, 2, 3}));

    // An empty name falls back to a generic accessible name.
    EXPECT_EQ(MobileInlineImage(picture(4, 4), "", {}, {}).accessibleName(), "Image attachment");
}

TEST(InlineImage, KeepsOnlyACropThatLiesInsideTheImage) {
    const double nan = std::numeric_limits<double>::quiet_NaN();
    // A crop is kept only with exactly four finite values, positive width and height, and x +
    // width and y + height at most 1: {0.6, 0, 0.5, 1} fails on 0.6 + 0.5 = 1.1, {0, 0.5, 1, 0.6}
    // on 0.5 + 0.6 = 1.1.
    const std::vector<std::pair<std::vector<double>, bool>> cases = {
        {{0.25, 0, 0.5, 1}, true},   {{0, 0, 1, 1}, true},       {{0.25, 0, 0.5}, false},
        {{-0.1, 0, 0.5, 1}, false},  {{0.6, 0, 0.5, 1}, false},  {{0, 0.5, 1, 0.6}, false},
        {{0, 0, 0, 1}, false},       {{0, 0, 1, -1}, false},     {{nan, 0, 0.5, 0.5}, false},
        {{0, 0, 0.5, 0.5, 0}, false}, {{}, false},
    };
    for (const auto& [crop, kept] : cases) {
        MobileInlineImage image(picture(10, 10), "x", {}, crop);
        EXPECT_EQ(image.crop().has_value(), kept) << ::testing::PrintToString(crop);
    }
}

// One fitting case: source pixels, the optional display width and crop, the column width available
// and the expected size.
struct SizeCase {
    const char* name;
    QSize pixels;
    std::optional<double> displayWidth;
    std::optional<std::vector<double>> crop;
    double available;
    QSizeF expected;
};

TEST(InlineImage, FitsTheColumnTheDefaultWidthAndTheHeightLimit) {
    // The width is the display width or else a default of 420, never wider than the column, and a
    // height over 320 is capped with the width shrunk to match: 1000x4000 in 346 would be
    // 346x1384, so it becomes 80x320; the cropped middle half of 2000x1000 is 1000x1000, so
    // 346x346 is capped to 320x320.
    const std::vector<SizeCase> cases = {
        {"wide photo in a narrow column", {2000, 1000}, {}, {}, 346, {346, 173}},
        {"wide photo in a wide column keeps the default width", {2000, 1000}, {}, {}, 700, {420, 210}},
        {"display width", {2000, 1000}, 200, {}, 700, {200, 100}},
        {"display width wider than the column", {2000, 1000}, 900, {}, 500, {500, 250}},
        {"tall image capped, width shrinks in proportion", {1000, 4000}, {}, {}, 346, {80, 320}},
        {"crop of the middle half", {2000, 1000}, {}, std::vector<double>{0.25, 0, 0.5, 1}, 346, {320, 320}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        MobileInlineImage image(picture(c.pixels.width(), c.pixels.height()), "x", c.displayWidth, c.crop);
        auto size = image.fittedSize(c.available);
        ASSERT_TRUE(size);
        EXPECT_DOUBLE_EQ(size->width(), c.expected.width());
        EXPECT_DOUBLE_EQ(size->height(), c.expected.height());
    }
    // A null image or a display width of zero gives no size.
    EXPECT_FALSE(MobileInlineImage(QImage(), "x", {}, {}).fittedSize(346));
    EXPECT_FALSE(MobileInlineImage(picture(10, 10), "x", 0.0, {}).fittedSize(346));
}

TEST(InlineImage, DrawsOnlyTheCroppedPartFillingItsRectangle) {
    // Red fills x 0 to 9, green 10 to 29 and blue 30 to 39, so the crop from 0.25 to 0.75 of the
    // width is exactly the green band.
    QImage source(40, 10, QImage::Format_RGB32);
    QPainter fill(&source);
    fill.fillRect(0, 0, 10, 10, Qt::red);
    fill.fillRect(10, 0, 20, 10, Qt::green);
    fill.fillRect(30, 0, 10, 10, Qt::blue);
    fill.end();
    MobileInlineImage middle(source, "x", {}, std::vector<double>{0.25, 0, 0.5, 1});

    QImage canvas(100, 50, QImage::Format_RGB32);
    canvas.fill(Qt::white);
    QPainter painter(&canvas);
    // The green band is stretched over the whole 100x50 rectangle, so points near both edges and
    // in the middle are green.
    middle.paint(painter, QRectF(0, 0, 100, 50));
    painter.end();
    EXPECT_EQ(canvas.pixelColor(12, 25), QColor(Qt::green));
    EXPECT_EQ(canvas.pixelColor(88, 25), QColor(Qt::green));
    EXPECT_EQ(canvas.pixelColor(50, 25), QColor(Qt::green));
    EXPECT_EQ(canvas.pixelColor(0, 0), QColor(Qt::white));  // the rounded corner
}

// Two asset targets for the styling and cache tests.
const QString asset1 = QStringLiteral("yelk-asset://E621E1F8-C36C-495A-93FC-0C247A3E6E5F");
const QString asset2 = QStringLiteral("yelk-asset://11111111-2222-3333-4444-555555555555");

MobileStylingOptions previewOptions(std::function<std::optional<MobileInlineImage>(const QString&)> preview) {
    MobileStylingOptions options;
    // A caret at 1 << 20 (1,048,576) is far past any test text, so no line holds the caret.
    options.selection = {1 << 20, 0};
    options.viewWidth = 390;
    options.preview = std::move(preview);
    return options;
}

TEST(InlinePreviews, OpenRoomAboveTheLineOfTheFirstImageOfEachLine) {
    // "Intro\n" is 6 characters, so the second line starts at offset 6.
    const QString text = QStringLiteral("Intro\n![a](%1) ![b](%2)\n![c](%2)\n").arg(asset1, asset2);
    int asked = 0;
    auto options = previewOptions([&](const QString&) {
        ++asked;
        return MobileInlineImage(picture(2000, 1000), "photo", {}, {});
    });
    const auto tokens = MarkdownEngine::tokens(text.toStdString());
    const auto styled = MobileMarkdownStyling::style(text, tokens, options);

    // Only the first image of each line gets a preview: a on the second line and c on the third;
    // the provider is still asked for all three images.
    ASSERT_EQ(styled.previews.size(), 2u);
    EXPECT_EQ(styled.previews[0].target, asset1);
    EXPECT_EQ(styled.previews[0].size, QSizeF(346, 173));
    EXPECT_EQ(styled.previews[0].range.location, 6);
    EXPECT_EQ(styled.previews[1].target, asset2);
    EXPECT_EQ(asked, 3);
    EXPECT_EQ(styled.paragraphAt(0).paragraphSpacingBefore, 0);
    EXPECT_EQ(styled.paragraphAt(6).paragraphSpacingBefore, 187);
    EXPECT_EQ(styled.paragraphAt(6).paragraphSpacing, 8);

    // Away from the caret the reference is painted away and is no link;
    // the second image of the line keeps its link.
    const YelkColors colors;
    // Offset 8 is the a inside "![a]", part of the reference hidden under the first preview.
    const auto& hidden = styled.characterAt(8);
    EXPECT_EQ(hidden.foreground, colors.editorBackground());
    EXPECT_TRUE(hidden.link.isEmpty());
    EXPECT_EQ(hidden.font.size, 12);
    const int second = static_cast<int>(text.indexOf(QStringLiteral("![b]")));
    EXPECT_EQ(styled.characterAt(second).link, asset2);

    // On the caret's line the reference shows as a link.
    options.selection = {8, 0};
    const auto shown = MobileMarkdownStyling::style(text, tokens, options).characterAt(8);
    EXPECT_EQ(shown.link, asset1);
    EXPECT_EQ(shown.foreground, colors.link());
}

TEST(InlinePreviews, AHiddenReferenceTakesTheBackgroundBehindIt) {
    // The last row of a table swallows the line after it, image and all.
    const QString text = QStringLiteral("| a |\n|---|\n| 1 |\n![p](%1)\nend\n").arg(asset1);
    auto options = previewOptions([](const QString&) { return MobileInlineImage(picture(20, 10), "p", {}, {}); });
    const auto styled = MobileMarkdownStyling::style(text, MarkdownEngine::tokens(text.toStdString()), options);
    ASSERT_EQ(styled.previews.size(), 1u);
    const auto& hidden = styled.characterAt(20);
    EXPECT_EQ(hidden.background, YelkColors().codeBackground());
    EXPECT_EQ(hidden.foreground, YelkColors().codeBackground());
}

TEST(InlinePreviews, SkipImagesWithoutAUsablePreview) {
    // The https image is never passed to the provider; only the two asset sources are asked.
    const QString text = QStringLiteral("![a](%1)\n![b](https://example.com/b.png)\n![c](%2)\n").arg(asset1, asset2);
    std::vector<QString> asked;
    auto options = previewOptions([&](const QString& source) -> std::optional<MobileInlineImage> {
        asked.push_back(source);
        if (source == asset1) return std::nullopt;
        return MobileInlineImage(QImage(), "empty", {}, {});
    });
    const auto styled = MobileMarkdownStyling::style(text, MarkdownEngine::tokens(text.toStdString()), options);
    // Neither a missing preview nor one with a null image produces a record, and the reference
    // keeps its link.
    EXPECT_TRUE(styled.previews.empty());
    EXPECT_EQ(asked, (std::vector<QString>{asset1, asset2}));
    EXPECT_EQ(styled.characterAt(2).link, asset1);
}

TEST(InlinePreviews, TheCacheAsksOncePerSourceUntilTheRevisionChanges) {
    MobileInlinePreviewCache cache;
    const auto note = Uuid::random();
    int asked = 0;
    bool usable = false;
    MobileInlinePreviewCache::Provider provider = [&](const QString&) -> std::optional<MobileInlineImage> {
        ++asked;
        if (!usable) return std::nullopt;
        return MobileInlineImage(picture(10, 10), "x", {}, {});
    };
    // Within one note and revision, a miss is asked again, while a usable preview is kept and
    // reused, even across a repeated prepare with the same arguments.
    cache.prepare(note, 1, false);
    EXPECT_FALSE(cache.preview(asset1, provider));
    EXPECT_FALSE(cache.preview(asset1, provider));
    EXPECT_EQ(asked, 2);  // nothing usable is asked again

    usable = true;
    EXPECT_TRUE(cache.preview(asset1, provider));
    EXPECT_TRUE(cache.preview(asset1, provider));
    EXPECT_EQ(asked, 3);

    cache.prepare(note, 1, false);
    EXPECT_TRUE(cache.preview(asset1, provider));
    EXPECT_EQ(asked, 3);

    // A new revision, the same revision with the third argument true, or a different note each
    // empty the cache, so the next preview asks again: three more calls, six in all.
    for (auto change : {std::function<void()>([&] { cache.prepare(note, 2, false); }),
                        std::function<void()>([&] { cache.prepare(note, 2, true); }),
                        std::function<void()>([&] { cache.prepare(Uuid::random(), 2, true); })}) {
        change();
        EXPECT_EQ(cache.size(), 0u);
        EXPECT_TRUE(cache.preview(asset1, provider));
    }
    EXPECT_EQ(asked, 6);
}

// The preview views over an item standing in for the text view.
struct PreviewHost {
    // The window is shown and the item sized, so views parented to it have a scene to sit in.
    PreviewHost() {
        window.resize(400, 400);
        window.show();
        text.setParentItem(window.contentItem());
        text.setSize(QSizeF(400, 400));
    }
    // Each record covers ten characters from location, with the given size and target.
    MobilePreviewRecord record(const QString& target, QImage image, std::int64_t location, QSizeF size) {
        return {{location, 10}, MobileInlineImage(std::move(image), "photo", {}, {}), size, target};
    }
    void layout(const std::vector<MobilePreviewRecord>& records) {
        // Opening a view records its target in opened, so the tests can see which image was asked
        // for.
        previews.layout(records, &text, 22, lineRect, [this](const QString& target) { opened.push_back(target); });
    }

    QQuickWindow window;
    QQuickItem text;
    MobileInlinePreviews previews;
    std::vector<QString> opened;
    // Line n starts at y = 200 + n (so offsets map to distinct tops); offset 99 cannot be measured.
    MobileInlinePreviews::LineRect lineRect = [](int offset) -> std::optional<QRectF> {
        if (offset == 99) return std::nullopt;
        return QRectF(22, 200 + offset, 1, 20);
    };
};

TEST(InlinePreviews, ViewsSitAboveTheirLineAndAreReusedByTarget) {
    PreviewHost host;
    const QImage first = picture(20, 10);
    // The first view's top is its line's top less its height and 8: 200 + 10 - 100 - 8 = 102; the
    // second would be at 200 + 0 - 300 - 8 = -108 and is clamped to 0.
    host.layout({host.record(asset1, first, 10, {200, 100}), host.record(asset2, picture(10, 10), 0, {100, 300})});
    ASSERT_EQ(host.previews.views().size(), 2u);
    auto* view = host.previews.views()[0].data();
    EXPECT_EQ(view->parentItem(), &host.text);
    EXPECT_EQ(view->position(), QPointF(22, 200 + 10 - 100 - 8));
    EXPECT_EQ(view->size(), QSizeF(200, 100));
    // Near the top of the note a view never goes above the text.
    EXPECT_EQ(host.previews.views()[1]->y(), 0);

    // A restyle moves the same view; an unmeasurable record and a target no
    // longer referenced lose theirs.
    host.layout({host.record(asset1, first, 30, {200, 100}), host.record(asset2, picture(10, 10), 99, {100, 100})});
    ASSERT_EQ(host.previews.views().size(), 1u);
    EXPECT_EQ(host.previews.views()[0].data(), view);
    EXPECT_EQ(view->y(), 200 + 30 - 100 - 8);

    // Both openImage and accessibility activation call the open callback with the view's target; a
    // hidden view refuses activation and calls nothing.
    view->openImage();
    EXPECT_EQ(host.opened, std::vector<QString>{asset1});
    EXPECT_TRUE(view->accessibilityActivate());
    EXPECT_EQ(host.opened.size(), 2u);
    view->setVisible(false);
    EXPECT_FALSE(view->accessibilityActivate());
    EXPECT_EQ(host.opened.size(), 2u);

    // Clearing drops every view, detaches it from the text item and removes its open callback.
    host.previews.clear();
    EXPECT_TRUE(host.previews.views().empty());
    EXPECT_FALSE(view->hasOnOpen());
    EXPECT_EQ(view->parentItem(), nullptr);
}

TEST(InlinePreviews, ViewsAreAnnouncedByNameAsButtons) {
    PreviewHost host;
    auto unnamed = host.record(asset1, picture(10, 10), 0, {50, 50});
    // An empty name gives the generic accessible name and description.
    unnamed.image = MobileInlineImage(picture(10, 10), "", {}, {});
    host.layout({unnamed});
    auto* view = host.previews.views().at(0).data();
    QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
    ASSERT_NE(accessible, nullptr);
    EXPECT_EQ(accessible->text(QAccessible::Name), "Image attachment");
    EXPECT_EQ(accessible->text(QAccessible::Description), "Open image attachment");
    EXPECT_EQ(accessible->role(), QAccessible::Button);
    ASSERT_NE(accessible->actionInterface(), nullptr);
    // Pressing through the accessibility action opens the image like a tap.
    accessible->actionInterface()->doAction(QAccessibleActionInterface::pressAction());
    EXPECT_EQ(host.opened, std::vector<QString>{asset1});
}

}  // namespace
}  // namespace yelk
