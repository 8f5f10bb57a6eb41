#include "shell/ExplorerCombobox.h"

#include "platform/FileSystem.h"
#include "shell/ExplorerListview.h"
#include "shell/IconRegistry.h"
#include "shell/PopupDropDowns.h"
#include "shell/ShCommonObjects.h"
#include "shell/ShCommonUtilities.h"

#include <QApplication>
#include <QCursor>
#include <QFileInfo>
#include <QKeyEvent>
#include <QPainter>
#include <QPointer>
#include <QStyle>
#include <QStyleOptionComboBox>
#include <QStyleOptionFocusRect>
#include <qdrawutil.h>

#include <cstdlib>

namespace {

constexpr int kDefaultWidth = 300;
constexpr int kDefaultHeight = 23;
constexpr int kHoverIntervalMs = 125;
constexpr int kSmallIconSize = 16;
const QString kInvalidPathCaption = QStringLiteral("Invalid Path");

// The first child of folder (folders only unless allKinds, never hidden
// ones) whose normal name is name in any case.
std::unique_ptr<TNamespace> findChildByName(TNamespace* folder, const QString& name, bool allKinds)
{
    if (!folder)
        return nullptr;
    std::unique_ptr<TNamespace> found;
    folder->EnumerateChildren(
        0, true, allKinds, false,
        [&](uintptr_t, PItemIDList child, TNamespace* parent, void*, bool& stop) {
            PItemIDList absolute = GlobalPIDLManager->AppendPIDL(parent->AbsolutePIDL(), child);
            std::free(child);
            auto item = std::make_unique<TNamespace>(absolute, nullptr);
            if (item->GetNameNormal().compare(name, Qt::CaseInsensitive) == 0) {
                found = std::move(item);
                stop = true;
            }
            return true;
        },
        nullptr);
    return found;
}

// The folder part of a path after one trailing "/" is dropped: "/usr/share/"
// gives "/usr/", and the root keeps its "/".
QString parentFolderText(const QString& text)
{
    QString stripped = text;
    if (stripped.size() > 1 && stripped.endsWith('/'))
        stripped.chop(1);
    const int slash = int(stripped.lastIndexOf('/'));
    return slash < 0 ? QString() : stripped.left(slash + 1);
}

} // namespace

std::unique_ptr<TNamespace> FindSpecialFolderByName(const QString& name)
{
    if (auto found = findChildByName(SpecialFolderDesktop, name, false))
        return found;
    return findChildByName(SpecialFolderComputer, name, false);
}

std::unique_ptr<TNamespace> FindDesktopItemByName(const QString& name)
{
    if (!SpecialFolderDesktop)
        return nullptr;
    if (SpecialFolderDesktop->GetNameNormal().compare(name, Qt::CaseInsensitive) == 0)
        return SpecialFolderDesktop->Clone(true);
    return findChildByName(SpecialFolderDesktop, name, true);
}

// ---- The edit ----

TComboEdit::TComboEdit(TCustomVXExplorerCombobox* comboBox) : QLineEdit(comboBox), FComboBox(comboBox)
{
    setFrame(false);
    setEnabled(false);
    connect(this, &QLineEdit::textChanged, this, [this] { textChangedByAnyone(); });
    // Only the user's own typing opens the completion list: a text the
    // program sets while a key is down (Enter showing the folder it went
    // to) must not.
    connect(this, &QLineEdit::textEdited, this, [this] {
        if (FKeyDown && FComboBox->Active() && !FSuppressAutoComplete)
            ShowDropDown(true);
        FSuppressAutoComplete = false;
    });
}

void TComboEdit::SetEditText(const QString& value)
{
    setText(value);
    FModified = false;
    FComboBox->update();
}

void TComboEdit::textChangedByAnyone()
{
    if (!FModified) {
        FModified = true;
        FComboBox->update();  // no icon while the text is the user's
    }
}

void TComboEdit::ShowDropDown(bool autoComplete)
{
    TPopupAutoCompleteDropDown* completion = FComboBox->AutoCompleteDropDown();
    TPopupExplorerDropDown* explorer = FComboBox->ExplorerDropDown();
    if (!autoComplete) {
        completion->RollUp(false);
        explorer->SetTargetPIDL(nullptr);
        explorer->RollDown(FComboBox, FComboBox);
        return;
    }
    explorer->RollUp(false);
    if (isReadOnly()) {
        completion->RollUp(false);
        return;
    }
    if (completion->DropState() & dsDropped) {
        completion->Tree()->AutoComplete(text());
        return;
    }
    // The list opens from the event loop, not from inside the edit's own
    // key handling, and already filled: its loop runs until it closes.
    if (FCompletionPending)
        return;
    FCompletionPending = true;
    QMetaObject::invokeMethod(
        this,
        [this] {
            FCompletionPending = false;
            TPopupAutoCompleteDropDown* list = FComboBox->AutoCompleteDropDown();
            list->Tree()->AutoComplete(text());
            list->RollDown(this, FComboBox);
        },
        Qt::QueuedConnection);
}

