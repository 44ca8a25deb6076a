#pragma once
// The template picker's rows: the fixed note templates in their order, each
// with its id, name, symbol and one-line detail.

#include <QAbstractListModel>
#include <QtQmlIntegration>

namespace yelk {

class YelkTemplatePickerModel : public QAbstractListModel {
    Q_OBJECT
    QML_ELEMENT
public:
    enum Role { TemplateIDRole = Qt::UserRole + 1, NameRole, SymbolRole, DetailRole };
    Q_ENUM(Role)

    explicit YelkTemplatePickerModel(QObject* parent = nullptr);

    int rowCount(const QModelIndex& parent = {}) const override;
    QVariant data(const QModelIndex& index, int role) const override;
    QHash<int, QByteArray> roleNames() const override;
    /// The id of the first template, where a screen reader starts.
    Q_INVOKABLE QString firstID() const;
};

}  // namespace yelk
