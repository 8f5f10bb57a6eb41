// Our reader of the ASF header (WMA/WMV files), in place of the platform's
// media-format runtime: it yields the file's attributes as the WMA tag reader
// expects them of that runtime — a name, the runtime's data type number and
// the value bytes.
#pragma once

#include <QByteArray>
#include <QString>

#include <cstdint>
#include <functional>
#include <vector>

namespace qm::tags {

class ByteSource;

// Data types in the runtime's numbering, which is not the file's: the file
// codes string 0, binary 1, BOOL 2, DWORD 3, QWORD 4, WORD 5, GUID 6.
enum AsfDataType : uint8_t {
    AsfDWORD = 0,
    AsfString = 1,
    AsfBinary = 2,
    AsfBOOL = 3,      // always 4 bytes here, though the Metadata objects store 2
    AsfQWORD = 4,
    AsfWORD = 5,
    AsfGUID = 6,
};

struct AsfAttribute {
    QString Name;
    uint8_t DataType = 0;
    QByteArray Value;   // strings: UTF-16LE as stored, terminating zero included
};

// Reads the attributes of the ASF header at the start of `src`.
//
// Returns false, after one 16-byte compare, when the source does not start
// with the ASF Header Object GUID. Throws ReadError when the header is
// damaged (an object running past its parent, a value past its object).
//
// The attributes come in this order:
//   1. the Content Description fields Title, Author, Copyright, Description
//      and Rating, each only when its text is not empty;
//   2. the Extended Content Description descriptors, in file order;
//   3. the Metadata object's records, then the Metadata Library object's
//      records (both inside the Header Extension), in file order, keeping
//      only those of stream 0 (the file as a whole).
// An attribute equal in name, type and value to one listed before it is left
// out: writers repeat the Content Description fields in the extended object.
// Records of an unknown type code are left out.
//
// `beforeEach`, when given, is called before each attribute is kept
// (repeats too, as they are read), so that a caller's limit on items or its
// stop ends the read by throwing while it is under way: a header of a
// million tiny attributes is never held whole.
//
// A value longer than TTagReader::kMaxValueBytes is passed over unread and
// its attribute left out; `passedOver`, when given, counts such values.
bool ReadAsfAttributes(ByteSource& src, std::vector<AsfAttribute>& attributes,
                       const std::function<void()>& beforeEach = {}, size_t* passedOver = nullptr);

} // namespace qm::tags