void TComboEdit::keyPressEvent(QKeyEvent* event)
{
    FKeyDown = true;
    const int key = event->key();
    const auto mods = event->modifiers() & ~Qt::KeypadModifier;
    if (key == Qt::Key_F4 && mods == Qt::NoModifier) {
        // Opens without a target: the Desktop is selected.
        TPopupExplorerDropDown* explorer = FComboBox->ExplorerDropDown();
        explorer->SetTargetPIDL(nullptr);
        explorer->RollDown(this, FComboBox);
        return;
    }
    if (key == Qt::Key_Down && mods == Qt::AltModifier) {
        ShowDropDown(false);
        return;
    }
    if (key == Qt::Key_Backspace && mods == Qt::ControlModifier) {
        FSuppressAutoComplete = true;
        setText(parentFolderText(text()));
        FSuppressAutoComplete = false;
        deselect();
        end(false);
        return;
    }
    if (key == Qt::Key_A && mods == Qt::ControlModifier) {
        FSuppressAutoComplete = true;
        QLineEdit::keyPressEvent(event);
        FSuppressAutoComplete = false;
        return;
    }
    if (key == Qt::Key_Return || key == Qt::Key_Enter) {
        event->accept();
        if (FComboBox->Active())
            ExecutePath();
        return;
    }
    QLineEdit::keyPressEvent(event);
    if (FComboBox->Active() && (key == Qt::Key_Backspace || event->text() == "."))
        ShowDropDown(true);
}

void TComboEdit::keyReleaseEvent(QKeyEvent* event)
{
    QLineEdit::keyReleaseEvent(event);
    FKeyDown = false;
}

void TComboEdit::focusInEvent(QFocusEvent* event)
{
    QLineEdit::focusInEvent(event);
    FComboBox->editFocusChanged(true);
    // Selected once the focus change has finished.
    QMetaObject::invokeMethod(this, [this] { selectAll(); }, Qt::QueuedConnection);
}

void TComboEdit::focusOutEvent(QFocusEvent* event)
{
    QLineEdit::focusOutEvent(event);
    // A popup (a drop-down of the box) takes the focus only while it is open: the focus stays ours.
    if (event->reason() != Qt::PopupFocusReason)
        FComboBox->editFocusChanged(false);
    FComboBox->update();
}

void TComboEdit::paintEvent(QPaintEvent* event)
{
    QLineEdit::paintEvent(event);
    if (!hasFocus())
        return;
    // The focus rectangle is the box's, measured from the edit's corner: the edit sits inside the
    // box, so what shows of it is its top and left side along the edit's edges.
    QPainter painter(this);
    QStyleOptionFocusRect option;
    option.initFrom(this);
    // Drawn whether the focus came by keyboard or by mouse.
    option.state |= QStyle::State_KeyboardFocusChange | QStyle::State_HasFocus;
    option.rect = QRect(QPoint(0, 0), FComboBox->size());
    option.backgroundColor = palette().color(QPalette::Base);
    style()->drawPrimitive(QStyle::PE_FrameFocusRect, &option, &painter, this);
}

void TComboEdit::DoInvalidPath(const QString& path)
{
    if (FComboBox->OnInvalidPath)
        FComboBox->OnInvalidPath(FComboBox, path);
    else if (const int error = PathOutOfReachError(ResolveTypedPath(path, shownFolder())))
        ShowUnreachablePathMessage(path, error);
    else
        ShowInvalidPathMessage(path);
}

void TComboEdit::ShowInvalidPathMessage(const QString& path)
{
    ShellActionReport(kInvalidPathCaption,
                      QStringLiteral("\"%1\" can not be found. Please check the spelling and try again.").arg(path));
}

void TComboEdit::ShowUnreachablePathMessage(const QString& path, int error)
{
    ShellActionReport(kInvalidPathCaption,
                      QStringLiteral("\"%1\" can't be opened: %2.").arg(path, qm::fs::errorText(error)));
}

