// Drawing helpers shared by the tree, its header and its drag image.
#include "tree/DataTreeUtils.h"

#include <QCursor>
#include <QFontMetrics>
#include <QGuiApplication>
#include <QTextBoundaryFinder>

#include <algorithm>
#include <vector>

namespace {

const QString kDots = QStringLiteral("...");

// Positions where text may be cut without splitting a character.
std::vector<int> GraphemeBoundaries(const QString& text)
{
    std::vector<int> result;
    QTextBoundaryFinder finder(QTextBoundaryFinder::Grapheme, text);
    for (int pos = finder.toNextBoundary(); pos > 0; pos = finder.toNextBoundary())
        result.push_back(pos);
    return result;
}

bool IsFourBytePixel(const QImage& image)
{
    return image.depth() == 32;
}

inline uint8_t ClampByte(int v)
{
    return uint8_t(std::clamp(v, 0, 255));
}

} // namespace

void BlendImages(const QImage& source, QImage& destination, QRect r, QPoint target, TBlendMode mode, int alpha,
                 int bias)
{
    if (r.isEmpty() || !IsFourBytePixel(destination))
        return;
    const bool useSource = mode != blColor;
    if (useSource && !IsFourBytePixel(source))
        return;
    if (!useSource)
        target = r.topLeft();
    // Clip so that both the read and the written rectangle lie inside their images.
    const QRect readBounds = useSource ? source.rect() : destination.rect();
    QRect clipped = r.intersected(readBounds);
    clipped = clipped.intersected(destination.rect().translated(r.topLeft() - target));
    if (clipped.isEmpty())
        return;
    target += clipped.topLeft() - r.topLeft();
    r = clipped;
    alpha = std::clamp(alpha, 0, 255);
    // The colour 0x00BBGGRR in pixel byte order (blue, green, red, 0).
    const uint32_t colour = uint32_t(bias);
    const uint8_t colourBytes[4] = {uint8_t(colour >> 16), uint8_t(colour >> 8), uint8_t(colour), 0};
    for (int y = 0; y < r.height(); ++y) {
        uchar* d = destination.scanLine(target.y() + y) + 4 * target.x();
        const uchar* s = useSource ? source.constScanLine(r.top() + y) + 4 * r.left() : nullptr;
        for (int x = 0; x < r.width(); ++x, d += 4) {
            if (!useSource) {
                for (int c = 0; c < 4; ++c)
                    d[c] = uint8_t((d[c] * (256 - alpha) + colourBytes[c] * alpha) >> 8);
                continue;
            }
            int a = alpha;
            if (mode == blPerPixel)
                a = s[3];
            else if (mode == blMaster)
                a = (s[3] * alpha) >> 8;
            for (int c = 0; c < 4; ++c)
                d[c] = ClampByte(((s[c] * a + d[c] * (256 - a)) >> 8) + bias);
            s += 4;
        }
    }
}

uint32_t ConvertColor(TColor color, const QPalette& palette)
{
    if (color == clNone)
        return 0xFFFFFFFFu;
    if (color == clDefault)
        return 0xFF000000u;
    const QColor c = ColorToQColor(color, palette);
    return uint32_t(c.red()) | (uint32_t(c.green()) << 8) | (uint32_t(c.blue()) << 16);
}

QString ShortenString(const QFontMetrics& metrics, const QString& text, int width, int ellipsisWidth)
{
    if (text.isEmpty() || width <= 0)
        return QString();
    const int dots = ellipsisWidth != 0 ? ellipsisWidth : metrics.horizontalAdvance(kDots);
    // The longest prefix that fits together with the dots; the whole text is
    // measured with them too, so a text that fits only without them is cut.
    // Prefixes end between graphemes, never inside a character.
    const std::vector<int> cuts = GraphemeBoundaries(text);
    int low = 0;
    int high = int(cuts.size());
    while (low < high) {
        const int n = (low + high + 1) / 2;
        if (metrics.horizontalAdvance(text.left(cuts[size_t(n - 1)])) + dots <= width)
            low = n;
        else
            high = n - 1;
    }
    if (low == int(cuts.size()))
        return text;
    if (dots < width)
        return text.left(low > 0 ? cuts[size_t(low - 1)] : 0) + kDots;
    return QString();
}

