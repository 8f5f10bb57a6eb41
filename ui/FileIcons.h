// The small file-type icons of the results list: one 16 x 16 icon per
// lower-case extension, asked of the desktop's icon theme once and kept,
// with an extension that has no such icon remembered as well, so that a
// repaint never asks twice.
#pragma once

#include <QHash>
#include <QIcon>
#include <QString>
#include <QVector>

class TFileIcons {
public:
    static constexpr int kIconSize = 16;

    // Makes sure the icon theme has file-type icons to give.
    TFileIcons();

    // The icon index of a file's type (by its extension, never by reading
    // the file), -1 when the theme has no 16 x 16 icon for it.
    int IndexOf(const QString& fileName);
    // Draws an icon at (x, y); selected: in the theme's selected look.
    void Draw(class QPainter& painter, int index, int x, int y, bool selected) const;
    int Count() const { return static_cast<int>(FIcons.size()); }
    // How often the theme was asked (each extension once).
    int Lookups() const { return FLookups; }

private:
    QHash<QString, int> FIndexByExt;
    QVector<QIcon> FIcons;
    int FLookups = 0;
};