QString TComboEdit::shownFolder() const
{
    TNamespace* shown = FComboBox->SelectedNamespace();
    return shown && shown->GetFileSystem() ? shown->GetNameForParsing() : QString();
}

void TComboEdit::InvalidPath(const QString& text)
{
    DoInvalidPath(text);
    // The longest leading run of existing folders, the root standing
    // before the first "/"; a relative text is measured in the folder shown.
    const QString base = text.startsWith(u'/') ? QString() : shownFolder();
    int lastGood = -1;
    for (int i = 0; i < text.size(); ++i) {
        if (text.at(i) != '/')
            continue;
        const QString prefix = i == 0 ? QStringLiteral("/") : text.left(i);
        const QString at = base.isEmpty() ? prefix : ResolveTypedPath(prefix, base);
        if (!at.startsWith(u'/') || !QFileInfo(at).isDir())
            break;
        lastGood = i;
    }
    setSelection(lastGood + 1, int(text.size()) - (lastGood + 1));
}

void TComboEdit::openExecutedFile(const QString& text, PItemIDList pidl)
{
    TNamespace file(pidl, nullptr);
    // The box's path handler may delete the box, and this edit with it.
    const QPointer<TComboEdit> alive(this);
    FComboBox->SetSelectedNamespace(nullptr);
    if (!alive)
        return;
    FComboBox->ImageIndex = DefaultSystemImageIndex(4);
    // Opened by the desktop's default application, never run.
    file.ShellExecuteNamespace(QString(), QString());
    SetEditText(text);
    selectAll();
    FComboBox->update();
}

void TComboEdit::ExecutePath()
{
    const QString text = this->text();
    if (text.isEmpty())
        return;
    // Drive letters and network share paths do not exist here. A name
    // without a leading "/" is taken in the folder shown, never in the
    // program's working folder; with no folder shown no path is tried.
    const QString path = ResolveTypedPath(text, shownFolder());
    const QFileInfo info(path);
    // A control that follows the box may delete it, and this edit with it,
    // when told of the folder.
    const QPointer<TComboEdit> alive(this);
    const auto show = [this, &alive](TNamespace* folder) {
        FComboBox->SetSelectedNamespace(folder);
        if (alive)
            selectAll();
    };
    if (!path.isEmpty() && info.isDir()) {
        PItemIDList pidl = PathToPIDL(path);
        if (!pidl) {
            InvalidPath(text);
            return;
        }
        TNamespace ns(pidl, nullptr);
        show(&ns);
        return;
    }
    if (auto special = FindSpecialFolderByName(text)) {
        show(special.get());
        return;
    }
    // Only a regular file (or a link to one) is handed to its application:
    // a named pipe or a device node would block or worse whatever reads it.
    if (!path.isEmpty() && info.isFile()) {
        if (PItemIDList pidl = PathToPIDL(path))
            openExecutedFile(text, pidl);
        else
            InvalidPath(text);
        return;
    }
    if (auto item = FindDesktopItemByName(text)) {
        if (item->GetFolder()) {
            show(item.get());
        } else if (QFileInfo(item->GetNameParseAddress()).isFile()) {
            openExecutedFile(text, GlobalPIDLManager->CopyPIDL(item->AbsolutePIDL()));
        }
        return;
    }
    // Something else that exists there (a named pipe, a device, a socket) is
    // neither a folder to show nor a file to open.
    if (!path.isEmpty() && (info.exists() || info.isSymLink())) {
        InvalidPath(text);
        return;
    }
    // The box shows folders only: an item of the file system that is not
    // one is never handed to the linked controls as the folder shown.
    const auto showable = [](TNamespace* item) { return item && (item->GetFolder() || !item->GetFileSystem()); };
    std::unique_ptr<TNamespace> ns;
    if (PathToNamespace(text, ns) && showable(ns.get())) {
        FComboBox->SetSelectedNamespace(ns.get());
        return;
    }
    ns.reset();
    FComboBox->DoResolvePath(text, ns);
    if (showable(ns.get()))
        FComboBox->SetSelectedNamespace(ns.get());
    else
        InvalidPath(text);
}

// ---- The box ----

TCustomVXExplorerCombobox::TCustomVXExplorerCombobox(QWidget* parent) : QWidget(parent)
{
    setAttribute(Qt::WA_Hover);
    setMouseTracking(true);
    setFocusPolicy(Qt::StrongFocus);
    FEdit = new TComboEdit(this);
    setFocusProxy(FEdit);
    resize(kDefaultWidth, std::max(kDefaultHeight, GetDefaultHeight()));
    ImageIndex = -1;
    SetOptions(ecoThemeAware | ecoSelectCurrentFolder);
    UpdateEditBounds();
}

