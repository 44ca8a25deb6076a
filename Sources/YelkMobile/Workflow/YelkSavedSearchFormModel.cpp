/*
 * Holds the form's working copy of one saved search and maps "Look in" rows onto library filters:
 * rows 0 to 4 are the fixed collections, and each later row is one tag. `begin` fills the copy,
 * the tags and the row titles, then re-announces every field. `end` reuses `begin` with no
 * workflow, which makes `ready` false. `save` passes the copy to the workflow and turns a thrown
 * error into `errorMessage`; only on success does it call the callback and emit `saved`.
 */
#include "Workflow/YelkSavedSearchFormModel.hpp"

#include <array>

#include "Platform/Text.hpp"

namespace yelk {

namespace {

/// The collections "Look in" offers before the tags, in order.
const std::array<LibraryFilter, 5>& fixedCollections() {
    // Built once; this order fixes the row numbers that both `lookInIndex` and `setLookInIndex`
    // rely on.
    static const std::array<LibraryFilter, 5> filters{LibraryFilter::all(), LibraryFilter::untagged(),
                                                      LibraryFilter::tasks(), LibraryFilter::archive(),
                                                      LibraryFilter::trash()};
    return filters;
}

}  // namespace

YelkSavedSearchFormModel::YelkSavedSearchFormModel(QObject* parent) : QObject(parent) {}

void YelkSavedSearchFormModel::setNavigation(MobileRootNavigation* navigation) {
    if (navigation_ == navigation) return;
    navigation_ = navigation;
    emit navigationChanged();
}

void YelkSavedSearchFormModel::begin(std::shared_ptr<LibraryWorkflow> workflow, const SavedSearch& search,
                                     const QStringList& tags, OnSave onSave) {
    // `ready` is sampled first so that `readyChanged` fires only when it actually flips.
    const bool wasReady = ready();
    workflow_ = std::move(workflow);
    search_ = search;
    tags_ = tags;
    onSave_ = std::move(onSave);
    QStringList rows;
    // With tags "work" and "home/x", the rows are the five collection titles, then "#work" and
    // "#home/x".
    for (const LibraryFilter& filter : fixedCollections()) rows << QString::fromStdString(filter.title());
    for (const QString& tag : tags_) rows << QStringLiteral("#") + tag;
    lookIn_ = rows;
    setErrorMessage(QString());
    emit lookInChanged();
    emit nameChanged();
    emit queryChanged();
    emit filterChanged();
    if (wasReady != ready()) emit readyChanged();
}

void YelkSavedSearchFormModel::begin() {
    // The search and the workflow both come from the navigation; missing either leaves the form
    // with nothing to edit.
    const auto search = navigation_ ? navigation_->editedSearch() : std::nullopt;
    const auto workflow = navigation_ ? navigation_->workflow() : nullptr;
    if (!search || !workflow) {
        end();
        return;
    }
    MobileLibrary* library = navigation_->library();
    // The guard makes the save callback do nothing if the navigation is gone by then.
    const QPointer<MobileRootNavigation> navigation = navigation_;
    begin(workflow, *search, library ? library->tags() : QStringList(), [navigation](const SavedSearch& saved) {
        if (navigation) navigation->applySavedSearch(saved);
    });
}

void YelkSavedSearchFormModel::end() { begin(nullptr, SavedSearch{}, {}, nullptr); }

void YelkSavedSearchFormModel::setName(const QString& name) {
    const std::string value = name.toStdString();
    if (search_.name == value) return;
    search_.name = value;
    emit nameChanged();
}

void YelkSavedSearchFormModel::setQuery(const QString& query) {
    const std::string value = query.toStdString();
    if (search_.query == value) return;
    search_.query = value;
    emit queryChanged();
}

int YelkSavedSearchFormModel::lookInIndex() const {
    const auto& fixed = fixedCollections();
    // The first fixed collection equal to the filter wins; only a tag filter falls through to the
    // tag rows.
    for (std::size_t i = 0; i < fixed.size(); ++i) {
        if (fixed[i] == search_.filter) return static_cast<int>(i);
    }
    if (search_.filter.kind() != LibraryFilter::Kind::tag) return -1;
    const int tag = static_cast<int>(tags_.indexOf(QString::fromStdString(search_.filter.tagPath())));
    // With tags ["a", "b"], a filter on tag "b" maps to row 5 + 1 = 6; a tag missing from the list
    // gives -1.
    return tag < 0 ? -1 : static_cast<int>(fixed.size()) + tag;
}

void YelkSavedSearchFormModel::setLookInIndex(int index) {
    const int fixedCount = static_cast<int>(fixedCollections().size());
    // Valid rows run from 0 to 4 plus the tag count; with two tags that is 0 to 6.
    if (index < 0 || index >= fixedCount + tags_.size()) return;
    LibraryFilter filter = index < fixedCount ? fixedCollections()[static_cast<std::size_t>(index)]
                                              : LibraryFilter::tag(tags_[index - fixedCount].toStdString());
    if (filter == search_.filter) return;
    search_.filter = std::move(filter);
    emit filterChanged();
}

bool YelkSavedSearchFormModel::canSave() const {
    // Only the name is checked, trimmed of white space and line breaks; the query may be empty.
    return ready() && !text::trimmingWhiteSpaceAndLineBreaks(search_.name).empty();
}

void YelkSavedSearchFormModel::setErrorMessage(const QString& message) {
    if (errorMessage_ == message) return;
    errorMessage_ = message;
    emit errorMessageChanged();
}

bool YelkSavedSearchFormModel::save() {
    if (!canSave()) return false;
    try {
        // If this throws, the edited fields and the callback are left as they were.
        workflow_->saveSearch(search_);
    } catch (const std::exception& error) {
        setErrorMessage(QString::fromUtf8(error.what()));
        return false;
    }
    // The callback may end the editing: it gets copies of the search and of itself.
    const SavedSearch typed = search_;
    if (const OnSave callback = onSave_) callback(typed);
    emit saved();
    return true;
}

}  // namespace yelk
