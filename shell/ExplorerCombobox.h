// The path box of the explorer controls: the current folder's icon and
// name in an edit that takes a typed path (Enter goes there, or says which
// part does not exist), a button that drops down an explorer tree of the
// namespace, and a completion list while the user types. Linked to an
// explorer tree, it follows the tree's folder and the tree follows it.
#pragma once

#include "shell/DODevizOzevuzuzu.h"

#include <QLineEdit>
#include <QPointer>
#include <QStyleOptionComboBox>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>

class TCustomVXExplorerCombobox;
class TCustomVXExplorerTree;
class TPopupAutoCompleteDropDown;
class TPopupAutoCompleteOptions;
class TPopupExplorerDropDown;
class TPopupExplorerOptions;
class TXETChangeLink;

using TXETResolvePathEvent =
    std::function<void(TCustomVXExplorerCombobox* sender, const QString& path, std::unique_ptr<TNamespace>& ns)>;
using TXETPathChangingEvent = std::function<void(TCustomVXExplorerCombobox* sender, TNamespace* ns, bool& allow)>;
using TXETPathChangeEvent = std::function<void(TCustomVXExplorerCombobox* sender, TNamespace* ns)>;
using TXETInvalidPathEvent = std::function<void(TCustomVXExplorerCombobox* sender, const QString& path)>;
using TXETComboDrawEvent = std::function<void(TCustomVXExplorerCombobox* sender, QPainter* canvas, QRect clientRect,
                                              QRect buttonRect, uint8_t buttonState, int stage, bool& defaultDraw)>;

enum TExplorerComboOption : uint8_t {
    ecoThreadedImages = 1u << 0,
    ecoThemeAware = 1u << 1,
    ecoSelectCurrentFolder = 1u << 2,
};
using TExplorerComboOptions = uint8_t;

enum TComboButtonState : uint8_t {
    bsDispatching = 1u << 0,
    bsHot = 1u << 1,
    bsPressed = 1u << 2,
    bsPressedOutside = 1u << 3,
};

// The edit inside the box.
class TComboEdit : public QLineEdit {
public:
    explicit TComboEdit(TCustomVXExplorerCombobox* comboBox);
    TCustomVXExplorerCombobox* ComboBox() const { return FComboBox; }
    // Sets the text as the program's own (not modified by the user).
    void SetEditText(const QString& value);
    bool Modified() const { return FModified; }
    // Resolves the typed text and goes there, opens it, or says which part
    // does not exist.
    void ExecutePath();
    void ShowDropDown(bool autoComplete);
    virtual void DoInvalidPath(const QString& path);
    static void ShowInvalidPathMessage(const QString& path);
    // For a path that may well be there but whose status cannot be read (a
    // folder above it without search permission): not called missing, so the
    // user does not look for a typing error that is not there.
    static void ShowUnreachablePathMessage(const QString& path, int error);
    // Selects from the first part of text that is not an existing folder.
    void InvalidPath(const QString& text);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    void keyReleaseEvent(QKeyEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void textChangedByAnyone();
    void openExecutedFile(const QString& text, PItemIDList pidl);
    // The file-system folder the box shows, or "".
    QString shownFolder() const;
    TCustomVXExplorerCombobox* FComboBox;
    bool FKeyDown = false;
    bool FModified = false;
    bool FSuppressAutoComplete = false;
    bool FCompletionPending = false;
};

class TCustomVXExplorerCombobox : public QWidget {
public:
    explicit TCustomVXExplorerCombobox(QWidget* parent = nullptr);
    ~TCustomVXExplorerCombobox() override;

    TComboEdit* Edit() const { return FEdit; }
    // The drop-downs and their option objects come from the factory operations on first use (see
    // ensureDropDowns).
    TPopupExplorerDropDown* ExplorerDropDown() const { ensureDropDowns(); return FExplorerDropDown; }
    TPopupAutoCompleteDropDown* AutoCompleteDropDown() const { ensureDropDowns(); return FAutoCompleteDropDown; }
    TPopupExplorerOptions* ExplorerOptions() const { ensureDropDowns(); return FExplorerOptions.get(); }
    TPopupAutoCompleteOptions* AutoCompleteOptions() const { ensureDropDowns(); return FAutoCompleteOptions.get(); }

