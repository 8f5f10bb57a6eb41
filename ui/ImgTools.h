// Image tools of the window: the grey copies of the tool-bar images shown for
// disabled buttons, the image lists filled from the program's resources, and
// PNG pictures loaded into labels.
#pragma once

#include <QColor>
#include <QIcon>
#include <QImage>
#include <QPixmap>
#include <QString>
#include <QVector>

#include <cstdint>

class QLabel;

// A list of square images of one size, indexed in the order they were added.
class TIconList {
public:
    explicit TIconList(int size) : FSize(size) {}
    int Size() const { return FSize; }
    int Count() const { return FImages.size(); }
    // Scaled to the list's size when it differs; returns the new index.
    int Add(const QPixmap& image);
    const QPixmap& Image(int index) const { return FImages.at(index); }
    QIcon Icon(int index) const;

private:
    int FSize;
    QVector<QPixmap> FImages;
};

// 255 above 234, else the value plus 20.
std::uint8_t LightenChannel(std::uint8_t v);
// Every pixel lightened, then set to the grey (77 R + 150 G + 29 B) >> 8;
// alpha is kept.
void GrayscaleBitmap(QImage& image);
// Grey copies of every image, in order. The copies keep the source's alpha
// channel, so disabled buttons show the same outline on any background.
TIconList MakeDisabledImageList(const TIconList& source);
// Loads the image named `name` at the list's size from the program's
// resources and adds it; returns its index. A missing image raises
// std::runtime_error "Icon resource not found: <name>" and adds nothing.
int AddIconResource(int pixelSize, const QString& name, TIconList& list);
// The resource image itself (":/icons/<name>_<size>.png" or
// ":/icons/<name>.png"); raises as AddIconResource does.
QPixmap LoadIconResource(const QString& name, int pixelSize = 0);
// Shows the PNG resource `name` in the label; raises std::runtime_error with
// the name when it is missing or cannot be decoded.
void LoadPngResource(const QString& name, QLabel* image);
// Every pixel whose colour differs from `colour` gets the alpha value.
void SetAlphaExceptColor(QImage& image, std::uint8_t alpha, QColor colour);
