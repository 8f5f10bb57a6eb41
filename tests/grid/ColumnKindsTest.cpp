// Column kinds: what each kind is (cell kind, style, sort type, default),
// display texts with affixes, masks and pictures, and valid typed characters.
#include "ColumnTestSupport.h"

#include "grid/GxColumnClasses.h"
#include "grid/GxFloatFormat.h"
#include "grid/GxVirtualColumn.h"

#include <gtest/gtest.h>

#include <cmath>

using gridtest::FixedFormat;

TEST(GxColumnKinds, EachKindNamesItsCellKindStyleSortTypeAndDefault)
{
    // Case can be moved but not copied, because it owns its column through a unique_ptr. That is
    // why the loop below takes each row by const reference.
    struct Case {
        std::unique_ptr<TGxCustomColumn> column;
        uint8_t cellKind;
        TColumnStyle style;
        TSortType sortType;
        QString defaultValue;
        bool hasPlay;
    };
    Case cases[] = {
        {std::make_unique<TGxTreeColumn>(), ckString, sfDirectPlay | sfEditable | sfNoSort | sfBestFit, stAlphabetic, "", true},
        {std::make_unique<TGxTextColumn>(), ckString, sfEditable | sfBestFit, stAlphabetic, "", false},
        {std::make_unique<TGxCheckBoxColumn>(), ckBoolean, sfDirectPlay | sfEditable | sfBestFit, stBoolean, "", true},
        {std::make_unique<TGxProgressColumn>(), ckFloat, 0, stNumeric, "0", false},
        {std::make_unique<TGxCustomNumberColumn>(), ckFloat, sfEditable | sfBestFit, stNumeric, "0", false},
        {std::make_unique<TGxNumberColumn>(), ckFloat, sfEditable | sfBestFit, stNumeric, "0", false},
        {std::make_unique<TGxVirtualColumn>(), ckVirtual, sfEditable | sfBestFit, stAlphabetic, "", false},
    };
    for (const Case& c : cases) {
        // The cell kind is cast to int because a uint8_t would print as a character. Three rows
        // share ckFloat and two share ckString, so the trace narrows a failure to a kind, not to a
        // single row.
        SCOPED_TRACE(int(c.cellKind));
        EXPECT_EQ(c.column->CellKind(), c.cellKind);
        EXPECT_EQ(c.column->GetColumnStyle(), c.style);
        EXPECT_EQ(c.column->SortType(), c.sortType);
        EXPECT_EQ(c.column->DefaultValue(), c.defaultValue);
        EXPECT_NE(c.column->Display(), nullptr);
        // Only whether a play object exists is compared, not which one. The two rows that expect
        // one, tree and check box, are also the two whose style holds sfDirectPlay, so change both
        // together.
        EXPECT_EQ(c.column->Play() != nullptr, c.hasPlay);
    }
    TGxNumberColumn number;
    EXPECT_EQ(number.Alignment(), taRightJustify);
    TGxTextColumn text;
    EXPECT_TRUE(text.Options() & coShowTextFitHint);
    TGxVirtualColumn virt;
    // This compares the whole option set, so any further default bit on a virtual column fails
    // here. The text column above is tested for the one bit only.
    EXPECT_EQ(virt.Options(), kDefaultColumnOptions | coShowTextFitHint);

    // A progress column is never edited in place, whatever its options.
    TGxProgressColumn progress;
    progress.SetOptions(progress.Options() | coEditing);
    EXPECT_EQ(progress.GetEditingOptions(), 0);
    // coEditing alone gives a text column both editing bits. Clearing Enabled then wins over the
    // option, which stays set.
    text.SetOptions(text.Options() | coEditing);
    EXPECT_EQ(text.GetEditingOptions(), eoCellEditing | eoInputEditing);
    text.Enabled = false;
    EXPECT_EQ(text.GetEditingOptions(), 0);
}

