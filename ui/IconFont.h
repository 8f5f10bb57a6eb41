// The window's icon font: the program's own small font whose glyph U+F013 is
// the gear of the tag-settings button, drawn as icons at any size.
#pragma once

#include <QColor>
#include <QIcon>
#include <QRectF>
#include <QString>

class QPainter;

inline constexpr char32_t kGearGlyph = 0xF013;

class TIconFont {
public:
    // Registers the font from the program's resources; raises
    // std::runtime_error when it cannot be loaded.
    TIconFont();
    QString Family() const { return FFamily; }

    // A width x height icon: the glyph in `glyphColour`, em size = height,
    // on `background`; pixels of the background colour stay transparent.
    QIcon CreateIcon(char32_t glyph, int width, int height, QColor glyphColour, QColor background) const;
    QImage CreateImage(char32_t glyph, int width, int height, QColor glyphColour, QColor background) const;
    // The glyph at em size `emSize` pixels, centred horizontally in `rect`.
    void DrawGlyph(QPainter& painter, const QRectF& rect, char32_t glyph, double emSize, QColor colour) const;

private:
    QString FFamily;
};

// The one instance, made on first use.
TIconFont& IconFontInstance();
