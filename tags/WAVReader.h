// Reads the tags of WAVE files in RIFF or RF64 containers: the items of the
// LIST INFO chunk, the broadcast-wave "bext" chunk and the "cart" chunk,
// plus a few values of the format chunk.
#pragma once

#include "tags/ID3v2AudioProperties.h"
#include "tags/TagReader.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace qm::tags {

class ByteSource;
class TWAVTag;

// One LIST INFO item, named by its four-character identifier.
class TWAVTagFrame {
public:
    QString Name;            // the identifier's non-zero bytes
    uint8_t Format = 0;      // 1 text; 0 no value yet
    QByteArray Stream;       // the item body as stored
    TWAVTag* Parent = nullptr;

    // The body decoded as strict UTF-8, or as ANSI when that gives nothing.
    // A final zero byte is dropped (writers end the text with one); zero
    // bytes inside stay characters. Empty unless Format is 1.
    QString GetAsText() const;
};

// The "bext" chunk: its 602-byte fixed part and the coding history after it.
class TBEXT {
public:
    static constexpr int kFixedSize = 602;
    // The fields in the order the front end lists them.
    enum class Field {
        Description, Originator, OriginatorReference, OriginationDate,
        OriginationTime, TimeReference, Version, UMID, CodingHistory,
    };
    static constexpr int kFieldCount = 9;
    // The field's own name ("Description", "TimeReference", ...).
    static const char* FieldName(Field field);

    std::array<uint8_t, kFixedSize> Fixed{};
    QByteArray CodingHistory;
    bool Present = false;

    // Text fields up to their first zero byte, decoded like INFO values;
    // numbers in decimal; the UMID as below.
    QString Text(Field field) const;
    uint64_t TimeReference() const;
    uint16_t Version() const;
    // Empty for version 0; else the 64 bytes as two-digit upper-case hex
    // numbers separated by single blanks.
    QString UMID() const;

    // A text field takes the text in the ANSI code page when it converts
    // there and back unchanged, else in UTF-8 cut to whole characters;
    // either way at most the field's width. The UMID takes blank-separated
    // hex numbers; TimeReference and Version take a decimal number.
    void SetText(Field field, QStringView text);
    void SetTimeReference(uint64_t value);
    void SetVersion(uint16_t value);
    // Empties a field (numbers become 0).
    void ClearField(Field field) { SetText(field, {}); }
    void Clear();
};

// One post-timer entry of the "cart" chunk.
struct TCART_TIMER {
    QString Usage;           // the four-character usage code
    uint32_t Value = 0;      // stored unsigned, so shown unsigned
};

// The "cart" chunk: its 2048-byte fixed part and the tag text after it.
class TCART {
public:
    static constexpr int kFixedSize = 2048;
    static constexpr int kPostTimerCount = 8;
    // The fields in the order the front end lists them (the post timers
    // come between LevelReference and URL).
    enum class Field {
        Version, Title, Artist, CutID, ClientID, Category, Classification,
        OutCue, StartDate, StartTime, EndDate, EndTime, ProducerAppID,
        ProducerAppVersion, UserDef, LevelReference, URL, Reserved, TagText,
    };
    static constexpr int kFieldCount = 19;
    static const char* FieldName(Field field);

    std::array<uint8_t, kFixedSize> Fixed{};
    QByteArray TagText;
    bool Present = false;

    QString Text(Field field) const;
    uint32_t LevelReference() const;
    // False for an index outside 0..7, leaving `timer` as it was.
    bool GetPostTimer(int index, TCART_TIMER& timer) const;
    // The 8 entries (4-byte usage code, 32-bit value) as stored.
    QByteArray PostTimers() const;

    // As TBEXT::SetText; LevelReference takes a decimal number.
    void SetText(Field field, QStringView text);
    void SetLevelReference(uint32_t value);
    void ClearField(Field field) { SetText(field, {}); }
    void ClearPostTimer(int index);
    void Clear();
};

class TWAVTag : public TTagReader {
public:
    enum : int {
        ResultRead = 0,        // LIST INFO read; bext, cart and fmt looked for
        ResultNoInfo = 1,      // no LIST INFO chunk: nothing else is read
        ResultCannotOpen = 4,
        ResultNotRiff = 9,     // neither "RIFF" nor "RF64" where a search starts
        ResultFailed = 65535,  // damaged chunk; frames read before stay
    };

    TWAVTag();
    ~TWAVTag();
    TWAVTag(const TWAVTag&) = delete;
    TWAVTag& operator=(const TWAVTag&) = delete;

    TTagFormat Format() const override { return tfWAV; }
    void Clear() override;

    // FileName is the file of the last load that ended with 0; Loaded when
    // LIST INFO was found and the whole read ended well.
    std::vector<std::unique_ptr<TWAVTagFrame>> Frames;   // INFO items in file order
    TBEXT BEXT;
    TCART CART;
    // Derived from the format and data chunks as the ID3v2 reader derives
    // them; nothing but the dump tool reads them.
    TWAVInfo FormatChunk;
    double Duration = 0;    // seconds
    int64_t SampleCount = 0;
    int32_t Bitrate = 0;    // kbit/s

    int FrameCount() const { return static_cast<int>(Frames.size()); }
    TWAVTagFrame* AddFrame(const QString& name);
    // The first frame whose name equals `name` exactly.
    bool DeleteFrame(QStringView name);
    void DeleteAllFrames() { Frames.clear(); }

protected:
    int read(ByteSource& source, const QString& fileName) override;
    int failureCode() const override { return ResultFailed; }
    int cannotOpenCode(bool) const override { return ResultCannotOpen; }

private:
    int load(ByteSource& src, uint64_t start);
    void readInfoItems(ByteSource& src, uint64_t listBodyLength);
    void readFormatValues(ByteSource& src);
};

} // namespace qm::tags
