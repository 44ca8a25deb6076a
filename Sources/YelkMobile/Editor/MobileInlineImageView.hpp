#pragma once
// The view of one inline image preview, laid over the editor's text in the
// gap the styling opened above the reference's line, and the placement of
// those views after each restyle (reused by target, so restyling while typing
// moves the existing views instead of replacing them).

#include <QPointer>
#include <QQuickPaintedItem>
#include <functional>
#include <optional>
#include <vector>

#include "Editor/MobileMarkdownStyling.hpp"

namespace yelk {

class MobileInlineImageView : public QQuickPaintedItem {
    Q_OBJECT
public:
    /// A view of `image` for the image source `target`; it opens nothing until `setOnOpen`.
    MobileInlineImageView(MobileInlineImage image, QString target, QQuickItem* parent = nullptr);

    const MobileInlineImage& image() const { return image_; }
    const QString& target() const { return target_; }
    /// Replaces the preview; redraws only when the picture or the crop changed.
    void setImage(MobileInlineImage image);
    /// What a click or an accessibility activation runs; empty runs nothing.
    void setOnOpen(std::function<void()> onOpen) { onOpen_ = std::move(onOpen); }
    bool hasOnOpen() const { return static_cast<bool>(onOpen_); }

    /// Runs the open action when one is set.
    Q_INVOKABLE void openImage();
    /// Runs the open action and answers true, unless the view is disabled,
    /// hidden, outside a window or has no action.
    Q_INVOKABLE bool accessibilityActivate();

    void paint(QPainter* painter) override;

protected:
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;

private:
    MobileInlineImage image_;
    QString target_;
    std::function<void()> onOpen_;
};

/// The preview views of one editor.
class MobileInlinePreviews {
public:
    /// Where the first line of text at a UTF-16 offset sits, in the
    /// coordinates of the view the previews are placed in; nothing when
    /// the offset cannot be measured.
    using LineRect = std::function<std::optional<QRectF>(int offset)>;

    /// Places one view per record (the records of a styling pass) in
    /// `parent`, 8 pixels above the first line of its reference and
    /// `leftInset` from the left, reusing views by target; removes the rest.
    /// Each view's open action calls `open` with its target.
    void layout(const std::vector<MobilePreviewRecord>& records, QQuickItem* parent, double leftInset,
                const LineRect& lineRect, const std::function<void(const QString& target)>& open);
    /// Removes every view (source mode, a note change, a composition, the editor leaving).
    void clear();
    /// The views placed by the last layout, in its order.
    const std::vector<QPointer<MobileInlineImageView>>& views() const { return views_; }

private:
    std::vector<QPointer<MobileInlineImageView>> views_;
};

}  // namespace yelk