    TNamespace* SelectedNamespace() const { return FSelectedNamespace.get(); }
    // Shows a copy of ns (none clears); the path-changing handler and the
    // folder's own browse check may refuse it.
    void SetSelectedNamespace(TNamespace* ns);
    // Shows the item of a path (false when no item is found).
    bool SetSelectedPath(const QString& path);
    bool Active() const { return FActive; }
    virtual void SetActive(bool value);
    TExplorerComboOptions Options() const { return FOptions; }
    void SetOptions(TExplorerComboOptions value);
    int ImageIndex = -1;
    // Which name the edit shows: 0 the normal name, 1 the address-bar path.
    uint8_t TextMode = 0;
    uint8_t ButtonState() const { return FButtonState; }
    QRect ButtonRect() const { return FButtonRect; }
    bool Themed() const { return FThemed; }
    bool MouseInControl() const { return FMouseInControl; }

    // The tree this box follows and that follows it, through the change dispatch.
    TCustomVXExplorerTree* LinkedTree() const { return FLinkedTree; }
    void SetLinkedTree(TCustomVXExplorerTree* tree);

    TXETResolvePathEvent OnResolvePath;
    TXETPathChangingEvent OnPathChanging;
    TXETPathChangeEvent OnPathChange;
    TXETInvalidPathEvent OnInvalidPath;
    TXETComboDrawEvent OnDraw;

    // Opens the explorer drop-down on the shown folder; returns when it closes.
    void DropDown();
    void UpdateEditText(bool selectAll);
    void UpdateEditBounds();
    enum TComboPart { cpFrame = 0, cpClient = 1, cpButton = 2, cpIcon = 3, cpEdit = 4 };
    QRect CalcRect(TComboPart part) const;
    int GetDefaultHeight() const;
    bool MouseInButton() const;
    void UpdateButtonState();
    int GetImageIndex();
    void PaintTo(QPainter& painter);

    virtual void ChangeLinkDispatch(PCItemIDList pidl);
    virtual void DoResolvePath(const QString& path, std::unique_ptr<TNamespace>& ns);
    virtual void DoDraw(QPainter* canvas, QRect clientRect, QRect buttonRect, uint8_t buttonState, int stage,
                        bool& defaultDraw);
    virtual void DoPathChange(TNamespace* ns);
    virtual void DoPathChanging(TNamespace* ns, bool& allow);
    void ChangeLinkChanging(QWidget* server, PCItemIDList pidl);
    void ChangeLinkFreeing(TXETChangeLink* link);

    QSize sizeHint() const override;

protected:
    // A descendant may return its own classes.
    virtual TPopupAutoCompleteDropDown* CreatePopupAutoCompleteDropDown();
    virtual std::unique_ptr<TPopupAutoCompleteOptions> CreatePopupAutoCompleteOptions(TPopupAutoCompleteDropDown* dropDown);
    virtual TPopupExplorerDropDown* CreatePopupExplorerDropDown();
    virtual std::unique_ptr<TPopupExplorerOptions> CreatePopupExplorerOptions(TPopupExplorerDropDown* dropDown);
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void showEvent(QShowEvent* event) override;

private:
    friend class TComboEdit;
    void ensureDropDowns() const;
    // The edit got the focus or the focus left the box.
    void editFocusChanged(bool in);
    void hoverCheck();
    // Opens the explorer drop-down once the event that asked for it is done.
    void dropDownLater(bool fromButton);
    void fontChanged();
    // The style's description of the box in its current state.
    QStyleOptionComboBox comboStyleOption() const;
    TComboEdit* FEdit;
    mutable TPopupExplorerDropDown* FExplorerDropDown = nullptr;
    mutable std::unique_ptr<TPopupExplorerOptions> FExplorerOptions;
    mutable TPopupAutoCompleteDropDown* FAutoCompleteDropDown = nullptr;
    mutable std::unique_ptr<TPopupAutoCompleteOptions> FAutoCompleteOptions;
    std::unique_ptr<TNamespace> FSelectedNamespace;
    std::unique_ptr<QTimer> FHoverTimer;
    TCustomVXExplorerTree* FLinkedTree = nullptr;
    QRect FButtonRect;
    uint8_t FButtonState = 0;
    TExplorerComboOptions FOptions = 0;
    bool FActive = false;
    bool FThemed = true;
    bool FMouseInControl = false;
    bool FFirstShown = false;
    bool FDropDownPending = false;
};

class TVXExplorerCombobox : public TCustomVXExplorerCombobox {
public:
    using TCustomVXExplorerCombobox::TCustomVXExplorerCombobox;
};

// The first folder directly under the Desktop and then under the computer
// folder whose name is name (any case); none when nothing matches.
std::unique_ptr<TNamespace> FindSpecialFolderByName(const QString& name);
// Also matches the Desktop's own name, and any item (not only folders)
// under the Desktop; the computer folder is not searched.
std::unique_ptr<TNamespace> FindDesktopItemByName(const QString& name);
