// The recent projects: a short list kept in the settings store ("MRU1" ..
// "MRUn" under one key) and shown as numbered items of a menu (File > Reopen).
#pragma once

#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QAction;
class QMenu;

class TMostRecentFiles : public QObject {
    Q_OBJECT
public:
    // Tag of the menu items it makes.
    static constexpr int kItemTag = 195894762;

    explicit TMostRecentFiles(QObject* parent = nullptr);
    // Saves the list when a key is set.
    ~TMostRecentFiles() override;

    unsigned MaxFiles() const { return FMaxFiles; }
    // Clamped to 1..8.
    void SetMaxFiles(unsigned count);
    // The whole path, or the file name alone, in the menu.
    bool ShowFullPath() const { return FShowFullPath; }
    void SetShowFullPath(bool full);
    bool RemoveMissingFiles = false;
    void SetOwnerMenu(QMenu* menu);
    // Where among the menu's own items the list starts (clamped to their
    // count); a separator parts the list from items before and after it.
    unsigned MenuPosition() const { return FMenuPosition; }
    void SetMenuPosition(unsigned position);
    // A second menu (a popup) that shows the same items.
    void SetOwnerPopupMenu(QMenu* menu);
    QString RegPath() const { return FRegPath; }
    // A non-blank key loads the list from it.
    void SetRegPath(const QString& key);
    const QStringList& FileList() const { return FFiles; }

    void LoadFromRegistry();
    // Raises qm::registry::RegistryError when the store cannot be written.
    void SaveToRegistry() const;
    void RebuildMenu();
    // Nothing happens while no menu is set.
    void AddFile(const QString& fileName);
    // What choosing entry `index` does.
    void Choose(int index);

    std::function<void(const QString& fileName)> OnMenuClick;
    std::function<void(const QString& fileName)> OnFileNotExist;

private:
    unsigned FMaxFiles = 4;
    QString FRegPath;
    QStringList FFiles;
    QPointer<QMenu> FMenu;
    QPointer<QMenu> FPopup;
    unsigned FMenuPosition = 0;
    bool FShowFullPath = true;
};
