// Hand-made ID3v2 bytes for the reader tests: tags, frames of each version
// and container chunks, for the layouts no tool writes.
#pragma once

#include "tags/ID3v2Reader.h"
#include "support/TestSupport.h"  // texts in failures read as text

#include <QByteArray>
#include <QStringList>

namespace id3bytes {

// Builds ID3v2 tags byte by byte and turns a loaded tag back into comparable text. The integer
// helpers encode size and flag fields, the frame helpers put a header of their version before the
// data, and tag() wraps the joined frames without checking them. describe() goes the other way and
// works on a tag the reader has already loaded.
inline QByteArray be(uint32_t v, int bytes)
{
    QByteArray out;
    for (int k = bytes - 1; k >= 0; --k)
        out.append(char((v >> (8 * k)) & 0xFF));
    return out;
}

inline QByteArray le(uint64_t v, int bytes)
{
    // Lowest byte first: le(44100, 4) gives 44 AC 00 00.
    QByteArray out;
    for (int k = 0; k < bytes; ++k)
        out.append(char((v >> (8 * k)) & 0xFF));
    return out;
}

inline QByteArray synchsafe(uint32_t v)
{
    // Seven bits per byte with the top bit clear: 200 becomes 00 00 01 48. Only 28 bits fit;
    // higher ones are dropped.
    return QByteArray() + char((v >> 21) & 0x7F) + char((v >> 14) & 0x7F) + char((v >> 7) & 0x7F)
           + char(v & 0x7F);
}

inline QByteArray frame22(const char* id, const QByteArray& data)
{
    return QByteArray(id, 3) + be(uint32_t(data.size()), 3) + data;
}

inline QByteArray frame23(const char* id, const QByteArray& data, uint16_t flags = 0)
{
    return QByteArray(id, 4) + be(uint32_t(data.size()), 4) + be(flags, 2) + data;
}

inline QByteArray frame24(const char* id, const QByteArray& data, uint16_t flags = 0)
{
    // Unlike in frame23 the size is synchsafe, so the two differ from 128 data bytes upwards.
    return QByteArray(id, 4) + synchsafe(uint32_t(data.size())) + be(flags, 2) + data;
}

// A tag header and body; the size counts the body and the padding.
inline QByteArray tag(int version, uint8_t flags, const QByteArray& body, int padding = 0)
{
    // Only the flag byte is set; the body must already have the form the flags announce. The ten
    // header bytes are not counted in the size.
    return QByteArray("ID3") + char(version) + char(0) + char(flags)
           + synchsafe(uint32_t(body.size() + padding)) + body + QByteArray(padding, '\0');
}

// What the reader decodes from each frame, one compact line per frame:
// "TPE1=A|B", "COMM[eng/d]=hello", "TXXX[MOOD]=calm|slow", "PCNT=256", ...
inline QStringList describe(qm::tags::TID3v2Tag& t)
{
    using namespace qm::tags;
    // Done once before any frame is read; this changes the caller's tag.
    t.RemoveUnsynchronisation();
    QStringList out;
    for (int k = 0; k < t.FrameCount(); ++k) {
        const TID3v2Frame& f = t.Frames[size_t(k)];
        QString id = FrameIDToString(f.ID);
        // Three-letter ids have a zero fourth byte; writing it as a visible \0 keeps them apart
        // from four-letter ids.
        if (f.ID[3] == 0)
            id = id.left(3) + "\\0";
        QString desc;
        QStringList lines;
        switch (FrameKindOf(f.ID)) {
        case fkText:
            t.ReadTextLines(k, lines);
            out << id + "=" + lines.join('|');
            break;
        case fkPeopleList:
            out << id + "=" + t.ReadText(k);
            break;
        case fkUserText:
            t.ReadUserTextLines(k, desc, lines);
            out << id + "[" + desc + "]=" + lines.join('|');
            break;
        case fkComment: {
            std::array<uint8_t, 3> lang;
            // Read in a statement of its own because the call fills lang and desc, which the line
            // is built from.
            QString text = t.ReadComment(k, lang, desc);
            out << id + "[" + LanguageToString(lang) + "/" + desc + "]=" + text;
            break;
        }
        case fkURL:
            out << id + "=" + t.ReadURL(k);
            break;
        case fkUserURL: {
            QString url = t.ReadUserURL(k, desc);
            out << id + "[" + desc + "]=" + url;
            break;
        }
        case fkPlayCounter:
            out << id + "=" + QString::number(t.ReadPlayCounter(k));
            break;
        case fkBinary:
            // Pictures are binary frames too, told apart by id and shortened to four bytes and the
            // size; other binary frames are dumped whole in hex after a colon.
            if (FrameIDIs(f.ID, "APIC")) {
                QByteArray pic;
                QString mime;
                uint32_t type = 0;
                t.ReadPicture(k, pic, mime, desc, type);
                out << id + "[" + mime + "/" + QString::number(type) + "/" + desc + "]="
                           + QString::fromLatin1(pic.left(4).toHex()) + ":" + QString::number(pic.size());
            } else {
                out << id + ":" + QString::fromLatin1(f.Data.toHex());
            }
            break;
        }
    }
    return out;
}

} // namespace id3bytes