TCustomVXExplorerCombobox::~TCustomVXExplorerCombobox()
{
    FHoverTimer.reset();
    XETChangeDispatch().UnRegisterChangeLink(this, this, TXETChangeDispatch::ukAll);
    if (FExplorerDropDown)
        FExplorerDropDown->RollUp(false);
    if (FAutoCompleteDropDown)
        FAutoCompleteDropDown->RollUp(false);
}

// Made on first use rather than in the constructor: a virtual call from there reaches only this class's
// factories, never a descendant's, whose constructor has finished by the first use.
void TCustomVXExplorerCombobox::ensureDropDowns() const
{
    if (FExplorerDropDown)
        return;
    auto* self = const_cast<TCustomVXExplorerCombobox*>(this);
    FExplorerDropDown = self->CreatePopupExplorerDropDown();
    TPopupExplorerTree* tree = FExplorerDropDown->Tree();
    auto paint = tree->TreeOptions().PaintOptions();
    paint += toShowBackground;
    tree->TreeOptions().SetPaintOptions(paint);
    // Listing a slow folder in the drop-down must not put the hour-glass over the whole program.
    tree->SetNoBusyCursor(true);
    FExplorerDropDown->hide();
    FExplorerOptions = self->CreatePopupExplorerOptions(FExplorerDropDown);
    FAutoCompleteDropDown = self->CreatePopupAutoCompleteDropDown();
    FAutoCompleteDropDown->hide();
    FAutoCompleteOptions = self->CreatePopupAutoCompleteOptions(FAutoCompleteDropDown);
    // What the box's options say for its drop-downs.
    for (TPopupTreeDropDown* d : {static_cast<TPopupTreeDropDown*>(FExplorerDropDown),
                                  static_cast<TPopupTreeDropDown*>(FAutoCompleteDropDown)}) {
        d->SetOptions((FOptions & ecoThemeAware) ? (d->Options() | poThemeAware) : (d->Options() & ~poThemeAware));
    }
    if (FOptions & ecoThreadedImages)
        tree->SetXETImageOptions(tree->XETImageOptions() | toThreadedImages);
}

TPopupAutoCompleteDropDown* TCustomVXExplorerCombobox::CreatePopupAutoCompleteDropDown()
{
    return new TPopupAutoCompleteDropDown(this);
}

std::unique_ptr<TPopupAutoCompleteOptions> TCustomVXExplorerCombobox::CreatePopupAutoCompleteOptions(
    TPopupAutoCompleteDropDown* dropDown)
{
    return std::make_unique<TPopupAutoCompleteOptions>(dropDown);
}

TPopupExplorerDropDown* TCustomVXExplorerCombobox::CreatePopupExplorerDropDown()
{
    return new TPopupExplorerDropDown(this);
}

std::unique_ptr<TPopupExplorerOptions> TCustomVXExplorerCombobox::CreatePopupExplorerOptions(
    TPopupExplorerDropDown* dropDown)
{
    return std::make_unique<TPopupExplorerOptions>(dropDown);
}

QSize TCustomVXExplorerCombobox::sizeHint() const { return QSize(kDefaultWidth, std::max(kDefaultHeight, GetDefaultHeight())); }

void TCustomVXExplorerCombobox::SetSelectedNamespace(TNamespace* ns)
{
    // The same object, none while none is shown included: nothing happens.
    if (ns == FSelectedNamespace.get())
        return;
    bool allow = true;
    // The path handlers may delete the box: nothing of it is touched then.
    const QPointer<TCustomVXExplorerCombobox> alive(this);
    DoPathChanging(FSelectedNamespace.get(), allow);
    if (!alive || !allow)
        return;
    if (ns && !ns->OkToBrowse(false))
        return;
    FSelectedNamespace = ns ? ns->Clone(true) : nullptr;
    if (FActive) {
        UpdateEditText(true);
        repaint();
        if (FSelectedNamespace)
            ChangeLinkDispatch(FSelectedNamespace->AbsolutePIDL());
    }
    // A linked control's handler may have deleted the box meanwhile.
    if (alive)
        DoPathChange(FSelectedNamespace.get());
}

bool TCustomVXExplorerCombobox::SetSelectedPath(const QString& path)
{
    PItemIDList pidl = PathToPIDL(path);
    if (!pidl)
        return false;
    TNamespace ns(pidl, nullptr);
    SetSelectedNamespace(&ns);
    return true;
}