QString WrapString(const QFontMetrics& metrics, const QString& text, int width, bool rightToLeft)
{
    qsizetype first = 0;
    qsizetype last = text.size();
    while (first < last && text[first] == u' ')
        ++first;
    while (last > first && text[last - 1] == u' ')
        --last;
    if (first == last)
        return QString();
    // Every blank starts a new word, so two blanks give an empty word.
    QStringList words = text.mid(first, last - first).split(u' ');
    if (rightToLeft)
        std::reverse(words.begin(), words.end());
    const auto fits = [&](const QString& s) { return metrics.horizontalAdvance(s) <= width; };

    QStringList lines;
    QString line;
    bool lineStarted = false;
    for (qsizetype w = 0; w < words.size();) {
        const QString& word = words[w];
        if (lineStarted) {
            const QString candidate = rightToLeft ? word + u' ' + line : line + u' ' + word;
            if (!fits(candidate)) {
                lines << line;
                lineStarted = false;
                continue;
            }
            line = candidate;
            ++w;
            continue;
        }
        // A word that starts a line and does not fit is cut: each line takes
        // the longest part of what is left that fits, at least one grapheme
        // (from the end of the word right to left); what fits at last starts
        // the next line. The parts are searched by doubling their length and
        // halving back, so a line costs about the measuring of its own text
        // and a word of any length is cut in time in proportion to it.
        const std::vector<int> cuts = GraphemeBoundaries(word);
        const auto at = [&](size_t i) { return i == 0 ? 0 : cuts[i - 1]; };
        size_t from = 0;
        size_t to = cuts.size();
        const auto part = [&](size_t n) {
            const size_t begin = rightToLeft ? to - n : from;
            return word.mid(at(begin), at(begin + n) - at(begin));
        };
        // Most words fit whole: measured once.
        for (bool whole = true;; whole = false) {
            const size_t left = to - from;
            if (left <= 1 || (whole && fits(word))) {
                line = part(left);
                break;
            }
            size_t fit = 0;
            size_t over = left + 1;
            for (size_t n = 1;; n = std::min(n * 2, left)) {
                if (!fits(part(n))) {
                    over = n;
                    break;
                }
                fit = n;
                if (n == left)
                    break;
            }
            while (over - fit > 1) {
                const size_t n = fit + (over - fit) / 2;
                if (fits(part(n)))
                    fit = n;
                else
                    over = n;
            }
            if (fit == left) {
                line = part(left);
                break;
            }
            const size_t keep = std::max<size_t>(fit, 1);
            lines << part(keep);
            if (rightToLeft)
                to -= keep;
            else
                from += keep;
        }
        lineStarted = true;
        ++w;
    }
    if (lineStarted)
        lines << line;
    return lines.join(u'\n');
}

bool MouseCursorShowing()
{
    const QCursor* cursor = QGuiApplication::overrideCursor();
    return !cursor || cursor->shape() != Qt::BlankCursor;
}

namespace {

// Logs the error in flight; circumstance follows "failed" in the line.
void LogErrorInFlight(const char* step, const char* circumstance) noexcept
{
    try {
        throw;
    } catch (const std::exception& e) {
        qWarning("tree: %s failed%s: %s", step, circumstance, e.what());
    } catch (...) {
        qWarning("tree: %s failed%s", step, circumstance);
    }
}

} // namespace

void LogFailedCleanUp(const char* step) noexcept
{
    LogErrorInFlight(step, " after an earlier error");
}

void LogDroppedError(const char* step) noexcept
{
    LogErrorInFlight(step, "");
}
