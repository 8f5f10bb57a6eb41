// The list controls that the quick-check and scan-filter dialogs share: a
// check list of "*.ext" extensions and a list of folders, plus the date
// conversion of their criterion pickers.
#pragma once

#include <QDateTime>

#include <cstdint>
#include <functional>
#include <QLineEdit>
#include <QListWidget>
#include <QStringList>

// A check list of extensions in the form "*.ext".
class TExtCheckListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TExtCheckListBox(QWidget* parent = nullptr);
    // Adds a checked item when the trimmed text has at least 3 characters,
    // begins with "*." and is not listed yet (letter case ignored); anything
    // else is ignored. True when it was added.
    bool AddExtension(const QString& text);
    // Adds what edit holds; an added extension empties the edit for the next
    // one, a refused text stays there for the user to correct.
    void AddExtensionFrom(QLineEdit& edit);
    // One item per "|"-separated part; checked: whether each is checked.
    void SetItems(const QStringList& items, const std::function<bool(const QString&)>& checked);
    // The checked items joined with "|".
    QString CheckedText() const;
    QStringList Items() const;
    // A list of fixed items (the exclusion rules' twenty extensions) keeps
    // them all: Delete, which removes an added extension elsewhere, does
    // nothing there.
    bool FixedItems = false;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// The edit beside an extension list: Enter in it adds what was typed (its
// returnPressed) and goes no further, so the dialog's default button is not
// pressed while the user is still adding extensions.
class TExtEdit : public QLineEdit {
    Q_OBJECT
public:
    explicit TExtEdit(QWidget* parent = nullptr);
    // Never narrower than a typed extension such as "*.flac" needs.
    QSize minimumSizeHint() const override;

protected:
    void keyPressEvent(QKeyEvent* event) override;
};

// A multi-selection list of folders, each ending with "/"; the hint shows an
// item that is wider than the list.
class TFolderListBox : public QListWidget {
    Q_OBJECT
public:
    explicit TFolderListBox(QWidget* parent = nullptr);
    // Adds each folder with a trailing "/" unless it is listed (letter case
    // counts); returns the last folder handled, "" when none came.
    QString AddFolders(const QStringList& folders);
    // Removes the selected items from the bottom up, then selects the item
    // at the place of the topmost removed one, or the last item.
    void RemoveSelected();
    QStringList Folders() const;
    // Takes over the folders a folder browser returned; the last one handled,
    // or startFolder when none came, becomes the options' LastFolder unless
    // that would be empty.
    void AddBrowsedFolders(const QStringList& folders, const QString& startFolder = QString());
    // Opens the folder browser over owner at the selected folder (or the
    // last folder used) and, when the user confirms, takes over what it
    // returns.
    void BrowseAndAddFolders(QWidget* owner);

protected:
    void keyPressEvent(QKeyEvent* event) override;
    bool viewportEvent(QEvent* event) override;
};

// Date-time values (days since 30 December 1899, local) and the pickers' form.
QDateTime DateTimeFromValue(double value);
double ValueFromDateTime(const QDateTime& value);

class QCheckBox;
class QComboBox;
class QDateTimeEdit;
class QSpinBox;

// The criterion controls of those dialogs, named after their settings.
// A check box that enables its dependent controls exactly while checked.
QCheckBox* NewCriterionCheck(const QString& name, const QString& caption, bool on, const QList<QWidget*>& dependents);
// A size limit of 0..2147483647 (a stored value outside is clamped).
QSpinBox* NewSizeSpin(const QString& name, qint64 value);
// "Bytes", "KBytes", "MBytes".
QComboBox* NewSizeUnitCombo(const QString& name, int unit);
QDateTimeEdit* NewDatePicker(const QString& name, double value);

// Saves the options to the store; a store that cannot be written gets an
// error box and false.
bool SaveSettingsOrSay();

class QGridLayout;

// A size criterion on one row of a grid: check box, limit and unit, each
// writing its option the moment it changes.
template <class TSize>
void AddSizeCriterion(QGridLayout* grid, int row, const QString& checkName, const QString& caption,
                      const QString& sizeName, bool& on, TSize& size, uint8_t& unit);
// A date criterion the same way: check box and picker.
void AddDateCriterion(QGridLayout* grid, int row, const QString& checkName, const QString& caption,
                      const QString& pickerName, bool& on, double& date);

class QDialog;
class QDialogButtonBox;

// The "OK" and "Cancel" buttons of a dialog: OK runs the dialog's check,
// Cancel rejects it.
QDialogButtonBox* NewOKCancelButtons(QDialog* dialog, const std::function<void()>& onOK);
// A dialog of fixed size: what its layout asks for within two thirds of
// the screen, or at least `atLeast`.
void FixDialogSize(QDialog* dialog, QSize atLeast = {});