void TCustomVXExplorerCombobox::SetActive(bool value)
{
    if (value == FActive)
        return;
    FActive = value;
    UpdateEditText(true);
    repaint();
    // A control that follows the box may delete it when told of the folder.
    const QPointer<TCustomVXExplorerCombobox> alive(this);
    if (FActive && FSelectedNamespace)
        ChangeLinkDispatch(FSelectedNamespace->AbsolutePIDL());
    if (alive)
        FEdit->setEnabled(value);
}

void TCustomVXExplorerCombobox::SetOptions(TExplorerComboOptions value)
{
    if (value == FOptions)
        return;
    const TExplorerComboOptions changed = FOptions ^ value;
    FOptions = value;
    if (changed & ecoThemeAware) {
        const bool on = value & ecoThemeAware;
        if (FExplorerDropDown) {
            for (TPopupTreeDropDown* d : {static_cast<TPopupTreeDropDown*>(FExplorerDropDown),
                                          static_cast<TPopupTreeDropDown*>(FAutoCompleteDropDown)})
                d->SetOptions(on ? (d->Options() | poThemeAware) : (d->Options() & ~poThemeAware));
        }
        FThemed = on;
        UpdateEditBounds();
        update();
    }
    if ((changed & ecoThreadedImages) && FExplorerDropDown) {
        TPopupExplorerTree* tree = FExplorerDropDown->Tree();
        const bool on = value & ecoThreadedImages;
        tree->SetXETImageOptions(on ? (tree->XETImageOptions() | toThreadedImages)
                                    : (tree->XETImageOptions() & ~toThreadedImages));
    }
}

void TCustomVXExplorerCombobox::SetLinkedTree(TCustomVXExplorerTree* tree)
{
    if (tree == FLinkedTree)
        return;
    TXETChangeDispatch& dispatch = XETChangeDispatch();
    if (FLinkedTree) {
        dispatch.UnRegisterChangeLink(FLinkedTree, this, TXETChangeDispatch::ukPair);
        dispatch.UnRegisterChangeLink(this, FLinkedTree, TXETChangeDispatch::ukPair);
    }
    FLinkedTree = tree;
    if (!tree)
        return;
    // The box follows the tree, and the tree follows the box.
    dispatch.RegisterChangeLink(
        tree, this, [this](QWidget* server, PCItemIDList pidl) { ChangeLinkChanging(server, pidl); },
        [this](TXETChangeLink* link) { ChangeLinkFreeing(link); });
    dispatch.RegisterChangeLink(
        this, tree, [tree](QWidget* server, PCItemIDList pidl) { tree->ChangeLinkChanging(server, pidl); },
        [this, tree](TXETChangeLink* link) {
            tree->ChangeLinkFreeing(link);
            ChangeLinkFreeing(link);
        });
    // Show where the tree is now.
    PDataNode node = tree->GetFirstSelected();
    if (TNamespace* ns = node ? tree->NodeNamespace(node) : nullptr)
        ChangeLinkChanging(tree, ns->AbsolutePIDL());
}

void TCustomVXExplorerCombobox::ChangeLinkDispatch(PCItemIDList pidl) { XETChangeDispatch().DispatchChange(this, pidl); }

void TCustomVXExplorerCombobox::ChangeLinkChanging(QWidget*, PCItemIDList pidl)
{
    if (FButtonState & bsDispatching)
        return;
    FButtonState |= bsDispatching;
    struct Clear {
        QPointer<TCustomVXExplorerCombobox> box;
        ~Clear()
        {
            if (box)
                box->FButtonState &= ~bsDispatching;
        }
    } clear{this};
    if (!pidl) {
        SetSelectedNamespace(nullptr);
        return;
    }
    if (!FSelectedNamespace || !ILIsEqual(FSelectedNamespace->AbsolutePIDL(), pidl)) {
        TNamespace temp(const_cast<PItemIDList>(pidl), nullptr);
        temp.SetFreePIDLOnDestroy(false);
        SetSelectedNamespace(&temp);
    }
}

void TCustomVXExplorerCombobox::ChangeLinkFreeing(TXETChangeLink* link)
{
    if (link->ChangeLinkServer == FLinkedTree || link->ChangeLinkClient == FLinkedTree)
        FLinkedTree = nullptr;
}

void TCustomVXExplorerCombobox::DoResolvePath(const QString& path, std::unique_ptr<TNamespace>& ns)
{
    if (OnResolvePath)
        OnResolvePath(this, path, ns);
}

