// The grid viewer: shows the grid family's controls in a real window, for
// checks by eye and screenshots before the main window exists.
//   gridprobe --edits [--theme styled|classic] [--screenshot FILE]
// --screenshot grabs the window once it is shown and exits.
#include "grid/GxEdit.h"
#include "grid/GxSpinEdit.h"
#include "grid/GxThemesSupport.h"

#include <QApplication>
#include <QCommandLineParser>
#include <QFormLayout>
#include <QLabel>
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

} // namespace

int main(int argc, char** argv)
{
    QApplication app(argc, argv);
    QCommandLineParser parser;
    parser.addHelpOption();
    parser.addOption({QStringLiteral("edits"), QStringLiteral("Show the edit and spin edits.")});
    parser.addOption({QStringLiteral("theme"), QStringLiteral("styled or classic."), QStringLiteral("mode"),
                      QStringLiteral("styled")});
    parser.addOption({QStringLiteral("screenshot"), QStringLiteral("Save a screenshot and exit."),
                      QStringLiteral("file")});
    parser.process(app);
    SetThemeMode(parser.value(QStringLiteral("theme")) == QLatin1String("classic") ? ThemeMode::Classic
                                                                                  : ThemeMode::Styled);
    std::unique_ptr<QWidget> window = MakeEditsWindow();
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
