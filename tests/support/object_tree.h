#pragma once

// Finding the window's items by objectName, for the UI tests, the screenshot tour and the
// benchmarks alike.

#include <QList>
#include <QObject>
#include <QQuickItem>
#include <QSet>
#include <QString>

namespace qelo::test {

enum class TreeWalk {
    items, // the visual tree only: an item's child items
    itemsAndObjects, // QObject children too: a dialog's items live in the overlay, not below it
};

// Every object below root, root included, whose objectName is name, breadth first.
inline QList<QObject *> objectsNamed(QObject *root, const QString &name, TreeWalk walk = TreeWalk::itemsAndObjects)
{
    QList<QObject *> found;
    QSet<QObject *> seen;
    QList<QObject *> queue{root};
    while (!queue.isEmpty()) {
        QObject *o = queue.takeFirst();
        if (!o || seen.contains(o))
            continue;
        seen.insert(o);
        if (o->objectName() == name)
            found.append(o);
        if (walk == TreeWalk::itemsAndObjects)
            queue.append(o->children());
        if (auto *item = qobject_cast<QQuickItem *>(o))
            for (QQuickItem *child : item->childItems())
                queue.append(child);
    }
    return found;
}

// The shown items of that name, breadth first.
inline QList<QQuickItem *> shownItemsNamed(QObject *root, const QString &name,
                                           TreeWalk walk = TreeWalk::itemsAndObjects)
{
    QList<QQuickItem *> shown;
    for (QObject *o : objectsNamed(root, name, walk))
        if (auto *item = qobject_cast<QQuickItem *>(o); item && item->isVisible())
            shown.append(item);
    return shown;
}

enum class Visibility { shown, any };

// The first item of that name in root's visual tree, root itself left out; null when none.
inline QQuickItem *itemInside(QQuickItem *root, const QString &name, Visibility visibility = Visibility::shown)
{
    for (QObject *o : objectsNamed(root, name, TreeWalk::items)) {
        auto *item = qobject_cast<QQuickItem *>(o);
        if (item && item != root && (visibility == Visibility::any || item->isVisible()))
            return item;
    }
    return nullptr;
}

} // namespace qelo::test