void TCustomVXExplorerCombobox::DoDraw(QPainter* canvas, QRect clientRect, QRect buttonRect, uint8_t buttonState,
                                       int stage, bool& defaultDraw)
{
    if (OnDraw)
        OnDraw(this, canvas, clientRect, buttonRect, buttonState, stage, defaultDraw);
}

void TCustomVXExplorerCombobox::DoPathChange(TNamespace* ns)
{
    if (OnPathChange)
        OnPathChange(this, ns);
}

void TCustomVXExplorerCombobox::DoPathChanging(TNamespace* ns, bool& allow)
{
    allow = true;
    if (OnPathChanging)
        OnPathChanging(this, ns, allow);
}

void TCustomVXExplorerCombobox::DropDown()
{
    if (AutoCompleteDropDown()->DropState() & dsDropped) {
        FAutoCompleteDropDown->RollUp(false);
        return;
    }
    if (!FActive)
        return;
    FEdit->deselect();
    ensureDropDowns();
    FExplorerDropDown->SelectTarget = FOptions & ecoSelectCurrentFolder;
    FExplorerDropDown->SetTargetPIDL(FSelectedNamespace ? FSelectedNamespace->AbsolutePIDL() : nullptr);
    // The box may be gone when the drop-down's loop returns (its window was
    // closed meanwhile).
    const QPointer<TCustomVXExplorerCombobox> alive(this);
    FExplorerDropDown->RollDown(FEdit, this);
    if (!alive)
        return;
    if (FEdit->isEnabled()) {
        FEdit->setFocus(Qt::OtherFocusReason);
        FEdit->selectAll();
    }
}

void TCustomVXExplorerCombobox::UpdateEditText(bool selectAll)
{
    QString text;
    if (FSelectedNamespace) {
        if (TextMode == 0) {
            text = FSelectedNamespace->GetNameNormal();
        } else if (TextMode == 1) {
            text = FSelectedNamespace->GetNameParseAddress();
            if (text.isEmpty())
                text = FSelectedNamespace->GetNameNormal();
        }
    }
    if (!FActive)
        text.clear();
    FEdit->SetEditText(text);
    if (selectAll)
        FEdit->selectAll();
    FEdit->update();
}

QStyleOptionComboBox TCustomVXExplorerCombobox::comboStyleOption() const
{
    QStyleOptionComboBox opt;
    opt.initFrom(this);
    opt.editable = true;
    opt.frame = true;
    opt.subControls = QStyle::SC_ComboBoxFrame | QStyle::SC_ComboBoxEditField | QStyle::SC_ComboBoxArrow;
    if (FButtonState & (bsHot | bsPressed)) {
        opt.activeSubControls = QStyle::SC_ComboBoxArrow;
        opt.state |= (FButtonState & bsPressed) ? QStyle::State_Sunken : QStyle::State_MouseOver;
    }
    if (FMouseInControl)
        opt.state |= QStyle::State_MouseOver;
    if (FEdit && FEdit->hasFocus())
        opt.state |= QStyle::State_HasFocus;
    return opt;
}

QRect TCustomVXExplorerCombobox::CalcRect(TComboPart part) const
{
    const QRect client = rect();
    // The parts are laid out as in a left-to-right box and turned round for
    // a right-to-left one (the style answers on the screen's side, so its
    // rectangles are turned the other way first; the turn is its own
    // inverse).
    const auto turned = [this, &client](const QRect& r) { return QStyle::visualRect(layoutDirection(), client, r); };
    // Themed, the style that draws the box says where its field and its
    // button are; the classic look keeps a two-pixel sunken edge and a
    // button as wide as a scroll bar.
    QRect frame = client.adjusted(2, 2, -2, -2);
    QRect button;
    if (FThemed) {
        const QStyleOptionComboBox opt = comboStyleOption();
        const QRect field =
            turned(style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxEditField, this));
        button = turned(style()->subControlRect(QStyle::CC_ComboBox, &opt, QStyle::SC_ComboBoxArrow, this));
        frame = QRect(QPoint(field.left(), field.top()), QPoint(button.right(), field.bottom()));
    } else {
        const int buttonWidth = style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, this);
        button = QRect(frame.right() + 1 - buttonWidth, frame.top(), buttonWidth, frame.height());
    }
    switch (part) {
    case cpFrame: return turned(frame);
    case cpClient: return client;
    case cpButton: return turned(button);
    case cpIcon: return turned(QRect(frame.left() + 2, (height() - kSmallIconSize) / 2, kSmallIconSize, kSmallIconSize));
    case cpEdit: {
        QRect r = frame;
        const QFontMetrics fm(font());
        const int textHeight = fm.boundingRect(FEdit->text().isEmpty() ? QStringLiteral("C:\\") : FEdit->text()).height();
        if (textHeight < r.height())
            r = QRect(r.left(), r.top() + (r.height() - textHeight) / 2, r.width(), textHeight);
        r.setLeft(r.left() + kSmallIconSize + 4);
        r.setRight(button.left() - 2);
        return turned(r);
    }
    }
    return {};
}

