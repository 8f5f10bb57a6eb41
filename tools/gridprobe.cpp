// The grid viewer: shows the grid family's controls in a real window, for
// checks by eye and screenshots before the main window exists.
//   gridprobe --edits [--theme styled|classic] [--screenshot FILE]
//   gridprobe --panels [--collapse] [--theme styled|classic] [--screenshot FILE]
// --screenshot grabs the window once it is shown and exits.
#include "grid/GxCollection.h"
#include "grid/GxEdit.h"
#include "grid/GxSpinEdit.h"
#include "grid/GxThemesSupport.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFormLayout>
#include <QLabel>
#include <QListWidget>
#include <QMenu>
#include <QVBoxLayout>
#include <QPainter>
#include <QScreen>
#include <QTimer>
#include <QWidget>

#include <cstdio>
#include <memory>

namespace {

// A 16 x 16 glyph with an alpha edge: a blue disc.
QImage MakeGlyph()
{
    QImage img(16, 16, QImage::Format_ARGB32);
    img.fill(Qt::transparent);
    QPainter p(&img);
    p.setRenderHint(QPainter::Antialiasing);
    p.setBrush(QColor(40, 90, 200));
    p.setPen(Qt::NoPen);
    p.drawEllipse(QRectF(1, 1, 14, 14));
    return img;
}

std::unique_ptr<QWidget> MakeEditsWindow()
{
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Grid viewer: edits"));
    auto* form = new QFormLayout(window.get());
    auto* edit = new TGxEdit;
    edit->setObjectName(QStringLiteral("GlyphEdit"));
    edit->SetGlyph(MakeGlyph());
    edit->SetShowPreview(true);
    edit->EditMargins().SetLeft(2);
    edit->setText(QStringLiteral("/music/album/01 track.flac"));
    edit->OnCustomPreviewDraw = [](TGxCustomEdit*, QPainter& p, const TRect& r) {
        p.fillRect(r.ToQRect(), QColor(230, 120, 40));
    };
    edit->setMinimumWidth(260);
    form->addRow(QStringLiteral("Edit:"), edit);
    auto* spin = new TGxSpinEdit;
    spin->setObjectName(QStringLiteral("SimilaritySpinEdit"));
    spin->SetOptions(eoAllowFloat);
    spin->SetPrecision(1);
    spin->Max = 100;
    spin->SetValue(70);
    form->addRow(QStringLiteral("Similarity:"), spin);
    auto* exec = new TGxSpinEdit;
    exec->setObjectName(QStringLiteral("ExecuteSpinEdit"));
    exec->SetButtonCaption(QStringLiteral("..."));
    exec->SetShowButton(true);
    exec->SetValue(5);
    form->addRow(QStringLiteral("With button:"), exec);
    window->resize(360, 120);
    return window;
}

// The main window's left side: the folder list and the scan settings in two
// flip panels (the second collapses the first when it opens), and the
// auto-check panel's "Exclude" button with its drop-down menu.
std::unique_ptr<QWidget> MakePanelsWindow(bool collapse)
{
    auto window = std::make_unique<QWidget>();
    window->setWindowTitle(QStringLiteral("Grid viewer: panels"));
    auto* column = new QVBoxLayout(window.get());
    auto* folders = new TGxFlipPanel;
    folders->setObjectName(QStringLiteral("FoldersPanel"));
    folders->SetCaption(QStringLiteral("&Folders to scan"));
    folders->SetCaptionCollapsed(QStringLiteral("Folders to scan (2)"));
    folders->InnerMargins().SetLeft(4);
    folders->InnerMargins().SetTop(4);
    folders->InnerMargins().SetRight(4);
    folders->InnerMargins().SetBottom(4);
    folders->SetPanelHeight(150);
    auto* list = new QListWidget;
    list->addItems({QStringLiteral("/music/albums/"), QStringLiteral("/music/singles/")});
    (new QVBoxLayout(folders))->addWidget(list);
    column->addWidget(folders);

    auto* scan = new TGxFlipPanel;
    scan->setObjectName(QStringLiteral("ScanPanel"));
    scan->SetCaption(QStringLiteral("&Scan settings"));
    scan->AutoCollapse = true;
    scan->SetHeaderStyle(TGxFlipPanel::hsSchemeGlow);
    scan->SetBackgroundStyle(TGxFlipPanel::bsVertGradient);
    scan->SetBorderWidth(1);
    scan->SetGlyph(MakeGlyph());
    scan->SetPanelHeight(130);
    auto* scanLayout = new QVBoxLayout(scan);
    scanLayout->addWidget(new QLabel(QStringLiteral("Similarity:")));
    auto* spin = new TGxSpinEdit;
    spin->SetOptions(eoAllowFloat);
    spin->SetPrecision(1);
    spin->Max = 100;
    spin->SetValue(70);
    scanLayout->addWidget(spin);
    column->addWidget(scan);

    auto* exclude = new TGxButton;
    exclude->setObjectName(QStringLiteral("AutoAdvanced"));
    exclude->SetCaption(QStringLiteral("&Exclude"));
    exclude->SetGlyph(MakeGlyph());
    exclude->SetShowArrow(true);
    exclude->SetDown(true);
    exclude->setFixedSize(110, 26);
    auto* menu = new QMenu(exclude);
    menu->addAction(QStringLiteral("Exclusion rules..."));
    exclude->PopupMenu = menu;
    column->addWidget(exclude);
    column->addStretch();
    window->resize(320, 420);
    if (collapse)
        scan->SetExpanded(false);
    return window;
}

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("edits"), QStringLiteral("Show the edit and spin edits.")});
    parser.addOption({QStringLiteral("panels"), QStringLiteral("Show two flip panels and the button.")});
    parser.addOption({QStringLiteral("collapse"), QStringLiteral("With --panels: collapse the scan panel.")});
    parser.addOption({QStringLiteral("theme"), QStringLiteral("styled or classic."), QStringLiteral("mode"),
                      QStringLiteral("styled")});
    parser.addOption({QStringLiteral("screenshot"), QStringLiteral("Save a screenshot and exit."),
                      QStringLiteral("file")});
    parser.process(app);
    SetThemeMode(parser.value(QStringLiteral("theme")) == QLatin1String("classic") ? ThemeMode::Classic
                                                                                  : ThemeMode::Styled);
    std::unique_ptr<QWidget> window = parser.isSet(QStringLiteral("panels"))
                                          ? MakePanelsWindow(parser.isSet(QStringLiteral("collapse")))
                                          : MakeEditsWindow();
    window->show();
    if (parser.isSet(QStringLiteral("screenshot"))) {
        const QString file = parser.value(QStringLiteral("screenshot"));
        QTimer::singleShot(500, [&] {
            const bool ok = window->grab().save(file);
            std::fprintf(ok ? stdout : stderr, "%s %s\n", ok ? "saved" : "cannot save", qPrintable(file));
            app.exit(ok ? 0 : 1);
        });
    }
    return app.exec();
}