TEST(GxColumnKinds, TextColumnDrawTextWithAffixesMaskAndEvent)
{
    TGxTextColumn c;
    TCellInfo info;
    info.AsString = "ab";
    c.SetTextBefore("<");
    c.SetTextAfter(">");
    EXPECT_EQ(c.GetDrawText(info), "<ab>");

    // The event sees the bare text, before the affixes.
    QString seen;
    // The handler changes the text through its reference, and the affixes go around the result:
    // "ab" becomes "AB", then "<AB>". Brackets have no upper case, so the drawn text alone would
    // not reveal the order; the captured text does.
    c.OnGetDrawText = [&](TGxCustomColumn*, QString& t) {
        seen = t;
        t = t.toUpper();
    };
    EXPECT_EQ(c.GetDrawText(info), "<AB>");
    EXPECT_EQ(seen, "ab");

    c.OnGetDrawText = nullptr;
    // Only the suffix is cleared. The "<" stays and is masked with the text, so "<ab" gives three
    // stars: masking comes after the affixes.
    c.SetTextAfter("");
    c.SetPasswordChar(u'*');
    EXPECT_EQ(c.GetDrawText(info), "***") << "one-char prefix and two-char text";
}

TEST(GxColumnKinds, NumberColumnDrawTexts)
{
    struct Case {
        QChar decimal;
        QString mask;
        double value;
        QString expected;
    };
    // Masks are written with '.' and ',' whatever the separators in force, so "0.00" draws 3,14
    // under a decimal comma. The double nearest 2.675 lies just below it, so rounding the binary
    // value would give 2.67; the expected 2.68 needs rounding on the decimal digits. Rounding also
    // comes before grouping: 999.5 becomes 1000, then "1,000".
    const Case cases[] = {
        {u'.', "", 2.5, "2.5"},
        {u',', "", 2.5, "2,5"},
        {u'.', "", 1e20, "1E20"},
        {u'.', "0.00", 3.14159, "3.14"},
        {u',', "0.00", 3.14159, "3,14"},
        {u'.', "0.00", 2.675, "2.68"},          // halves away from zero on the decimal text
        {u'.', "0.00", -2.675, "-2.68"},
        {u'.', "#,##0.00", 1234567.891, "1,234,567.89"},
        {u'.', "#,##0", 999.5, "1,000"},
        {u'.', "000", 7, "007"},
        {u'.', "#.##", 0, ""},
        {u'.', "0.0#", 1.5, "1.5"},
        {u'.', "0.0#", 1.567, "1.57"},
        {u'.', "0.00E+00", 12345, "1.23E+04"},
        {u'.', "0.0E-00", 0.00015, "1.5E-04"},
        {u'.', "0;(0);zero", -5, "(5)"},
        {u'.', "0;(0);zero", 0, "zero"},
        {u'.', "0 'Hz'", 44100, "44100 Hz"},
        {u'.', "\"#\"0", 3, "#3"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.mask.toStdString() + " " + std::to_string(c.value));
        // The second separator is whichever of '.' and ',' is not the decimal one, so the two
        // never coincide. It must be in place before the column draws.
        FixedFormat format(c.decimal, c.decimal == u'.' ? u',' : u'.');
        TGxNumberColumn column;
        column.SetFormatMask(c.mask);
        TCellInfo info;
        info.AsFloat = c.value;
        EXPECT_EQ(column.GetDrawText(info), c.expected);
    }
}

TEST(GxColumnKinds, NumberColumnAffixesEmptyValueAndLateEvent)
{
    FixedFormat format;
    TGxNumberColumn c;
    c.SetTextBefore("~");
    c.SetTextAfter(" s");
    // For the empty value the caption replaces the whole text, affixes included: 0 draws "none",
    // not "~none s".
    c.SetHideWhenEmpty(true);
    c.SetEmptyCaption("none");
    TCellInfo info;
    info.AsFloat = 0;
    EXPECT_EQ(c.GetDrawText(info), "none");
    // A value close to zero is not empty. It must be drawn in full, so the test for emptiness may
    // not round first.
    info.AsFloat = 0.0001;
    EXPECT_EQ(c.GetDrawText(info), "~0.0001 s");
    info.AsFloat = std::nan("");
    EXPECT_EQ(c.GetDrawText(info), "~NAN s") << "a NaN never equals the empty value";

    // The event sees the finished text.
    QString seen;
    // This differs from the text column, whose handler runs before the affixes are added. A
    // handler shared by both kinds has to allow for that.
    c.OnGetDrawText = [&](TGxCustomColumn*, QString& t) { seen = t; };
    info.AsFloat = 3;
    // The call is made only to run the handler, so its result is dropped.
    c.GetDrawText(info);
    EXPECT_EQ(seen, "~3 s");
}