void TCustomVXExplorerCombobox::UpdateEditBounds()
{
    if (FEdit)
        FEdit->setGeometry(CalcRect(cpEdit));
}

int TCustomVXExplorerCombobox::GetDefaultHeight() const
{
    const int border = 1;  // the one-pixel border of a raised control
    return QFontMetrics(font()).height() + border * 8;
}

void TCustomVXExplorerCombobox::fontChanged()
{
    if (height() < GetDefaultHeight())
        resize(width(), GetDefaultHeight());
    UpdateEditBounds();
    if (FExplorerDropDown) {
        FExplorerDropDown->setFont(font());
        FAutoCompleteDropDown->setFont(font());
    }
    update();
}

bool TCustomVXExplorerCombobox::MouseInButton() const
{
    return QRect(mapToGlobal(FButtonRect.topLeft()), FButtonRect.size()).contains(QCursor::pos());
}

void TCustomVXExplorerCombobox::UpdateButtonState()
{
    if (MouseInButton()) {
        if (FButtonState & bsHot)
            return;
        if (FButtonState & bsPressedOutside)
            FButtonState = (FButtonState & ~bsPressedOutside) | bsPressed;
        FButtonState |= bsHot;
        update();
    } else if (FButtonState & bsHot) {
        if (FButtonState & bsPressed)
            FButtonState = (FButtonState & ~bsPressed) | bsPressedOutside;
        FButtonState &= ~bsHot;
        update();
    }
}

int TCustomVXExplorerCombobox::GetImageIndex()
{
    if (FSelectedNamespace) {
        ImageIndex = -1;
        return FSelectedNamespace->GetIconIndex(false, kSmallIconSize, true);
    }
    return ImageIndex;
}

void TCustomVXExplorerCombobox::hoverCheck()
{
    if (FButtonState & bsPressed)
        return;
    const bool inside = QRect(mapToGlobal(QPoint(0, 0)), size()).contains(QCursor::pos());
    if (inside != FMouseInControl) {
        FMouseInControl = inside;
        update();
    }
    if (!inside)
        FHoverTimer.reset();
}

// ---- Events ----

void TCustomVXExplorerCombobox::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (FFirstShown)
        return;
    FFirstShown = true;
    // Nothing shown yet, or a folder that has gone: the Desktop.
    const bool exists = FSelectedNamespace && QFileInfo(FSelectedNamespace->GetNameParseAddress()).isDir();
    if (!exists && SpecialFolderDesktop)
        SetSelectedNamespace(SpecialFolderDesktop);
    UpdateEditText(false);
}

void TCustomVXExplorerCombobox::paintEvent(QPaintEvent*)
{
    QPainter painter(this);
    PaintTo(painter);
}

void TCustomVXExplorerCombobox::PaintTo(QPainter& painter)
{
    const QRect client = rect();
    FButtonRect = CalcRect(cpButton);
    painter.save();
    painter.setClipRect(client);
    bool defaultDraw = true;
    DoDraw(&painter, client, FButtonRect, FButtonState, 0, defaultDraw);
    if (defaultDraw) {
        const QStyleOptionComboBox opt = comboStyleOption();
        if (FThemed) {
            style()->drawComplexControl(QStyle::CC_ComboBox, &opt, &painter, this);
        } else {
            qDrawWinPanel(&painter, client, palette(), true, &palette().brush(QPalette::Base));
            QStyleOption arrow;
            arrow.initFrom(this);
            arrow.rect = FButtonRect;
            style()->drawPrimitive(QStyle::PE_IndicatorArrowDown, &arrow, &painter, this);
        }
    }
    defaultDraw = true;
    DoDraw(&painter, client, FButtonRect, FButtonState, 1, defaultDraw);
    if (defaultDraw && FActive && !FEdit->Modified()) {
        const int index = GetImageIndex();
        if (index >= 0) {
            QPixmap icon = IconRegistry::Instance().Pixmap(index, kSmallIconSize);
            if (!isEnabled())
                icon = style()->generatedIconPixmap(QIcon::Disabled, icon, nullptr);
            painter.drawPixmap(CalcRect(cpIcon), icon);
        }
    }
    painter.restore();
}

