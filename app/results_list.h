// The search results list as assistive tools see it: one item per hit (its title row and snippet row are one
// item, named by the title and described by the snippet), where the view itself shows two rows per hit.
#pragma once

#include <QAccessible>
#include <QHash>
#include <QListView>

namespace tessary {

class ResultsList : public QListView
{
    Q_OBJECT
    Q_DISABLE_COPY_MOVE(ResultsList)

public:
    explicit ResultsList(QWidget *parent = nullptr);
    ~ResultsList() override;

    void setModel(QAbstractItemModel *model) override;

    // Hits shown (two rows each) and the texts assistive tools get for hit k.
    int hit_count() const;
    QString hit_name(int k) const;
    QString hit_description(int k) const;
    // The accessible item of hit k (made on first use, dropped when the results change).
    QAccessibleInterface *hit_interface(int k);
    int hit_of(QAccessibleInterface *item) const;

protected:
    void currentChanged(const QModelIndex &current, const QModelIndex &previous) override;
    void selectionChanged(const QItemSelection &selected, const QItemSelection &deselected) override;

private:
    void _drop_hit_interfaces();

    QHash<int, QAccessible::Id> _hit_ids;
};

} // namespace tessary