TEST(GxColumnKinds, ValidTypedCharactersPerKind)
{
    // With ',' as the decimal separator, a number column accepts ',' and refuses '.', which is the
    // grouping character here.
    FixedFormat comma(u',', u'.');
    TGxTextColumn text;
    TGxTreeColumn tree;
    TGxVirtualColumn virt;
    TGxNumberColumn number;
    TGxCheckBoxColumn check;
    TGxProgressColumn progress;
    // The text flag serves the text, tree and virtual columns alike. The number flag is for
    // eoAllowFloat alone, and numberSigned for eoAllowFloat with eoAllowSigns.
    struct Case {
        QChar ch;
        bool text, number, numberSigned;
    };
    // A space is refused even by the text kinds. The last character is an Arabic-Indic digit: text
    // takes it, but a number column takes ASCII digits only, so a general Unicode digit test would
    // be too wide.
    const Case cases[] = {
        {u'a', true, false, false},  {u' ', false, false, false}, {u'\t', false, false, false},
        {u'5', true, true, true},    {u'-', true, false, true},   {u'+', true, false, true},
        {u',', true, true, true},    {u'.', true, false, false},  {QChar(0x0661), true, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(int(c.ch.unicode()));
        EXPECT_EQ(text.IsValidChar(c.ch), c.text);
        EXPECT_EQ(tree.IsValidChar(c.ch), c.text);
        EXPECT_EQ(virt.IsValidChar(c.ch), c.text);
        // One number column serves all rows, so the options are set again before each check;
        // otherwise the signed setting of the previous row would carry over.
        number.EditOptions = eoAllowFloat;
        EXPECT_EQ(number.IsValidChar(c.ch), c.number);
        number.EditOptions = eoAllowFloat | eoAllowSigns;
        EXPECT_EQ(number.IsValidChar(c.ch), c.numberSigned);
        EXPECT_FALSE(check.IsValidChar(c.ch));
        EXPECT_FALSE(progress.IsValidChar(c.ch));
    }
    number.EditOptions = eoAllowSigns;
    EXPECT_FALSE(number.IsValidChar(u',')) << "the separator only with eoAllowFloat";
}

TEST(GxColumnKinds, TreeIndentAndTextWidths)
{
    TGxTreeColumn tree;
    tree.SetPadding(3);
    int x = 10;
    // The indent is added to the x passed in, not assigned. From 10, level 2 adds 38, the padding
    // adds 3 and a fixed 16 follows, giving 67.
    tree.ApplyLevelIndent(2, x);
    EXPECT_EQ(x, 10 + 38 + 3 + 16);
    TGxImageList images;
    images.Width = 20;
    tree.SetImages(&images);
    x = 0;
    // Level 0 adds no level indent, but the padding and the 16 remain. The image list adds its
    // width of 20, so x goes from 0 to 39.
    tree.ApplyLevelIndent(0, x);
    EXPECT_EQ(x, 3 + 16 + 20);

    TGxTextColumn text;
    TGxCheckBoxColumn check;
    EXPECT_EQ(check.MeasureTextWidth(""), 8) << "the base gives at least 8";
    // The text column does not keep to the base minimum: an empty text measures 5 here, not 8.
    EXPECT_EQ(text.MeasureTextWidth(""), 5);
}

TEST(GxColumnKinds, FloatPictureHandlesExtremeValues)
{
    FixedFormat format;
    EXPECT_EQ(FormatFloatPicture("0.00", 0.004), "0.00");
    EXPECT_EQ(FormatFloatPicture("0.00", 0.005), "0.01");
    // Rounding can lengthen the integer part: 9.5 under a single "0" carries into a second digit
    // instead of being cut to the picture's width.
    EXPECT_EQ(FormatFloatPicture("0", 9.5), "10");
    // 1e300 has 301 integer digits; with the point and two decimals that makes 304 characters. A
    // fixed buffer or a switch to exponent form would fail here.
    EXPECT_EQ(FormatFloatPicture("0.00", 1e300).size(), 304);
    // Infinity bypasses the picture, so no decimals are added to it.
    EXPECT_EQ(FormatFloatPicture("0.00", INFINITY), "INF");
    EXPECT_EQ(FormatFloatPicture("", 12), "12");
}

TEST(GxColumnKinds, PrepareEditSetsUpTheRealEditors)
{
    TGxTextColumn text;
    text.SetAlignment(taCenter);
    text.SetMaxLength(12);
    text.SetPasswordChar(u'*');
    // The pointer is taken once and read again after each later PrepareEdit, so the column has to
    // keep this editor and update it in place.
    auto* edit = text.GetEditor();
    ASSERT_NE(dynamic_cast<TGxEdit*>(edit), nullptr);
    EXPECT_FALSE(edit->isVisible());
    text.PrepareEdit();
    EXPECT_TRUE(edit->EditorPreparing());
    EXPECT_TRUE(edit->KeySpinDisabled());
    EXPECT_EQ(edit->GetAlignment(), taCenter);
    EXPECT_EQ(edit->BorderStyle(), bsNone);
    EXPECT_EQ(edit->BorderWidth(), 0);
    EXPECT_EQ(edit->EditMargins().Left(), 1);
    EXPECT_EQ(edit->maxLength(), 12);
    EXPECT_EQ(edit->echoMode(), QLineEdit::Password);
    // The editor masks with the column's own character, and follows a change.
    edit->setText("ab");
    EXPECT_EQ(edit->displayText(), "**");
    text.SetPasswordChar(u'#');
    text.PrepareEdit();
    EXPECT_EQ(edit->displayText(), "##");
    // A null character turns masking off, and the next PrepareEdit must restore plain display, not
    // just skip the mask step. The text typed before is untouched.
    text.SetPasswordChar(QChar());
    text.PrepareEdit();
    EXPECT_EQ(edit->displayText(), "ab");

    TGxNumberColumn number;
    number.ButtonCaption = "...";
    number.EditOptions = eoAllowSigns;
    number.Increment = 0.5;
    number.Max = 10;
    number.Min = -10;
    number.ShowButton = true;
    number.SpinButtons = false;
    number.Precision = 2;
    int clicks = 0;
    // The handler receives the column, not the spin editor that was clicked.
    number.OnButtonClick = [&](TGxNumberColumn* sender) {
        EXPECT_EQ(sender, &number);
        ++clicks;
    };
    auto* spin = dynamic_cast<TGxSpinEdit*>(number.GetEditor());
    ASSERT_NE(spin, nullptr);
    // The settings are made on the column first, since preparing is what carries them to the
    // editor. AfterPrepareEdit follows PrepareEdit, and the editor is read only after both.
    number.PrepareEdit();
    number.AfterPrepareEdit();
    EXPECT_EQ(spin->GetAlignment(), taRightJustify);
    EXPECT_FALSE(spin->KeySpinDisabled());
    EXPECT_EQ(spin->ButtonCaption(), "...");
    EXPECT_EQ(spin->Options(), eoAllowSigns);
    EXPECT_EQ(spin->Increment, 0.5);
    EXPECT_EQ(spin->Max, 10);
    EXPECT_EQ(spin->Min, -10);
    EXPECT_TRUE(spin->ShowButton());
    EXPECT_FALSE(spin->SpinButtons());
    EXPECT_EQ(spin->Precision(), 2);
    // This is an ASSERT because the next line calls the handler, which must not be empty.
    ASSERT_TRUE(spin->OnButtonClick);
    // Calling the editor's own handler stands for a click. The column passes it on once, with
    // itself as sender.
    spin->OnButtonClick(spin);
    EXPECT_EQ(clicks, 1);

    // An external editor is the one prepared; kinds without an editor have none.
    TGxEdit external;
    TGxCheckBoxColumn check;
    EXPECT_EQ(check.GetEditor(), nullptr);
    check.InplaceEdit = &external;
    check.PrepareEdit();
    EXPECT_EQ(external.BorderStyle(), bsNone);
    // Only eoInputEditing is expected. The column's options were not changed here, unlike the text
    // column in the first test, which got both bits from coEditing.
    EXPECT_EQ(check.GetEditingOptions(), eoInputEditing) << "an external editor makes it editable";
}
