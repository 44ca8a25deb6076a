/*
 * Presents the fixed list from NoteTemplate::all() to QML as a flat list model. Every row is read
 * straight from that list, so the model keeps no copy and no state of its own. Each role name maps
 * to one string field of a template.
 */
#include "Workflow/YelkTemplatePickerModel.hpp"

#include "YelkCore/Services/NoteTemplate.hpp"

namespace yelk {

YelkTemplatePickerModel::YelkTemplatePickerModel(QObject* parent) : QAbstractListModel(parent) {}

int YelkTemplatePickerModel::rowCount(const QModelIndex& parent) const {
    // A valid parent would mean a child level, and a flat list has none.
    return parent.isValid() ? 0 : static_cast<int>(NoteTemplate::all().size());
}

QVariant YelkTemplatePickerModel::data(const QModelIndex& index, int role) const {
    // Rows past the end give an empty QVariant instead of indexing beyond the list.
    if (!index.isValid() || index.row() >= rowCount()) return {};
    const NoteTemplate& entry = NoteTemplate::all()[static_cast<std::size_t>(index.row())];
    switch (role) {
        case TemplateIDRole: return QString::fromStdString(entry.id);
        case NameRole: return QString::fromStdString(entry.name);
        case SymbolRole: return QString::fromStdString(entry.symbol);
        case DetailRole: return QString::fromStdString(entry.detail);
        default: return {};
    }
}

QHash<int, QByteArray> YelkTemplatePickerModel::roleNames() const {
    return {{TemplateIDRole, "templateID"}, {NameRole, "name"}, {SymbolRole, "symbol"}, {DetailRole, "detail"}};
}

// Requires at least one template, since front() is called without a check.
QString YelkTemplatePickerModel::firstID() const { return QString::fromStdString(NoteTemplate::all().front().id); }

}  // namespace yelk
