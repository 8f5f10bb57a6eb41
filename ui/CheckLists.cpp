// The extension and folder lists of the criterion dialogs.
#include "ui/CheckLists.h"

#include "core/services/DialogHost.h"
#include "core/services/SettingsUnit.h"
#include "ui/FolderBrowsing.h"

#include <algorithm>

#include <QCheckBox>
#include <QComboBox>
#include <QDateTimeEdit>
#include <QDialog>
#include <QDialogButtonBox>
#include <QPushButton>
#include <QGridLayout>
#include <QHelpEvent>
#include <QSpinBox>
#include <QKeyEvent>
#include <QToolTip>

#include <cmath>

namespace {
// Implements the extension and folder lists and builds the criterion rows of the dialogs. The
// lists normalise what the user adds, refuse what is already listed and hand their contents back
// as text. The row functions create controls from stored values, correct a stored value that the
// controls cannot show, and only then connect the signals that write later edits straight into the
// caller's variables. Those variables are held by reference, so they must outlive the controls.
// Dates travel between picker and option as a count of days from a fixed zero date.
constexpr double kMillisecondsPerDay = 86400000.0;
const QDateTime kDateZero(QDate(1899, 12, 30), QTime(0, 0));
} // namespace

TExtCheckListBox::TExtCheckListBox(QWidget* parent) : QListWidget(parent)
{
}

// " *.mp3 " is added as "*.mp3"; a bare "*." is too short, and "*.MP3" is refused once "*.mp3" is
// listed.
bool TExtCheckListBox::AddExtension(const QString& text)
{
    const QString ext = text.trimmed();
    if (ext.size() < 3 || !ext.startsWith(QStringLiteral("*.")))
        return false;
    for (int i = 0; i < count(); ++i)
        if (item(i)->text().compare(ext, Qt::CaseInsensitive) == 0)
            return false;
    auto* it = new QListWidgetItem(ext, this);
    it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
    it->setCheckState(Qt::Checked);
    return true;
}

void TExtCheckListBox::AddExtensionFrom(QLineEdit& edit)
{
    if (AddExtension(edit.text()))
        edit.clear();
}

// Replaces the whole list. Unlike AddExtension it neither trims nor looks for duplicates, and it
// calls checked for each text that is not empty, so checked must hold a function.
void TExtCheckListBox::SetItems(const QStringList& items, const std::function<bool(const QString&)>& checked)
{
    clear();
    for (const QString& text : items) {
        if (text.isEmpty())
            continue;
        auto* it = new QListWidgetItem(text, this);
        it->setFlags(it->flags() | Qt::ItemIsUserCheckable);
        it->setCheckState(checked(text) ? Qt::Checked : Qt::Unchecked);
    }
}

QString TExtCheckListBox::CheckedText() const
{
    QStringList checked;
    for (int i = 0; i < count(); ++i)
        if (item(i)->checkState() == Qt::Checked)
            checked << item(i)->text();
    return checked.join(u'|');
}

QStringList TExtCheckListBox::Items() const
{
    QStringList items;
    for (int i = 0; i < count(); ++i)
        items << item(i)->text();
    return items;
}

void TExtCheckListBox::keyPressEvent(QKeyEvent* event)
{
    // Deleting an item also takes it out of the list widget. With FixedItems set, the key goes on
    // to the base class.
    if (event->key() == Qt::Key_Delete && currentItem() && !FixedItems) {
        delete currentItem();
        return;
    }
    QListWidget::keyPressEvent(event);
}

TExtEdit::TExtEdit(QWidget* parent) : QLineEdit(parent)
{
}

QSize TExtEdit::minimumSizeHint() const
{
    // The line edit's own hint is room for 17 "x" plus its frame and
    // margins; the same frame and margins around the widest extension of a
    // common audio type (and a little room for the cursor).
    const QFontMetrics fm = fontMetrics();
    // What remains is the frame and margins: with a hint of 150 pixels and an "x" of 7, that is
    // 150 - 119 = 31. A widest extension of 45 and a space of 4 then give a minimum of 80.
    const int chrome = sizeHint().width() - 17 * fm.horizontalAdvance(QLatin1Char('x'));
    int widest = 0;
    for (const char* ext : {"*.flac", "*.aiff", "*.opus", "*.mpeg"})
        widest = std::max(widest, fm.horizontalAdvance(QString::fromLatin1(ext)));
    QSize hint = QLineEdit::minimumSizeHint();
    hint.setWidth(std::max(hint.width(), chrome + widest + fm.horizontalAdvance(QLatin1Char(' '))));
    return hint;
}

void TExtEdit::keyPressEvent(QKeyEvent* event)
{
    // The base class goes first because it emits returnPressed. It can leave the event ignored,
    // which would pass Enter on to the dialog, so the event is accepted afterwards.
    QLineEdit::keyPressEvent(event);
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter)
        event->accept();
}

