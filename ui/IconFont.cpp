// Loading the icon font and drawing its glyphs.
#include "ui/IconFont.h"

#include "ui/ImgTools.h"

#include <QFile>
#include <QFont>
#include <QFontDatabase>
#include <QPainter>

#include <stdexcept>

namespace {
const char* const kIconFontResource = ":/QuavermintIcons.ttf";
}

TIconFont::TIconFont()
{
    // The returned pixmap is dropped; the call matters because the font file cannot be opened
    // until the resources are registered. A missing APP_ICON therefore also ends the constructor
    // with an exception.
    LoadIconResource(QStringLiteral("APP_ICON"));  // registers the program's resources
    QFile file(QString::fromLatin1(kIconFontResource));
    if (!file.open(QIODevice::ReadOnly))
        throw std::runtime_error("Cannot open the icon font");
    const int id = QFontDatabase::addApplicationFontFromData(file.readAll());
    // A rejected font gives id -1, which is turned into an empty list so that both kinds of
    // failure meet in the one check below.
    const QStringList families = id < 0 ? QStringList() : QFontDatabase::applicationFontFamilies(id);
    if (families.isEmpty())
        throw std::runtime_error("Cannot load the icon font");
    FFamily = families.first();
}

void TIconFont::DrawGlyph(QPainter& painter, const QRectF& rect, char32_t glyph, double emSize, QColor colour) const
{
    QFont font(FFamily);
    // Sized in pixels, so the glyph does not grow with the screen's DPI. An em size such as 0.3
    // rounds to 0, which Qt refuses, hence the minimum of 1.
    font.setPixelSize(qMax(1, qRound(emSize)));
    font.setStyleStrategy(QFont::PreferAntialias);
    painter.save();
    painter.setFont(font);
    painter.setPen(colour);
    painter.drawText(rect, Qt::AlignHCenter | Qt::AlignVCenter, QString::fromUcs4(&glyph, 1));
    painter.restore();
}

QImage TIconFont::CreateImage(char32_t glyph, int width, int height, QColor glyphColour, QColor background) const
{
    QImage image(width, height, QImage::Format_ARGB32);
    image.fill(background.rgb());
    {
        // The inner block ends the painter before the image's pixels are rewritten below.
        QPainter painter(&image);
        DrawGlyph(painter, QRectF(0, 0, width, height), glyph, height, glyphColour);
    }
    // Everything drawn becomes opaque, the background transparent.
    SetAlphaExceptColor(image, 255, background);
    // Only exact matches of the background are cleared; blended edge pixels stay opaque. A glyph
    // in the background colour would vanish entirely.
    const QRgb key = background.rgb() & 0xFFFFFF;
    for (int y = 0; y < height; ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < width; ++x)
            if ((line[x] & 0xFFFFFF) == key)
                line[x] = 0;
    }
    return image;
}

QIcon TIconFont::CreateIcon(char32_t glyph, int width, int height, QColor glyphColour, QColor background) const
{
    return QIcon(QPixmap::fromImage(CreateImage(glyph, width, height, glyphColour, background)));
}

TIconFont& IconFontInstance()
{
    static TIconFont instance;
    return instance;
}
