// Reads the attributes of WMA/ASF files (name, data type, value bytes) from
// our ASF header reader, converts values to text on demand and decodes
// "WM/Picture" values.
#pragma once

#include "tags/TagReader.h"

#include <QByteArray>
#include <QString>
#include <QStringView>

#include <cstdint>
#include <memory>
#include <vector>

namespace qm::tags {

class ByteSource;
class TWMATag;

class TWMATagFrame {
public:
    QString Name;            // "WM/AlbumTitle", "Author", ...
    uint8_t DataType = 7;    // AsfDataType numbering; 7 until set
    QByteArray Stream;       // the value bytes
    int Index = 0;
    TWMATag* Parent = nullptr;

    // Strings: every non-zero UTF-16 unit (zeros inside are left out too);
    // other types: GetAsInteger in decimal.
    QString GetAsText() const;
    // Little-endian, 4 bytes for DWORD and BOOL, 8 for QWORD (so 2^63 and
    // more is negative), 2 for WORD; fewer when the value is shorter. Other
    // types give 0.
    int64_t GetAsInteger() const;
};

class TWMATag : public TTagReader {
public:
    enum : int {
        ResultRead = 0,          // a header was parsed
        ResultFileMissing = 1,
        ResultCannotOpen = 3,
        ResultNotAsf = 5,        // no ASF header GUID at the start
        ResultFailed = 65535,    // a damaged header
    };

    TWMATag();
    ~TWMATag();
    TWMATag(const TWMATag&) = delete;
    TWMATag& operator=(const TWMATag&) = delete;

    TTagFormat Format() const override { return tfWMA; }
    void Clear() override;

    // Loaded is true when the last load parsed an ASF header, whether or
    // not it held attributes.
    // In the attribute order of ReadAsfAttributes (AsfHeader.h).
    std::vector<std::unique_ptr<TWMATagFrame>> Frames;

    int Count() const { return static_cast<int>(Frames.size()); }
    TWMATagFrame* AddFrame(const QString& name);
    bool DeleteFrame(int index);
    // Index of the first frame whose name equals `name` without regard to
    // the case of a-z; -1 when none.
    int FrameIndex(QStringView name) const;
    bool DeleteFrameByName(QStringView name);

    // Decodes a "WM/Picture" value as stored in the file: picture type
    // (1 byte), data length (LE32), MIME type and description (UTF-16LE,
    // zero-terminated), then the data. False for an index outside the list,
    // a frame that is not binary, or a value too short for what it declares;
    // the MIME type and description are then empty.
    bool GetPicture(int index, QByteArray& picture, QString& mimeType,
                    uint8_t& pictureType, QString& description) const;

protected:
    int read(ByteSource& source, const QString& fileName) override;
    // A frame appended without counting it: a load counted it as it read it.
    TWMATagFrame* makeFrame(const QString& name);
    int failureCode() const override { return ResultFailed; }
    int cannotOpenCode(bool exists) const override { return exists ? ResultCannotOpen : ResultFileMissing; }
    int openFailed(const QString& fileName, bool exists) override
    {
        Clear();
        FileName = fileName;
        return cannotOpenCode(exists);
    }
};

} // namespace qm::tags