TFolderListBox::TFolderListBox(QWidget* parent) : QListWidget(parent)
{
    setSelectionMode(QAbstractItemView::ExtendedSelection);
}

QString TFolderListBox::AddFolders(const QStringList& folders)
{
    QString last;
    for (QString folder : folders) {
        if (folder.isEmpty())
            continue;
        if (!folder.endsWith(u'/'))
            folder += u'/';
        // Set before the duplicate test, so a folder that is already listed still counts as the
        // last one handled.
        last = folder;
        if (findItems(folder, Qt::MatchExactly | Qt::MatchCaseSensitive).isEmpty())
            addItem(folder);
    }
    return last;
}

void TFolderListBox::RemoveSelected()
{
    QList<int> rows;
    for (const QListWidgetItem* it : selectedItems())
        rows << row(it);
    if (rows.isEmpty())
        return;
    // Highest row first, so that taking one out does not shift the rows still to be removed.
    std::sort(rows.begin(), rows.end(), std::greater<>());
    for (int r : rows)
        delete takeItem(r);
    clearSelection();
    if (count() == 0)
        return;
    // rows.last() is the topmost removed row. With rows 1 and 3 of five removed, three remain and
    // row 1 is selected, the former row 2; with only the last row removed, the new last row is.
    const int next = qMin(rows.last(), count() - 1);
    setCurrentRow(next);
    item(next)->setSelected(true);
}

QStringList TFolderListBox::Folders() const
{
    QStringList folders;
    for (int i = 0; i < count(); ++i)
        folders << item(i)->text();
    return folders;
}

void TFolderListBox::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Delete && currentItem()) {
        RemoveSelected();
        return;
    }
    QListWidget::keyPressEvent(event);
}

bool TFolderListBox::viewportEvent(QEvent* event)
{
    if (event->type() == QEvent::ToolTip) {
        auto* help = static_cast<QHelpEvent*>(event);
        const QListWidgetItem* it = itemAt(help->pos());
        // Only a text too wide for the list gets a hint; otherwise a hint left from another item
        // is hidden.
        if (it && fontMetrics().horizontalAdvance(it->text()) > viewport()->width())
            QToolTip::showText(help->globalPos(), it->text(), this);
        else
            QToolTip::hideText();
        return true;
    }
    return QListWidget::viewportEvent(event);
}

QDateTime DateTimeFromValue(double value)
{
    // NaN and infinity have no date, and llround could not turn them into a usable number.
    if (!std::isfinite(value))
        return QDateTime::currentDateTime();
    // Dates beyond what the picker shows are clamped by the picker itself.
    const double ms = std::clamp(value * kMillisecondsPerDay, -1e15, 1e15);
    return kDateZero.addMSecs(static_cast<qint64>(std::llround(ms)));
}

double ValueFromDateTime(const QDateTime& value)
{
    return static_cast<double>(kDateZero.msecsTo(value)) / kMillisecondsPerDay;
}

QCheckBox* NewCriterionCheck(const QString& name, const QString& caption, bool on, const QList<QWidget*>& dependents)
{
    auto* box = new QCheckBox(caption);
    box->setObjectName(name);
    box->setChecked(on);
    auto follow = [dependents](bool checked) {
        for (QWidget* w : dependents)
            w->setEnabled(checked);
    };
    // The box got its state before the signal was connected, so the dependents are set once by
    // hand. They are captured as plain pointers and must live as long as the box can be toggled.
    follow(on);
    QObject::connect(box, &QCheckBox::toggled, box, follow);
    return box;
}

QSpinBox* NewSizeSpin(const QString& name, qint64 value)
{
    auto* spin = new QSpinBox;
    spin->setObjectName(name);
    spin->setRange(0, 2147483647);
    // Clamped while still 64 bits wide: 3000000000 becomes 2147483647 instead of being cut to some
    // other int.
    spin->setValue(static_cast<int>(std::clamp<qint64>(value, 0, 2147483647)));
    return spin;
}

QComboBox* NewSizeUnitCombo(const QString& name, int unit)
{
    auto* combo = new QComboBox;
    combo->setObjectName(name);
    combo->addItems({QStringLiteral("Bytes"), QStringLiteral("KBytes"), QStringLiteral("MBytes")});
    combo->setCurrentIndex(std::clamp(unit, 0, 2));
    return combo;
}

QDateTimeEdit* NewDatePicker(const QString& name, double value)
{
    auto* picker = new QDateTimeEdit(DateTimeFromValue(value));
    picker->setObjectName(name);
    picker->setCalendarPopup(true);
    return picker;
}

bool SaveSettingsOrSay()
{
    try {
        AppSettings->Save();
        return true;
    } catch (const std::exception& e) {
        ShowErrorBox(QStringLiteral("The settings could not be saved:\r\n") + QString::fromUtf8(e.what()));
        return false;
    }
}