void TCustomVXExplorerCombobox::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    FButtonRect = CalcRect(cpButton);
    UpdateEditBounds();
}

void TCustomVXExplorerCombobox::mousePressEvent(QMouseEvent* event)
{
    QWidget::mousePressEvent(event);
    if (event->button() != Qt::LeftButton || !FButtonRect.contains(event->position().toPoint()))
        return;
    if (FExplorerDropDown && (FExplorerDropDown->DropState() & dsDropped)) {
        FExplorerDropDown->RollUp(false);
        return;
    }
    event->accept();
    FButtonState |= bsPressed | bsHot;
    repaint();
    dropDownLater(true);
}

void TCustomVXExplorerCombobox::dropDownLater(bool fromButton)
{
    // The drop-down's loop runs from the event loop, not inside the mouse
    // event: the window may be destroyed while the loop runs (closed by the
    // window manager with delete-on-close), and the application's delivery
    // of the event goes on with this box once its handler returns.
    if (FDropDownPending)
        return;
    FDropDownPending = true;
    QMetaObject::invokeMethod(
        this,
        [this, fromButton] {
            FDropDownPending = false;
            const QPointer<TCustomVXExplorerCombobox> alive(this);
            DropDown();
            if (!alive || !fromButton)
                return;
            FButtonState &= ~(bsHot | bsPressed | bsPressedOutside);
            update();
        },
        Qt::QueuedConnection);
}

void TCustomVXExplorerCombobox::mouseReleaseEvent(QMouseEvent* event)
{
    QWidget::mouseReleaseEvent(event);
    FButtonState &= ~(bsHot | bsPressed | bsPressedOutside);
    update();
}

void TCustomVXExplorerCombobox::mouseMoveEvent(QMouseEvent* event)
{
    QWidget::mouseMoveEvent(event);
    UpdateButtonState();
}

void TCustomVXExplorerCombobox::mouseDoubleClickEvent(QMouseEvent* event)
{
    // Only the icon area beside the edit (left of it, right of it in a
    // right-to-left box) opens the drop-down.
    const QRect edit = FEdit->geometry();
    const int x = event->position().toPoint().x();
    const bool onIcon = isRightToLeft() ? x > edit.right() : x < edit.left();
    if (event->button() == Qt::LeftButton && onIcon) {
        event->accept();
        dropDownLater(false);
    }
}

void TCustomVXExplorerCombobox::enterEvent(QEnterEvent* event)
{
    QWidget::enterEvent(event);
    FMouseInControl = true;
    if (!FHoverTimer) {
        FHoverTimer = std::make_unique<QTimer>();
        FHoverTimer->setInterval(kHoverIntervalMs);
        QObject::connect(FHoverTimer.get(), &QTimer::timeout, this, [this] { hoverCheck(); });
        FHoverTimer->start();
    }
    update();
}

// The box looks hot while the mouse is over it or its edit has the focus; the focus leaving the box ends
// that even under the mouse, until the mouse enters again or the hover check finds it there.
void TCustomVXExplorerCombobox::editFocusChanged(bool in)
{
    FMouseInControl = in;
    update();
}

void TCustomVXExplorerCombobox::leaveEvent(QEvent* event)
{
    QWidget::leaveEvent(event);
    FButtonState &= ~bsHot;
    if (!FEdit->hasFocus())
        FMouseInControl = false;
    update();
}

void TCustomVXExplorerCombobox::focusInEvent(QFocusEvent* event)
{
    QWidget::focusInEvent(event);
    if (FEdit->isEnabled())
        FEdit->setFocus(event->reason());
}

void TCustomVXExplorerCombobox::changeEvent(QEvent* event)
{
    QWidget::changeEvent(event);
    switch (event->type()) {
    case QEvent::FontChange: fontChanged(); break;
    case QEvent::EnabledChange:
        if (FEdit->isEnabled() != isEnabled() && FActive)
            FEdit->setEnabled(isEnabled());
        update();
        break;
    case QEvent::StyleChange:
        FThemed = FOptions & ecoThemeAware;
        UpdateEditBounds();
        update();
        break;
    case QEvent::LayoutDirectionChange:
        // The parts change sides.
        FButtonRect = CalcRect(cpButton);
        UpdateEditBounds();
        update();
        break;
    default: break;
    }
}
