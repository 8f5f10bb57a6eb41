// Stable icon indexes for the shell layer: every icon key (a theme icon
// name) gets one index for the life of the process. Workers hand out
// indexes only; pixmaps are loaded on the GUI thread when an index is first
// drawn, from the icon theme or else from the style's standard icons, and a
// flush drops pixmaps, never indexes.
#pragma once

#include <QHash>
#include <QPixmap>
#include <QString>
#include <QStringList>

#include <mutex>

class IconRegistry {
public:
    static constexpr int kUnknownFile = 0;
    static constexpr int kFolder = 1;
    static constexpr int kOpenFolder = 2;
    static constexpr int kLinkEmblem = 29;
    static constexpr int kUnreadableEmblem = 30;
    static constexpr int kFirstDynamic = 32;

    static IconRegistry& Instance();

    // The index of a key, added on first use; an empty key is the unknown file.
    int IndexOf(const QString& key);
    QString KeyOf(int index) const;
    int Count() const;
    // GUI thread only: the icon of an index at a size in pixels; a null
    // pixmap for an index no key holds.
    QPixmap Pixmap(int index, int size);
    void FlushPixmaps();

private:
    IconRegistry();
    mutable std::mutex m_lock;  // guards m_keys and m_indexes
    QStringList m_keys;
    QHash<QString, int> m_indexes;
    QHash<quint64, QPixmap> m_pixmaps;  // GUI thread only: (index, size)
};
