// The tags TagLib finds in one file, seen the way our reader names them: for
// each of our reader's formats, the values it shows, each with the way to
// change exactly that value (one line of a multi-valued frame, the number or
// the total of "3/12", the first data of an MP4 atom) and nothing else.
// Whole fields can also be set by name, which is what a pasted row does.
#pragma once

#include "tags/TagReader.h"

#include <QString>

#include <functional>
#include <memory>
#include <vector>

namespace TagLib {
class File;
}

namespace qm::tags {

struct TFieldSlot {
    QString Name;   // as our reader names the value
    QString Value;  // as our reader shows it
    // Changes this value only (empty: removes it); null when TagLib cannot
    // write it back the way it was read.
    std::function<void(const QString&)> Set;
};

class TFileTags {
public:
    // `file` stays owned by the caller and must outlive this object.
    explicit TFileTags(TagLib::File* file);
    ~TFileTags();
    TFileTags(const TFileTags&) = delete;
    TFileTags& operator=(const TFileTags&) = delete;

    // The formats whose tags the file has, as our reader counts them.
    std::vector<TTagFormat> Formats() const;
    // The format a name with no tag of its own goes into.
    TTagFormat Primary() const;
    // The values of one format, in the order our reader lists them for
    // each name. Built once; the setters stay valid until Save.
    const std::vector<TFieldSlot>& Slots(TTagFormat format);
    // Sets a whole field by its name (an empty value removes it), in the
    // format's tag (created when the file has none). False with the reason.
    bool SetField(TTagFormat format, const QString& name, const QString& value, QString& error);
    // Writes the changed tags into the file; the others stay as they are.
    bool Save(QString& error);
    bool Changed() const;
    // Whether Save writes the tag of `format` anew (rather than leaving its
    // bytes as they are).
    bool Rewrites(TTagFormat format) const;

private:
    struct Impl;
    std::unique_ptr<Impl> d;
};

} // namespace qm::tags
