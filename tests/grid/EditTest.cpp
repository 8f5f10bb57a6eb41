// The edit, number edit and spin edit on real widgets driven by QTest.
#include "grid/GxConvert.h"
#include "grid/GxEdit.h"
#include "grid/GxSpinEdit.h"
#include "platform/FormatSettings.h"

#include "GridTestSupport.h"

#include <gtest/gtest.h>
#include <optional>
#include <cmath>
#include <functional>

#include <limits>

#include <QApplication>
#include <QClipboard>
#include <QDropEvent>
#include <QElapsedTimer>
#include <QInputMethodEvent>
#include <QMimeData>
#include <QPainter>
#include <QStyle>
#include <QTest>

// This file's helpers keep to a namespace of their own: the suite is
// compiled in one unit with other files of its folder, whose helpers
// may share their names.
namespace edit_test {

using namespace gridtest;

namespace {

// A glyph of one colour but for its bottom-left pixel, the transparent key.
QImage SolidGlyph(int w, int h, QColor c)
{
    QImage img(w, h, QImage::Format_ARGB32);
    img.fill(c);
    // This runs after the fill, which would overwrite it. The fill colours the tests pass differ
    // from white, so just this one pixel is keyed out and the rest of the glyph stays solid.
    img.setPixelColor(0, h - 1, Qt::white);
    return img;
}

// Pins the decimal separator for one test.
class Separator {
public:
    // The initialiser copies the settings before the body changes them, so m_saved holds the state
    // from before. FormatSettings() hands out one shared record, which every edit in the test then
    // reads its separator from.
    explicit Separator(QChar sep) : m_saved(FormatSettings()) { FormatSettings().DecimalSeparator = sep; }
    // Runs at the end of the scope, so an ASSERT that returns early or an exception still restores
    // the settings. In the tests that loop over both separators this happens once per pass.
    ~Separator() { FormatSettings() = m_saved; }

private:
    // The whole record is kept, not just the separator, so any other setting changed within the
    // scope is put back as well.
    TFormatSettings m_saved;
};

// A window holding the edit under test and a second control to move the focus to.
struct Form {
    // The window comes before its child control because members are destroyed in reverse order:
    // the child goes first and leaves the window's child list, so the window does not delete a
    // member. The tests keep the same order by declaring the form before the edit they put in it.
    QWidget window;
    QLineEdit other{&window};
    // The second control sits at y = 60, clear of the edits, which stand at the top of the window
    // and are at most 40 pixels high.
    Form() { window.resize(300, 100); other.move(0, 60); }
    void Show()
    {
        window.show();
        window.activateWindow();
        // The focus only moves within an active window, so the tests call Show before setFocus.
        // ASSERT_TRUE needs a function returning void, which is why Show has no result.
        ASSERT_TRUE(QTest::qWaitForWindowActive(&window));
    }
};

} // namespace

TEST(Edit, MarginsAndInfoWidthFollowGlyphAndPreview)
{
    ClassicLook look;
    TGxEdit edit;
    EXPECT_EQ(edit.size(), QSize(121, 20));
    // Without a glyph or a preview the info control is hidden and takes no room, so its right edge
    // is given as 0.
    EXPECT_TRUE(edit.EditInfo()->isHidden());
    EXPECT_EQ(edit.GetInfoRight(), 0);

    edit.EditMargins().SetLeft(3);
    edit.SetGlyph(SolidGlyph(16, 16, Qt::red));
    edit.SetShowPreview(true);
    EXPECT_EQ(edit.textMargins().left(), 51); // 2*3 + 25 + 16 + 4
    EXPECT_EQ(edit.EditInfo()->width(), 40);  // 16 + 4 + 20
    EXPECT_FALSE(edit.EditInfo()->isHidden());

    edit.SetShowPreview(false);
    // With the glyph alone the left margin counts once: 3 + (16 + 4) = 23. The preview had added
    // 28 to that, its 25 and a second margin of 3, although the info control itself only narrows
    // by 20.
    EXPECT_EQ(edit.textMargins().left(), 3 + 20);
    EXPECT_EQ(edit.EditInfo()->width(), 20);
    // A changed margin reaches the text margins at once, with no glyph or preview setter called
    // after it.
    edit.EditMargins().SetRight(7);
    EXPECT_EQ(edit.textMargins().right(), 7);
}

TEST(Edit, GlyphIsCentredWithTheHalfPixelRoundedToEven)
{
    ClassicLook look;
    TGxEdit edit;
    const int frame = edit.ClientRect().top();
    // The top of the client rectangle is the frame's thickness, so adding it twice leaves exactly
    // 20 rows inside whatever frame the style draws.
    edit.resize(121, 20 + 2 * frame);
    // An odd height in an even space is what makes the half pixel: the top is at 20 / 2 - 15 / 2 =
    // 2.5. Rounding halves up would put it at 3.
    edit.SetGlyph(SolidGlyph(15, 15, Qt::red));
    // The expected row is worked out from a height of 20, so the test stops here if the control
    // has another one.
    ASSERT_EQ(edit.EditInfo()->height(), 20);
    const QImage shot = edit.EditInfo()->grab().toImage();
    // Stays -1 if no red is found, which then shows in the failure instead of a plausible row.
    int firstRed = -1;
    // Walks down one column and stops at the first red row. The white key pixel is in the glyph's
    // bottom row, so it cannot hide the top edge. The colour compared has red in its low byte.
    for (int y = 0; y < shot.height() && firstRed < 0; ++y)
        if (PixelAt(shot, 3, y) == 0x0000FF)
            firstRed = y;
    EXPECT_EQ(firstRed, 2); // 10 - 7.5 = 2.5 -> 2
}

TEST(Edit, GlyphsWithAlphaAreKeyedByTheirBottomLeftPixelToo)
{
    ClassicLook look;
    struct Case { const char* name; QRgb background; QRgb inner; };
    // The fill covers the bottom-left pixel, so the background of each case is its key. In the
    // last case the inner colour has the same alpha and differs from the key by one step of blue,
    // so only an exact comparison keeps it.
    const Case cases[] = {
        {"opaque key colour", 0xFFFF00FF, 0xFF0000FF},   // magenta round a blue square
        {"clear corner", 0x00000000, 0xFF000000},        // black stays: only the clear pixels go
        {"half-clear key", 0x80FF00FF, 0x80FF00FE},      // the alpha is part of the key
    };
    for (const Case& c : cases) {
        QImage glyph(16, 16, QImage::Format_ARGB32);
        glyph.fill(c.background);
        // The square covers 4 to 11 both ways and leaves a border of four pixels, so the
        // bottom-left corner keeps the background colour.
        for (int y = 4; y < 12; ++y)
            for (int x = 4; x < 12; ++x)
                glyph.setPixel(x, y, c.inner);
        TGxEdit edit;
        const int frame = edit.ClientRect().top();
        // The inside is made as high as the glyph, so centring moves it by no rows and the rows
        // probed below are the glyph's own.
        edit.resize(121, 16 + 2 * frame);
        edit.SetGlyph(glyph);
        ASSERT_EQ(edit.EditInfo()->height(), 16);
        const QImage shot = edit.EditInfo()->grab().toImage();
        EXPECT_EQ(PixelAt(shot, 1, 1), kBase) << c.name << ": the background shows through";
        EXPECT_EQ(PixelAt(shot, 14, 14), kBase) << c.name;
        EXPECT_NE(PixelAt(shot, 8, 8), kBase) << c.name << ": the inner square is drawn";
        // Only an opaque pixel reaches the screen with its own colour. The half-clear one is
        // blended with what lies under it, so for that case it is enough that the pixel differs
        // from the base.
        if (qAlpha(c.inner) == 255) {
            EXPECT_EQ(PixelAt(shot, 8, 8), FromQColor(QColor::fromRgba(c.inner))) << c.name;
        }
    }
}

TEST(Edit, GlyphAndPreviewClicksAndSelectAll)
{
    ClassicLook look;
    Form form;
    TGxEdit edit(&form.window);
    edit.resize(200, 24);
    edit.setText(QStringLiteral("some text here"));
    edit.SetGlyph(SolidGlyph(16, 16, Qt::blue));
    edit.SetShowPreview(true);
    int glyphClicks = 0;
    int previewDraws = 0;
    edit.OnGlyphClick = [&](TGxCustomEdit*) { ++glyphClicks; };
    edit.OnCustomPreviewDraw = [&](TGxCustomEdit*, QPainter& p, const TRect& r) {
        ++previewDraws;
        p.fillRect(r.ToQRect(), Qt::green);
    };
    // The handlers are set before the window shows, so the first painting of the preview already
    // goes through them.
    form.Show();
    QWidget* info = edit.EditInfo();
    // Clears whatever selection the focus may have left, so that a selection found after the click
    // can only come from the click.
    edit.deselect();
    QTest::mouseClick(info, Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(glyphClicks, 1);
    EXPECT_TRUE(edit.selectedText().isEmpty()) << "the glyph strip is not the edit: nothing is selected";
    // x = 24 is past the glyph's strip of 16 + 4 = 20 and inside the preview's 20 pixels, which
    // end at 40. The glyph's handler must stay silent there.
    QTest::mouseClick(info, Qt::LeftButton, {}, QPoint(16 + 8, 5)); // inside the preview box
    EXPECT_EQ(glyphClicks, 1);
    EXPECT_TRUE(edit.selectedText().isEmpty());
    // repaint() paints before it returns, so the counter can be read in the next line without
    // running the event loop.
    info->repaint();
    EXPECT_GT(previewDraws, 0);

    // On the edit itself: within two pixels right of the info control selects all.
    edit.deselect();
    const int r = edit.GetInfoRight();
    // r + 2 is the far end of the strip that selects all.
    QTest::mouseClick(&edit, Qt::LeftButton, {}, QPoint(r + 2, 10));
    EXPECT_EQ(edit.selectedText(), edit.text());
    // Well beyond that strip a click only places the cursor, which drops the selection made by the
    // click before.
    QTest::mouseClick(&edit, Qt::LeftButton, {}, QPoint(r + 60, 10));
    EXPECT_TRUE(edit.selectedText().isEmpty());
}

TEST(Edit, TypedGettersSettersAndChangeEvents)
{
    Separator sep(QLatin1Char('.'));
    TGxEdit edit;
    int changes = 0;
    edit.OnChange = [&](TGxCustomEdit*) { ++changes; };
    // An empty text reads as zero for a float, an integer and a date, but a boolean has no such
    // default and raises.
    EXPECT_EQ(edit.GetAsFloat(), 0.0);
    EXPECT_EQ(edit.GetAsInteger(), 0);
    EXPECT_EQ(edit.GetAsDateTime(), 0.0);
    EXPECT_THROW(edit.GetAsBoolean(), EConvertError);
    edit.SetAsBoolean(true);
    EXPECT_EQ(edit.text(), QStringLiteral("True"));
    EXPECT_TRUE(edit.GetAsBoolean());
    edit.SetAsFloat(2.5);
    EXPECT_EQ(edit.text(), QStringLiteral("2.5"));
    edit.SetAsInteger(-42);
    EXPECT_EQ(edit.GetAsInteger(), -42);
    // One change each for SetAsBoolean, SetAsFloat and SetAsInteger. The getters called in between
    // add none.
    EXPECT_EQ(changes, 3) << "programmatic changes fire OnChange too";
    edit.setText(QStringLiteral("abc"));
    // A try block takes the place of EXPECT_THROW because the message is checked too. ADD_FAILURE
    // is reached only if nothing was thrown.
    try {
        edit.GetAsInteger();
        ADD_FAILURE();
    } catch (const EConvertError& e) {
        EXPECT_EQ(e.Message(), QStringLiteral("'abc' is not a valid integer value"));
    }
    EXPECT_THROW(edit.GetAsFloat(), EConvertError);
}

TEST(NumberEdit, FormattingClampingAndNullTextWithBothSeparators)
{
    for (QChar s : {QLatin1Char('.'), QLatin1Char(',')}) {
        Separator sep(s);
        // Expected texts are written with a point and turned to the separator of this pass: with a
        // comma "3.14" becomes "3,14". A text without a point comes back unchanged.
        auto dec = [&](const char* t) { return QString::fromLatin1(t).replace(QLatin1Char('.'), s); };
        TGxCustomNumberEdit number;
        TGxSpinEdit spin;
        EXPECT_EQ(spin.text(), QStringLiteral("0"));
        number.setText(QStringLiteral("123456"));
        spin.setText(QStringLiteral("123456"));
        // setText leaves the text as given; RefreshText writes it anew from the value. That is
        // where the two decimals of the number edit and the none of the spin edit appear.
        number.RefreshText();
        spin.RefreshText();
        EXPECT_EQ(number.text(), dec("123456.00"));
        EXPECT_EQ(spin.text(), QStringLiteral("123456"));

        number.setText(QString());
        EXPECT_EQ(number.GetValue(), 0.0);
        EXPECT_EQ(number.text(), dec("0.00")) << "an empty text with empty NullText becomes the formatted 0";

        // With Max below Min the lower bound wins: 5 and 500 both read as 10.
        number.Min = 10;
        number.Max = 0;
        number.setText(QStringLiteral("5"));
        EXPECT_EQ(number.GetValue(), 10.0);
        number.setText(QStringLiteral("500"));
        EXPECT_EQ(number.GetValue(), 10.0);
        // Min and Max are now both 0, which means no range at all: the 3.14159 that follows is
        // read in full although it is above Max.
        number.Min = 0;

        number.setText(dec("3.14159"));
        EXPECT_DOUBLE_EQ(number.GetValue(), 3.14159);
        // Until here the value keeps all its decimals. Only the rewritten text is cut to the two
        // that the precision allows.
        number.RefreshText();
        EXPECT_EQ(number.text(), dec("3.14"));

        // A lone minus reads as 0 and not as the 3.14 shown before it.
        number.setText(QStringLiteral("-"));
        EXPECT_EQ(number.GetValue(), 0.0);

        // The null text stands for the value 0: it is shown as soon as it is set, and reading it
        // gives 0 again.
        number.SetNullText(QStringLiteral("none"));
        EXPECT_EQ(number.text(), QStringLiteral("none"));
        EXPECT_EQ(number.GetValue(), 0.0);
        number.SetNullText(QString());

        number.SetTextBefore(QStringLiteral("~"));
        number.SetTextAfter(QStringLiteral(" %"));
        // The prefix and suffix are put round the formatted number when it is shown and taken off
        // when it is read, so "~7.50 %" gives 7.5.
        number.SetValue(7.5);
        EXPECT_EQ(number.text(), dec("~7.50 %"));
        EXPECT_DOUBLE_EQ(number.GetValue(), 7.5);
        number.SetOptions(eoAllowSigns);
        // The value is set again so that the text checked is formed under the new options. Without
        // eoAllowFloat there are no decimals, and 7.5 shows as 8.
        number.SetValue(7.5);
        EXPECT_EQ(number.text(), QStringLiteral("~8 %"));
    }
}

TEST(NumberEdit, FixedFormShowsAtMostEighteenSignificantDigits)
{
    Separator sep(QLatin1Char(','));
    struct Case { double value; int precision; TGxNumberEditOptions options; const char* text; };
    // The fixed form holds 18 digits. 1e20 has 21 whole digits and -1e18 has 19, so both take the
    // exponent. 123456789.123456789 uses nine digits before the separator and nine after, and
    // zeros fill the 18 decimals asked for. A precision of 25 is held to 18 decimals.
    const Case cases[] = {
        {1e20, 2, eoAllowFloat, "1E20"}, // too many whole digits for the fixed form
        {-1e18, 2, eoAllowFloat, "-1E18"},
        {1e20, 0, eoAllowSigns, "1E20"},
        {123456789012345678.0, 2, eoAllowFloat, "123456789012345680,00"},
        {123456789.123456789, 18, eoAllowFloat, "123456789,123456791000000000"},
        {0.5, 25, eoAllowFloat, "0,500000000000000000"},
    };
    for (const Case& c : cases) {
        TGxCustomNumberEdit edit;
        edit.SetOptions(c.options);
        edit.SetPrecision(c.precision);
        // FormatValue is given the number directly, so the edit's own value plays no part in the
        // result.
        EXPECT_EQ(edit.FormatValue(c.value), QString::fromLatin1(c.text)) << c.value << " / " << c.precision;
    }
}

TEST(NumberEdit, FilteredTypingAndPaste)
{
    Separator sep(QLatin1Char('.'));
    Form form;
    TGxCustomNumberEdit edit(&form.window);
    form.Show();
    edit.setFocus();
    // The typing below counts on an empty start, as the edit would otherwise hold its first text.
    edit.clear();
    // The x and the second separator are refused one by one while the digits round them go in,
    // which leaves 12.34.
    QTest::keyClicks(&edit, QStringLiteral("1x2.3.4"));
    EXPECT_EQ(edit.text(), QStringLiteral("12.34"));
    edit.clear();
    // The minus is taken because it comes first. The two signs after the 5 are refused.
    QTest::keyClicks(&edit, QStringLiteral("-5-+"));
    EXPECT_EQ(edit.text(), QStringLiteral("-5"));
    // At the start the position itself would allow a sign, so what refuses this one is the minus
    // already in the text.
    edit.setCursorPosition(0);
    QTest::keyClicks(&edit, QStringLiteral("+"));
    EXPECT_EQ(edit.text(), QStringLiteral("-5")) << "a second sign is refused";
    edit.selectAll();
    QTest::keyClicks(&edit, QStringLiteral("+"));
    EXPECT_EQ(edit.text(), QStringLiteral("+")) << "unless the selection holds the sign";

    edit.SetOptions(eoAllowSigns);
    edit.clear();
    // Without eoAllowFloat the separator is dropped like any letter, and its digits close up to
    // 15.
    QTest::keyClicks(&edit, QStringLiteral("1.5"));
    EXPECT_EQ(edit.text(), QStringLiteral("15"));

    edit.SetOptions(eoAllowFloat | eoAllowSigns);
    struct Case { const char* before; const char* clip; const char* after; };
    // A paste is judged as a whole and in the light of the text already there. "2e+3" is a
    // complete number and goes in as its value 2000, while in "e5x2e" neither e stands between
    // digits, so only 5 and 2 remain.
    const Case cases[] = {
        {"", "a1b2", "12"},
        {"", "3.25", "3.25"},
        {"1.5", "2.5", "1.525"}, // the text has a separator: the pasted one goes
        {"", ".", ""},           // no number: nothing is inserted
        {"7", "-.", "7"},
        {"", "e5x2e", "52"},     // a letter is no exponent but after a digit and before its own
        {"", "2e+3", "2000"},
    };
    for (const Case& c : cases) {
        edit.setText(QString::fromLatin1(c.before));
        // The paste goes in at the cursor, so with the cursor at the end it is an append: 1.5 and
        // 2.5 give 1.525.
        edit.setCursorPosition(int(edit.text().size()));
        QApplication::clipboard()->setText(QString::fromLatin1(c.clip));
        QTest::keySequence(&edit, QKeySequence::Paste);
        EXPECT_EQ(edit.text(), QString::fromLatin1(c.after)) << c.clip;
    }
    // A long clipboard text: letters before the number do not count against
    // the maximum length, digits past it are cut.
    edit.SetMaxLength(4);
    edit.setText(QStringLiteral("9"));
    edit.setCursorPosition(1);
    // The 9 leaves room for three of the four characters. The letters fall out before the length
    // is counted, so 123 goes in and 4567 is cut; cutting first would have left nothing but
    // letters.
    QApplication::clipboard()->setText(QString(100000, u'x') + QStringLiteral("1234567"));
    QTest::keySequence(&edit, QKeySequence::Paste);
    EXPECT_EQ(edit.text(), QStringLiteral("9123"));
    edit.SetMaxLength(0);

    // eoDisablePaste refuses the whole clipboard text, even though 99 would pass the filter.
    edit.SetOptions(eoAllowFloat | eoDisablePaste);
    edit.clear();
    QApplication::clipboard()->setText(QStringLiteral("99"));
    QTest::keySequence(&edit, QKeySequence::Paste);
    EXPECT_TRUE(edit.text().isEmpty());
    // eoDisableTyping stops Backspace as well as digits, so the user cannot change the text.
    // setText from code still does.
    edit.SetOptions(eoDisableTyping);
    edit.setText(QStringLiteral("12"));
    QTest::keyClick(&edit, Qt::Key_Backspace);
    QTest::keyClicks(&edit, QStringLiteral("3"));
    EXPECT_EQ(edit.text(), QStringLiteral("12"));
}

TEST(NumberEdit, DroppedAndInputMethodTextIsFilteredAsItGoesIn)
{
    Separator sep(QLatin1Char('.'));
    Form form;
    TGxCustomNumberEdit edit(&form.window);
    edit.resize(200, 24);
    form.Show();
    edit.setFocus();
    // Plays a drag from entering to dropping and tells whether the edit took it. As in a real
    // drag, no drop is sent once the entering event is refused.
    auto drop = [&](const char* dropped) {
        // The events only point to the data. It can live on the stack because sendEvent returns
        // after the edit has handled the event.
        QMimeData data;
        data.setText(QString::fromLatin1(dropped));
        const QPoint end(edit.width() - 4, edit.height() / 2); // past the text: the drop appends
        QDragEnterEvent enter(end, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&edit, &enter);
        if (!enter.isAccepted())
            return false;
        QDropEvent dropped_(end, Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(&edit, &dropped_);
        return dropped_.isAccepted();
    };
    struct Case { const char* before; const char* dropped; const char* after; };
    const Case cases[] = {
        {"", "a1b2", "12"},
        {"1.5", "2.5x", "1.525"}, // one separator only
        {"7", "-3", "73"},        // a sign goes only at the start
        {"7", "-.", "7"},         // no number: nothing goes in
    };
    for (const Case& c : cases) {
        edit.setText(QString::fromLatin1(c.before));
        // The result is not looked at here, since the text afterwards is what counts, also in the
        // case where nothing goes in.
        drop(c.dropped);
        EXPECT_EQ(edit.text(), QString::fromLatin1(c.after)) << c.dropped;
    }
    edit.SetOptions(eoAllowFloat | eoDisablePaste);
    edit.setText(QStringLiteral("4"));
    // With pasting disabled the drag itself is refused, so the user sees that the edit takes no
    // drop.
    EXPECT_FALSE(drop("5"));
    EXPECT_EQ(edit.text(), QStringLiteral("4"));

    edit.SetOptions(eoAllowFloat | eoAllowSigns);
    // Input methods deliver finished text in an event of their own and not as key presses, so the
    // filter has to act on this path too.
    auto commit = [&](const char* text) {
        QInputMethodEvent event;
        event.setCommitString(QString::fromLatin1(text));
        QApplication::sendEvent(&edit, &event);
    };
    edit.clear();
    // The minus is at the start and stays, the x and the second separator go: -12.34 remains.
    commit("-1x2.3.4");
    EXPECT_EQ(edit.text(), QStringLiteral("-12.34"));
    // The text is added at the cursor, which the last commit left at the end. The plus is dropped
    // and the 5 still goes in.
    commit("+5");
    EXPECT_EQ(edit.text(), QStringLiteral("-12.345")) << "a sign after the start is refused";
    edit.SetOptions(eoDisableTyping);
    commit("6");
    EXPECT_EQ(edit.text(), QStringLiteral("-12.345"));
    // eoAllowAll turns the filter off, so even a letter goes in.
    edit.SetOptions(eoAllowAll);
    commit("z");
    EXPECT_EQ(edit.text(), QStringLiteral("-12.345z"));
}

// Whatever form the edit shows a value in, the exponent of the general form
// included, reading the text gives that value back; a pasted number shows as
// the value it is, and the sign of the number is typed at the front of it.
TEST(NumberEdit, TheValueShownIsTheValueRead)
{
    for (QChar s : {QLatin1Char('.'), QLatin1Char(',')}) {
        Separator sep(s);
        struct Case {
            double value;
            int precision;
            TGxNumberEditOptions options;
        };
        // These values are too small or too large for plain digits, or have more whole digits than
        // the fixed form holds. The largest double, rounded to 15 digits, gives
        // 1.79769313486232E308, which is greater than the double itself, yet reading it back has
        // to give the largest double.
        const Case cases[] = {
            {0.00001, 0, eoAllowFloat},
            {1e20, 0, eoAllowFloat},
            {-2.5e-7, 0, eoAllowFloat | eoAllowSigns},
            {1e20, 2, eoAllowFloat},                  // past the fixed form's digits
            {1.5e20, 0, eoAllowSigns},                // no decimals, yet "1.5E20"
            {-1e18, 2, eoAllowFloat | eoAllowSigns},
            // The general form rounds these to 15 digits, just past the range.
            {std::numeric_limits<double>::max(), 0, eoAllowFloat},
            {-std::numeric_limits<double>::max(), 0, eoAllowFloat | eoAllowSigns},
        };
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << c.value << " precision " << c.precision << " separator "
                                              << s.toLatin1());
            TGxSpinEdit edit;
            edit.SetOptions(c.options);
            edit.SetPrecision(c.precision);
            edit.SetValue(c.value);
            // Kept before the value is read, so that the comparison after RefreshText shows
            // neither call has changed the text.
            const QString shown = edit.text();
            EXPECT_EQ(edit.GetValue(), c.value) << shown.toStdString();
            edit.RefreshText();
            EXPECT_EQ(edit.text(), shown);
        }
        // The largest value typed in full reads as itself; past it is no number.
        TGxSpinEdit typed;
        typed.SetOptions(eoAllowFloat | eoAllowSigns);
        // A start value of 3 sets the readings below apart from the 0 of a new edit.
        typed.SetValue(3);
        EXPECT_EQ(typed.GetValue(), 3.0);
        // The 17 digits are enough to name the largest double exactly, so no rounding carries this
        // text past the range.
        const QString largest = QStringLiteral("1") + s + QStringLiteral("7976931348623157E308");
        typed.setText(largest);
        EXPECT_EQ(typed.GetValue(), std::numeric_limits<double>::max());
        typed.setText(QStringLiteral("-") + largest);
        EXPECT_EQ(typed.GetValue(), -std::numeric_limits<double>::max());
        // 1.8E308 is above the largest double. The value read is still the one from the text
        // before it, the largest negative number.
        typed.setText(QStringLiteral("1") + s + QStringLiteral("8E308"));
        EXPECT_EQ(typed.GetValue(), -std::numeric_limits<double>::max()) << "past the range: refused";
        TGxSpinEdit back;
        back.SetOptions(eoAllowFloat | eoAllowSigns);
        // The new edit starts at 0, so it can only agree with the other if the refused text was
        // replaced by one that shows the kept value.
        back.setText(typed.text());
        EXPECT_EQ(back.GetValue(), typed.GetValue()) << "the text shown is the value kept";

        Form form;
        TGxSpinEdit edit(&form.window);
        edit.SetOptions(eoAllowFloat | eoAllowSigns);
        form.Show();
        edit.setFocus();
        edit.clear();
        QApplication::clipboard()->setText(QStringLiteral("0") + s + QStringLiteral("00001"));
        QTest::keySequence(&edit, QKeySequence::Paste);
        EXPECT_EQ(edit.GetValue(), 0.00001) << edit.text().toStdString();
        // Leaving the edit writes its text anew, which may change its form. The value must come
        // through that unchanged.
        form.other.setFocus();
        QApplication::processEvents();
        EXPECT_EQ(edit.GetValue(), 0.00001) << edit.text().toStdString();
        edit.setFocus();
        edit.setCursorPosition(0);
        // A text such as 1E-5 already holds a minus, but it belongs to the exponent. It must not
        // keep the number's own sign from being typed at the front.
        QTest::keyClicks(&edit, QStringLiteral("-"));
        EXPECT_EQ(edit.GetValue(), -0.00001) << edit.text().toStdString();
    }
}

// Whatever puts a text in the edit (a value set, a caller's text, a grid
// cell's text in its editor), the value read is the value the text shows,
// and showing that value again changes neither. A text or value that is no
// finite number (an infinity, not a number, a number past the largest
// double) is refused: the edit keeps its last value and shows it.
TEST(NumberEdit, TextAndValueAgreeWhateverTheOptions)
{
    Separator sep(QLatin1Char('.'));
    constexpr double kLargest = std::numeric_limits<double>::max();
    // The largest double has 309 whole digits, so 380 of them are past it however they are read.
    const QString digits380 = QString(380, QLatin1Char('7'));
    // Each case acts on an edit that holds 7, so an expected value of 7 means the text or number
    // was refused.
    struct Case {
        const char* name;
        TGxNumberEditOptions options;
        std::function<void(TGxSpinEdit&)> put;
        double value;
        // Shown again in the edit's own form (rounded without decimals).
        std::optional<double> shownAgain = std::nullopt;
    };
    // The text is captured by value because the returned function is stored in the table and runs
    // long after the parameter is gone.
    const auto text = [](const QString& t) { return [t](TGxSpinEdit& e) { e.setText(t); }; };
    // The options limit what is typed, not what code puts in: -3 holds without eoAllowSigns, and
    // 2.5 is read in full without eoAllowFloat until the text is rewritten as 3.
    const Case cases[] = {
        {"a negative value without signs", eoAllowFloat, [](TGxSpinEdit& e) { e.SetValue(-3); }, -3},
        {"a negative text without signs", eoAllowFloat, text("-3"), -3},
        {"decimals without floats", eoAllowSigns, text("2.5"), 2.5, 3},
        {"the largest number", eoAllowFloat, text("1.7976931348623157e308"), kLargest},
        {"the largest negative number", eoAllowFloat | eoAllowSigns, text("-1.7976931348623157e308"), -kLargest},
        {"an infinity set", eoAllowFloat, [](TGxSpinEdit& e) { e.SetValue(std::numeric_limits<double>::infinity()); },
         7},
        {"a negative infinity set", eoAllowFloat | eoAllowSigns,
         [](TGxSpinEdit& e) { e.SetValue(-std::numeric_limits<double>::infinity()); }, 7},
        {"not a number set", eoAllowFloat, [](TGxSpinEdit& e) { e.SetValue(std::nan("")); }, 7},
        {"the text INF", eoAllowFloat, text("INF"), 7},
        {"the text inf", eoAllowFloat, text("inf"), 7},
        {"the text -inf", eoAllowFloat | eoAllowSigns, text("-inf"), 7},
        {"the text nan", eoAllowFloat, text("nan"), 7},
        {"the text 1e400", eoAllowFloat, text("1e400"), 7},
        {"the text -1e400", eoAllowFloat | eoAllowSigns, text("-1e400"), 7},
        {"380 digits", eoAllowFloat, text(digits380), 7},
        {"380 digits after a minus", eoAllowFloat | eoAllowSigns, text("-" + digits380), 7},
        // Prefix and suffix are the edit's own words around the number: their
        // digits, signs and separators are no part of it.
        {"a suffix with digits", eoAllowFloat,
         [](TGxSpinEdit& e) {
             // If the suffix were read with the number, "5 x10" would bring in the digits of the
             // 10.
             e.SetTextAfter(QStringLiteral(" x10"));
             e.SetValue(5);
         },
         5},
        {"a prefix with a sign, digits and a separator", eoAllowFloat | eoAllowSigns,
         [](TGxSpinEdit& e) {
             // The shown text is "-1.5 dB 3". The minus and separator of the prefix must not count
             // as those of the number.
             e.SetTextBefore(QStringLiteral("-1.5 dB "));
             e.SetValue(3);
         },
         3},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TGxSpinEdit edit;
        // The options come before the value because they decide the form in which it is shown.
        edit.SetOptions(c.options);
        edit.SetValue(7);
        c.put(edit);
        EXPECT_EQ(edit.GetValue(), c.value) << edit.text().toStdString();
        // The text now shown reads as that value in an edit of its own.
        TGxSpinEdit reader;
        reader.SetOptions(c.options);
        // The reader needs the same prefix and suffix before it gets the text, since it can only
        // take off the words it knows.
        reader.SetTextBefore(edit.TextBefore());
        reader.SetTextAfter(edit.TextAfter());
        // No case expects -1, so a reader that refused the text would show up by keeping it.
        reader.SetValue(-1);
        reader.setText(edit.text());
        EXPECT_EQ(reader.GetValue(), c.value) << edit.text().toStdString();
        edit.RefreshText();
        EXPECT_EQ(edit.GetValue(), c.shownAgain.value_or(c.value)) << edit.text().toStdString();
        const QString shown = edit.text();
        // The first refresh may round the value, as 2.5 becomes 3. A second one must find nothing
        // left to change.
        edit.RefreshText();
        EXPECT_EQ(edit.text(), shown);
    }
    // A range clamps a number past it; a number past the largest double is
    // still refused.
    TGxSpinEdit ranged;
    ranged.Max = 100;
    ranged.SetValue(5);
    ranged.setText("150");
    EXPECT_EQ(ranged.GetValue(), 100.0);
    // The digits are not left standing: the edit keeps the 100 it had and shows it in their place.
    ranged.setText(digits380);
    EXPECT_EQ(ranged.GetValue(), 100.0);
    EXPECT_EQ(ranged.text(), "100");
}

TEST(NumberEdit, JunkNeverRaisesAndALoneSeparatorKeepsTheLastValue)
{
    for (QChar s : {QLatin1Char('.'), QLatin1Char(',')}) {
        Separator sep(s);
        Form form;
        TGxSpinEdit edit(&form.window);
        edit.SetPrecision(1);
        edit.SetOptions(eoAllowFloat);
        edit.SetValue(70);
        form.Show();
        EXPECT_DOUBLE_EQ(edit.GetValue(), 70.0);
        edit.setFocus();
        edit.selectAll();
        // The separator replaces the selected "70.0" and is a legal beginning of a number, so the
        // filter lets it in although it is no number yet.
        QTest::keyClicks(&edit, QString(s));
        EXPECT_EQ(edit.text(), QString(s));
        // The inner check sits inside the outer one, so both an exception and a wrong value are
        // reported.
        EXPECT_NO_THROW(EXPECT_DOUBLE_EQ(edit.GetValue(), 70.0));
        form.other.setFocus();
        QApplication::processEvents();
        // Losing the focus puts the last value back in place of the separator, with the one
        // decimal of the precision.
        EXPECT_EQ(edit.text(), QStringLiteral("70") + s + QLatin1Char('0'));
        // setText gets past the typing filter. The strings are the same in both passes, so each
        // separator also meets the other one as a foreign character.
        for (const char* junk : {"-.", "+,", "..", "a", ""}) {
            edit.setText(QString::fromLatin1(junk));
            EXPECT_NO_THROW(edit.GetValue()) << junk;
            EXPECT_NO_THROW(edit.RefreshText()) << junk;
        }
    }
    // The last value stands in for a text that is no number; a range set
    // since then holds for it too, so the edit never reads or shows a value
    // outside its range (the edit starts with the value 0).
    TGxSpinEdit ranged;
    ranged.SetOptions(eoAllowFloat);
    // The starting value 0 lies below this range. When "." makes the edit fall back on it, it is
    // raised to 3, for reading and for showing alike.
    ranged.Min = 3;
    ranged.Max = 9;
    ranged.setText(QStringLiteral("."));
    EXPECT_EQ(ranged.GetValue(), 3.0);
    ranged.RefreshText();
    EXPECT_EQ(ranged.text(), "3");
    EXPECT_EQ(ranged.GetValue(), 3.0);
}

TEST(SpinEdit, IntegerReadingOutsideTheIntegerRangeRaises)
{
    Separator sep(QLatin1Char('.'));
    TGxSpinEdit edit;
    edit.SetOptions(eoAllowSigns);
    // Both ends of the 32-bit range belong to it, and halves are rounded without complaint.
    for (double v : {2.5, 3.5, -2147483648.0, 2147483647.0})
        EXPECT_NO_THROW(edit.SetValue(v));
    // Without eoAllowFloat the half is rounded away from zero, so -7.5 reads as -8.
    edit.SetValue(-7.5);
    EXPECT_EQ(edit.GetAsInteger(), -8);
    // Beyond the range either way: no wrapped number comes out, the integer
    // error does.
    for (double v : {3e9, -3e9, 99999999999999.0}) {
        // The edit itself holds numbers of this size. Only reading them as an integer fails, so
        // the value is checked first.
        edit.SetValue(v);
        ASSERT_DOUBLE_EQ(edit.GetValue(), v);
        try {
            const int got = edit.GetAsInteger();
            ADD_FAILURE() << "read " << got;
        } catch (const EConvertError& e) {
            // The message begins with the text of the value, which differs by case, so only its
            // end is compared.
            EXPECT_TRUE(e.Message().endsWith(QStringLiteral("is not a valid integer value"))) << e.Message().toStdString();
        }
    }
}

TEST(SpinEdit, StepsAreRefusedPastABound)
{
    Separator sep(QLatin1Char('.'));
    TGxSpinEdit edit;
    edit.Max = 100;
    // A step up would give 100.5. It is refused as a whole and not shortened to reach 100, while
    // from 98.5 the step to 99.5 fits.
    edit.SetValue(99.5);
    edit.DoSpin(sbUp);
    EXPECT_DOUBLE_EQ(edit.GetValue(), 99.5);
    edit.SetValue(98.5);
    edit.DoSpin(sbUp);
    EXPECT_DOUBLE_EQ(edit.GetValue(), 99.5);

    TGxSpinEdit unsignedEdit;
    unsignedEdit.SetOptions(eoAllowFloat);
    // A new edit holds 0, and without eoAllowSigns a step down from exactly 0 is refused.
    unsignedEdit.DoSpin(sbDown);
    EXPECT_EQ(unsignedEdit.GetValue(), 0.0);
    unsignedEdit.SetValue(1.5);
    int spins = 0;
    // Adds up the direction of each step, so the sum tells both how many steps fired and which way
    // they went.
    unsignedEdit.OnSpin = [&](TGxSpinEdit*, int b) { spins += b; };
    unsignedEdit.DoSpin(sbDown);
    EXPECT_EQ(unsignedEdit.text(), QStringLiteral("0.5"));
    EXPECT_EQ(spins, sbDown);
    // A step counts as an edit by the user and sets the modified flag.
    EXPECT_TRUE(unsignedEdit.isModified());
    // Without signs only zero refuses a step down: from 0.5 it gives -0.5,
    // and the value read is the one shown.
    unsignedEdit.DoSpin(sbDown);
    EXPECT_EQ(unsignedEdit.text(), QStringLiteral("-0.5"));
    EXPECT_EQ(unsignedEdit.GetValue(), -0.5);
    EXPECT_EQ(spins, 2 * sbDown);
    // Setting the value in code fires no OnSpin either, so the sum stays at two steps down.
    unsignedEdit.SetValue(0);
    unsignedEdit.DoSpin(sbDown);
    EXPECT_EQ(unsignedEdit.text(), QStringLiteral("0"));
    EXPECT_EQ(spins, 2 * sbDown) << "a refused step fires nothing";

    // A read-only edit refuses steps from code as well as from the user.
    unsignedEdit.setReadOnly(true);
    unsignedEdit.DoSpin(sbUp);
    EXPECT_EQ(unsignedEdit.text(), QStringLiteral("0"));

    TGxSpinEdit copy;
    edit.Min = 2;
    edit.SetNullText(QStringLiteral("-"));
    edit.SetPrecision(1);
    edit.SetValue(42);
    // Assign takes over the bounds, the null text, the precision and the value. The text 42.0
    // shows that the copied precision is used for the copied value.
    copy.Assign(edit);
    EXPECT_EQ(copy.Max, 100);
    EXPECT_EQ(copy.Min, 2);
    EXPECT_EQ(copy.NullText(), QStringLiteral("-"));
    EXPECT_EQ(copy.Precision(), 1);
    EXPECT_EQ(copy.text(), QStringLiteral("42.0"));
}

TEST(SpinEdit, ButtonsDelayAndRepeatKeysAndWheel)
{
    Separator sep(QLatin1Char('.'));
    Form form;
    TGxSpinEdit edit(&form.window);
    edit.resize(120, 24);
    form.Show();
    TGxSpinButtons* buttons = edit.SpinButtonsControl();
    // The buttons are as wide as the style's scroll bar and end at the inner right edge. The right
    // text margin equals their width, which keeps the text from running under them.
    EXPECT_EQ(buttons->width(), edit.style()->pixelMetric(QStyle::PM_ScrollBarExtent, nullptr, &edit));
    EXPECT_EQ(buttons->geometry().right(), edit.ClientRect().right());
    EXPECT_EQ(edit.textMargins().right(), buttons->width());

    // What the value was when the delay ended, and how long after the press:
    // nothing but the first step may come before it, however busy the machine.
    double atDelay = -1;
    qint64 delayedMs = -1;
    QElapsedTimer held;
    // Only the first timeout is recorded, as long as delayedMs is negative. Naming the edit as
    // context ends the connection together with the edit.
    QObject::connect(&buttons->DelayTimer, &QTimer::timeout, &edit, [&] {
        if (delayedMs < 0) {
            delayedMs = held.elapsed();
            atDelay = edit.GetValue();
        }
    });
    // Started before the press, so the time measured can be longer than the timer's own but not
    // shorter.
    held.start();
    // y = 2 is in the upper half, which steps up: the edit goes from 0 to 1 while the button is
    // still down.
    QTest::mousePress(buttons, Qt::LeftButton, {}, QPoint(5, 2));
    EXPECT_EQ(edit.GetValue(), 1.0) << "one step at once";
    EXPECT_TRUE(buttons->DelayTimer.isActive());
    EXPECT_FALSE(buttons->RepeatTimer.isActive());
    // Going past 3 takes three more steps after the first. The ten seconds are only a ceiling for
    // a slow machine, as the wait ends once the value is reached.
    EXPECT_TRUE(QTest::qWaitFor([&] { return edit.GetValue() > 3.0; }, 10000)) << "then repeats";
    EXPECT_EQ(atDelay, 1.0) << "nothing more before the delay";
    // A coarse timer may fire a little early, never much.
    EXPECT_GE(delayedMs, buttons->DelayTimer.interval() * 9 / 10);
    QTest::mouseRelease(buttons, Qt::LeftButton, {}, QPoint(5, 2));
    const double reached = edit.GetValue();
    EXPECT_FALSE(buttons->DelayTimer.isActive()) << "release stops";
    EXPECT_FALSE(buttons->RepeatTimer.isActive()) << "release stops";
    // Gives any timer event still waiting the chance to arrive, so a step after the release would
    // be seen.
    QCoreApplication::processEvents();
    EXPECT_EQ(edit.GetValue(), reached) << "release stops";
    QTest::mouseClick(buttons, Qt::LeftButton, {}, QPoint(5, buttons->height() - 2));
    EXPECT_EQ(edit.GetValue(), reached - 1);

    edit.SetValue(10);
    edit.setFocus();
    QTest::keyClick(&edit, Qt::Key_Up);
    EXPECT_EQ(edit.GetValue(), 11.0);
    QTest::keyClick(&edit, Qt::Key_Down);
    QTest::keyClick(&edit, Qt::Key_Down);
    EXPECT_EQ(edit.GetValue(), 9.0);
    // An angle of 120 is one notch of an ordinary wheel. Turning it towards the user is negative
    // and steps down by one.
    auto wheel = [&](int delta) {
        QWheelEvent e(QPointF(10, 10), QPointF(edit.mapToGlobal(QPoint(10, 10))), QPoint(), QPoint(0, delta),
                      Qt::NoButton, Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(&edit, &e);
    };
    wheel(-120);
    EXPECT_EQ(edit.GetValue(), 8.0);
    wheel(120);
    EXPECT_EQ(edit.GetValue(), 9.0);

    // In-place use switches keys and wheel off.
    edit.SetKeySpinDisabled(true);
    QTest::keyClick(&edit, Qt::Key_Up);
    wheel(120);
    EXPECT_EQ(edit.GetValue(), 9.0);
}

TEST(SpinEdit, ArrowsAreSizedByTheScreenAndPlacedAboveEachHalfsCentre)
{
    ClassicLook look;
    for (ThemeMode mode : {ThemeMode::Classic, ThemeMode::Styled}) {
        // The mode is set before the widgets are made, so they are built and painted in it from
        // the start.
        SetThemeMode(mode);
        Form form;
        TGxSpinEdit edit(&form.window);
        edit.resize(120, 40);
        form.Show();
        TGxSpinButtons* buttons = edit.SpinButtonsControl();
        const QImage image = buttons->grab().toImage();
        // The arrow grows with the screen in whole pixels: s is 3 at 96 dpi, 4 at 144 and 6 at
        // 192.
        const int s = 3 * buttons->logicalDpiY() / 96;
        const int w = buttons->width();
        const int h = buttons->height();
        struct Half { int top; int bottom; bool up; };
        // With an odd height the division leaves the spare row to the lower half.
        for (const Half& half : {Half{0, h / 2, true}, Half{h / 2, h, false}}) {
            // The arrow is the only run of pure text colour inside the half.
            QRect found;
            int count = 0;
            // Two pixels are left out at each side so that the button's border does not count as
            // part of the arrow.
            for (int y = half.top + 2; y < half.bottom - 2; ++y) {
                for (int x = 2; x < w - 2; ++x) {
                    if (FromQColor(image.pixelColor(x, y)) == kText) {
                        // Grows the box by one pixel. The rectangle starts out null, and uniting
                        // it with the first pixel gives just that pixel.
                        found |= QRect(x, y, 1, 1);
                        ++count;
                    }
                }
            }
            const int cx = w / 2;
            const int cy = (half.top + half.bottom) / 2;
            // For a half from 0 to 20 at 96 dpi, s is 3 and cy is 10: the box is 7 wide and 4 high
            // and starts at 10 - 1 - 1 = 8, so it covers rows 8 to 11.
            const QRect expected(cx - s, cy - s / 2 - 1, 2 * s + 1, s + 1);
            EXPECT_EQ(found, expected) << (mode == ThemeMode::Classic ? "classic " : "styled ") << half.up;
            // The rows hold 1, 3, 5 and 7 pixels when s is 3, which makes 16 = 4 * 4. With the box
            // alone an outline would pass too.
            EXPECT_EQ(count, (s + 1) * (s + 1)) << "a filled triangle";
            // The apex row is one pixel at the centre; the base spans the box.
            const int apex = half.up ? expected.top() : expected.bottom();
            const int base = half.up ? expected.bottom() : expected.top();
            EXPECT_EQ(FromQColor(image.pixelColor(cx, apex)), kText);
            EXPECT_NE(FromQColor(image.pixelColor(cx - 1, apex)), kText);
            EXPECT_EQ(FromQColor(image.pixelColor(cx - s, base)), kText);
            EXPECT_EQ(FromQColor(image.pixelColor(cx + s, base)), kText);
        }
    }
}

TEST(SpinEdit, ExecuteButtonAtTheLeftEdge)
{
    Form form;
    TGxSpinEdit edit(&form.window);
    edit.resize(120, 24);
    int clicks = 0;
    edit.OnButtonClick = [&](TGxSpinEdit*) { ++clicks; };
    form.Show();
    EXPECT_FALSE(edit.ExecuteButton()->isVisible());
    // Taken before the button appears, so the checks below measure only what the button adds.
    const int before = edit.textMargins().left();
    edit.SetButtonCaption(QStringLiteral("..."));
    edit.SetShowButton(true);
    EXPECT_TRUE(edit.ExecuteButton()->isVisible());
    EXPECT_EQ(edit.ExecuteButton()->geometry().topLeft(), edit.ClientRect().topLeft());
    EXPECT_EQ(edit.ExecuteButton()->width(), 21);
    EXPECT_EQ(edit.textMargins().left(), before + 21);
    QTest::mouseClick(edit.ExecuteButton(), Qt::LeftButton, {}, QPoint(5, 5));
    EXPECT_EQ(clicks, 1);
    // The click leaves the focus in the edit and not on the button, so the user can go on typing.
    EXPECT_TRUE(edit.hasFocus());
    edit.SetButtonWidth(30);
    EXPECT_EQ(edit.ExecuteButton()->width(), 30);
    // The new width replaces the old 21 in the margin and is not added to it.
    EXPECT_EQ(edit.textMargins().left(), before + 30);
}

}  // namespace edit_test