// Connects the controls directly to on, size and unit, and nothing here restores the old values on
// Cancel. A caller that needs that has to bind copies or put the values back itself.
template <class TSize>
void AddSizeCriterion(QGridLayout* grid, int row, const QString& checkName, const QString& caption,
                      const QString& sizeName, bool& on, TSize& size, uint8_t& unit)
{
    QSpinBox* spin = NewSizeSpin(sizeName, size);
    QComboBox* units = NewSizeUnitCombo(sizeName + QStringLiteral("Type"), unit);
    // A stored value the controls cannot show (from a damaged store) is
    // replaced by the one they show, so the rule acts as it reads.
    if (size != spin->value())
        size = spin->value();
    // A stored unit of 9 shows as index 2, "MBytes", and becomes 2 here.
    if (unit != units->currentIndex())
        unit = static_cast<uint8_t>(units->currentIndex());
    QCheckBox* box = NewCriterionCheck(checkName, caption, on, {spin, units});
    QObject::connect(box, &QCheckBox::toggled, box, [&on](bool v) { on = v; });
    QObject::connect(spin, &QSpinBox::valueChanged, spin, [&size](int v) { size = v; });
    // A combo box without a selection reports -1, which would wrap to 255 in a uint8_t.
    QObject::connect(units, &QComboBox::currentIndexChanged, units,
                     [&unit](int v) { unit = static_cast<uint8_t>(qMax(0, v)); });
    grid->addWidget(box, row, 0);
    grid->addWidget(spin, row, 1);
    grid->addWidget(units, row, 2);
}

// The template's body is in this source file, so a caller with another size type needs its own
// instantiation here to link.
template void AddSizeCriterion<int32_t>(QGridLayout*, int, const QString&, const QString&, const QString&, bool&,
                                        int32_t&, uint8_t&);
template void AddSizeCriterion<int64_t>(QGridLayout*, int, const QString&, const QString&, const QString&, bool&,
                                        int64_t&, uint8_t&);

void AddDateCriterion(QGridLayout* grid, int row, const QString& checkName, const QString& caption,
                      const QString& pickerName, bool& on, double& date)
{
    QDateTimeEdit* picker = NewDatePicker(pickerName, date);
    const double shown = ValueFromDateTime(picker->dateTime());
    // Rounding to whole milliseconds leaves the stored value untouched. The negated test also
    // catches NaN, for which a plain "at least 1" would be false.
    if (!(std::abs(shown - date) * kMillisecondsPerDay < 1))
        date = shown;
    QCheckBox* box = NewCriterionCheck(checkName, caption, on, {picker});
    QObject::connect(box, &QCheckBox::toggled, box, [&on](bool v) { on = v; });
    QObject::connect(picker, &QDateTimeEdit::dateTimeChanged, picker,
                     [&date](const QDateTime& v) { date = ValueFromDateTime(v); });
    grid->addWidget(box, row, 0);
    grid->addWidget(picker, row, 1, 1, 2);
}

QDialogButtonBox* NewOKCancelButtons(QDialog* dialog, const std::function<void()>& onOK)
{
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel);
    buttons->button(QDialogButtonBox::Ok)->setObjectName(QStringLiteral("OKButton"));
    buttons->button(QDialogButtonBox::Cancel)->setObjectName(QStringLiteral("CancelButton"));
    // OK only runs onOK and does not close the dialog; onOK has to call accept() once its checks
    // pass.
    QObject::connect(buttons, &QDialogButtonBox::accepted, dialog, [onOK] { onOK(); });
    QObject::connect(buttons, &QDialogButtonBox::rejected, dialog, &QDialog::reject);
    return buttons;
}

// Call this after the layout is filled, as the size no longer follows it. A layout of 400 x 350
// with atLeast 480 x 300 gives 480 x 350.
void FixDialogSize(QDialog* dialog, QSize atLeast)
{
    // The size a window gets from its layout, which also keeps it within two
    // thirds of the screen (tall lists would else push it off a small one).
    dialog->adjustSize();
    dialog->setFixedSize(dialog->size().expandedTo(atLeast));
}

void TFolderListBox::BrowseAndAddFolders(QWidget* owner)
{
    const QString start = BrowseStartFolder(currentItem() ? currentItem()->text() : QString());
    // Tells a cancelled browser from one confirmed without folders; the latter still remembers the
    // start folder through AddBrowsedFolders.
    bool confirmed = false;
    const QStringList folders = BrowseForFolders(owner, start, &confirmed);
    if (confirmed)
        AddBrowsedFolders(folders, start);
}

void TFolderListBox::AddBrowsedFolders(const QStringList& folders, const QString& startFolder)
{
    QString last = AddFolders(folders);
    if (last.isEmpty())
        last = startFolder;
    if (!last.isEmpty())
        AppSettings->LastFolder = last;
}
