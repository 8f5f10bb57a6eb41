// Grey disabled images, resource image lists and PNG pictures.
#include "ui/ImgTools.h"

#include <QFile>
#include <QLabel>

#include <stdexcept>

// The resources live in this static library; they are registered on first use.
static void initUiResources()
{
    // The static's initialiser runs once, however often the loaders call this. Q_INIT_RESOURCE
    // declares an outside function, so this function has to stay out of any namespace.
    static const bool done = [] {
        Q_INIT_RESOURCE(quavermint);
        return true;
    }();
    (void)done;
}

int TIconList::Add(const QPixmap& image)
{
    // The aspect ratio is kept, so an image that is not square ends up smaller than the list's
    // size on one side: 32 x 16 in a list of 16 becomes 16 x 8.
    if (image.width() != FSize || image.height() != FSize)
        FImages.push_back(image.scaled(FSize, FSize, Qt::KeepAspectRatio, Qt::SmoothTransformation));
    else
        FImages.push_back(image);
    return FImages.size() - 1;
}

QIcon TIconList::Icon(int index) const
{
    if (index < 0 || index >= FImages.size())
        return {};
    return QIcon(FImages.at(index));
}

std::uint8_t LightenChannel(std::uint8_t v)
{
    // 234 gives 254 and 235 gives 255; without the limit 236 would wrap round to 0.
    return v > 234 ? 255 : static_cast<std::uint8_t>(v + 20);
}

void GrayscaleBitmap(QImage& image)
{
    // The row casts below need 32-bit pixels with plain, not premultiplied, alpha. The caller's
    // image takes on this format.
    image = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x) {
            const QRgb p = line[x];
            const int r = LightenChannel(static_cast<std::uint8_t>(qRed(p)));
            const int g = LightenChannel(static_cast<std::uint8_t>(qGreen(p)));
            const int b = LightenChannel(static_cast<std::uint8_t>(qBlue(p)));
            // The weights add up to 256, so the shift brings the sum back to 0..255. Red 200,0,0
            // is lightened to 220,20,20, and 20520 >> 8 gives grey 80.
            const int grey = (77 * r + 150 * g + 29 * b) >> 8;
            line[x] = qRgba(grey, grey, grey, qAlpha(p));
        }
    }
}

TIconList MakeDisabledImageList(const TIconList& source)
{
    TIconList grey(source.Size());
    for (int i = 0; i < source.Count(); ++i) {
        QImage image = source.Image(i).toImage();
        GrayscaleBitmap(image);
        grey.Add(QPixmap::fromImage(image));
    }
    return grey;
}

QPixmap LoadIconResource(const QString& name, int pixelSize)
{
    initUiResources();
    QStringList candidates;
    // The image drawn for the exact size is tried first; the plain name is the fallback, and the
    // sole candidate for size 0.
    if (pixelSize > 0)
        candidates << QStringLiteral(":/icons/%1_%2.png").arg(name).arg(pixelSize);
    candidates << QStringLiteral(":/icons/%1.png").arg(name);
    for (const QString& path : candidates) {
        if (!QFile::exists(path))
            continue;
        // A file that exists but does not decode is passed over like a missing one, so the next
        // candidate still gets its turn.
        QPixmap image(path);
        if (!image.isNull())
            return image;
    }
    throw std::runtime_error(QStringLiteral("Icon resource not found: %1").arg(name).toStdString());
}

int AddIconResource(int pixelSize, const QString& name, TIconList& list)
{
    return list.Add(LoadIconResource(name, pixelSize));
}

void LoadPngResource(const QString& name, QLabel* image)
{
    initUiResources();
    QPixmap picture;
    const QString path = QStringLiteral(":/icons/%1.png").arg(name);
    if (!QFile::exists(path) || !picture.load(path, "PNG"))
        throw std::runtime_error(QStringLiteral("Cannot load the PNG resource %1").arg(name).toStdString());
    // With a null label the picture is still loaded, so a bad resource raises either way.
    if (image)
        image->setPixmap(picture);
}

void SetAlphaExceptColor(QImage& image, std::uint8_t alpha, QColor colour)
{
    image = image.convertToFormat(QImage::Format_ARGB32);
    // Alpha is masked out of the comparison, so pixels match by colour alone. Matching pixels keep
    // the alpha they had.
    const QRgb key = colour.rgb() & 0xFFFFFF;
    for (int y = 0; y < image.height(); ++y) {
        auto* line = reinterpret_cast<QRgb*>(image.scanLine(y));
        for (int x = 0; x < image.width(); ++x)
            if ((line[x] & 0xFFFFFF) != key)
                line[x] = (line[x] & 0xFFFFFF) | (QRgb(alpha) << 24);
    }
}
