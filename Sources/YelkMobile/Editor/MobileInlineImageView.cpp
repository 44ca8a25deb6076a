/*
 * Shows each inline preview as a painted item that opens its target on a tap or an accessibility
 * press. A factory installed once exposes every such item to assistive tools as a button with a
 * press action. `MobileInlinePreviews` owns the views of one editor. After each restyle, `layout`
 * pools the old views by target and gives each record one of them, or a new one. It positions it
 * above its line and reparents it into the layer, then deletes the views left unused.
 */
#include "Editor/MobileInlineImageView.hpp"

#include <QAccessible>
#include <QAccessibleObject>
#include <QMouseEvent>
#include <QPainter>
#include <QQuickWindow>
#include <cmath>
#include <map>

namespace yelk {

namespace {

// Pixels between a preview's bottom edge and the top of its reference's line.
constexpr double gapAboveLine = 8;

// What assistive tools read of a preview: its name, the hint, an image that
// is a button, and the press action that opens it.
class AccessiblePreview final : public QAccessibleObject, public QAccessibleActionInterface {
public:
    explicit AccessiblePreview(MobileInlineImageView* view) : QAccessibleObject(view) {}

    MobileInlineImageView* view() const { return static_cast<MobileInlineImageView*>(object()); }

    QAccessibleInterface* parent() const override {
        // The accessible parent is the parent item, else the window, else none.
        auto* item = view()->parentItem();
        if (item) return QAccessible::queryAccessibleInterface(item);
        return view()->window() ? QAccessible::queryAccessibleInterface(view()->window()) : nullptr;
    }
    QAccessibleInterface* child(int) const override { return nullptr; }
    int childCount() const override { return 0; }
    int indexOfChild(const QAccessibleInterface*) const override { return -1; }
    QString text(QAccessible::Text kind) const override {
        if (kind == QAccessible::Name) return view()->image().accessibleName();
        if (kind == QAccessible::Description) return QStringLiteral("Open image attachment");
        return {};
    }
    QAccessible::Role role() const override { return QAccessible::Button; }
    QAccessible::State state() const override {
        QAccessible::State state;
        state.invisible = !view()->isVisible();
        state.disabled = !view()->isEnabled();
        return state;
    }
    QRect rect() const override {
        // Maps the view's box to the scene and then to screen coordinates; outside a window it is
        // empty.
        if (!view()->window()) return {};
        const QRectF scene = view()->mapRectToScene(QRectF(0, 0, view()->width(), view()->height()));
        return QRectF(view()->window()->mapToGlobal(scene.topLeft().toPoint()), scene.size()).toRect();
    }
    void* interface_cast(QAccessible::InterfaceType type) override {
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override { return {pressAction()}; }
    void doAction(const QString& name) override {
        if (name == pressAction()) view()->accessibilityActivate();
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }
};

QAccessibleInterface* previewAccessibility(const QString& className, QObject* object) {
    // Only this class gets an interface here; other objects get nullptr so other factories or the
    // defaults handle them.
    if (className == QLatin1String(MobileInlineImageView::staticMetaObject.className())) {
        return new AccessiblePreview(static_cast<MobileInlineImageView*>(object));
    }
    return nullptr;
}

void installAccessibility() {
    // The static local is initialised once, so the factory is installed once however many views
    // are made.
    static const bool installed = [] {
        QAccessible::installFactory(previewAccessibility);
        return true;
    }();
    (void)installed;
}

}  // namespace

MobileInlineImageView::MobileInlineImageView(MobileInlineImage image, QString target, QQuickItem* parent)
    : QQuickPaintedItem(parent), image_(std::move(image)), target_(std::move(target)) {
    installAccessibility();
    setOpaquePainting(false);
    setAntialiasing(true);
    // Only the left button is accepted, so only it reaches the tap handlers below.
    setAcceptedMouseButtons(Qt::LeftButton);
    setObjectName(QStringLiteral("mobile.note.inlineImage"));
}

void MobileInlineImageView::setImage(MobileInlineImage image) {
    // Name and display width changes alone skip the repaint, since painting uses only the picture
    // and the crop.
    const bool redraw = image.image().cacheKey() != image_.image().cacheKey() || image.crop() != image_.crop();
    image_ = std::move(image);
    if (redraw) update();
}

void MobileInlineImageView::openImage() {
    if (onOpen_) onOpen_();
}

bool MobileInlineImageView::accessibilityActivate() {
    if (!isEnabled() || !isVisible() || !window() || !onOpen_) return false;
    onOpen_();
    return true;
}

void MobileInlineImageView::paint(QPainter* painter) { image_.paint(*painter, QRectF(0, 0, width(), height())); }

// The press is accepted so this item also receives the matching release.
void MobileInlineImageView::mousePressEvent(QMouseEvent* event) { event->accept(); }

void MobileInlineImageView::mouseReleaseEvent(QMouseEvent* event) {
    // A completed tap: released inside the view.
    if (contains(event->position())) openImage();
    event->accept();
}

void MobileInlinePreviews::layout(const std::vector<MobilePreviewRecord>& records, QQuickItem* parent,
                                  double leftInset, const LineRect& lineRect,
                                  const std::function<void(const QString& target)>& open) {
    // Without a parent there is nowhere to place views, so all are removed.
    if (!parent) {
        clear();
        return;
    }
    // A multimap because one target can appear in several references; each record takes at most
    // one view with its target.
    std::multimap<QString, QPointer<MobileInlineImageView>> pool;
    for (const auto& view : views_) {
        if (view) pool.emplace(view->target(), view);
    }
    std::vector<QPointer<MobileInlineImageView>> placed;
    for (const auto& record : records) {
        const auto rect = lineRect ? lineRect(static_cast<int>(record.range.location)) : std::nullopt;
        // A record whose line cannot be measured gets no view, and its old view is deleted with
        // the unused ones below.
        if (!rect || rect->isNull() || !std::isfinite(rect->top())) continue;
        QPointer<MobileInlineImageView> view;
        if (auto found = pool.find(record.target); found != pool.end()) {
            view = found->second;
            pool.erase(found);
            view->setImage(record.image);
        } else {
            view = new MobileInlineImageView(record.image, record.target);
        }
        // Example: a line top of 300 and a preview 200 high give y = 300 − 200 − 8 = 92; a result
        // below 0 is clamped to 0.
        view->setPosition(QPointF(leftInset, std::max(rect->top() - record.size.height() - gapAboveLine, 0.0)));
        view->setSize(record.size);
        const QString target = record.target;
        // Reset on every layout so a reused view calls the current `open`.
        view->setOnOpen([open, target] {
            if (open) open(target);
        });
        if (view->parentItem() != parent) {
            view->setParentItem(parent);
            // Setting the QObject parent too ties the view's lifetime to the layer.
            view->setParent(parent);
        }
        placed.push_back(view);
    }
    for (auto& [target, view] : pool) {
        if (!view) continue;
        // Unused views lose their open action and leave the scene at once, and are then deleted
        // later, since one may be mid-event.
        view->setOnOpen({});
        view->setParentItem(nullptr);
        view->deleteLater();
    }
    views_ = std::move(placed);
}

void MobileInlinePreviews::clear() {
    // Same removal as for unused views in `layout`, applied to every view still alive.
    for (auto& view : views_) {
        if (!view) continue;
        view->setOnOpen({});
        view->setParentItem(nullptr);
        view->deleteLater();
    }
    views_.clear();
}

}  // namespace yelk
