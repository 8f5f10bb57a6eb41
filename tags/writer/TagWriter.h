// Saving the tag panel's name and value pairs into an audio file. The only
// place where Quavermint writes into an audio file, so it never writes the
// original in place: a copy beside it is written, checked and then renamed
// over it, and any failure leaves the original exactly as it was.
#pragma once

#include <QString>

#include <functional>
#include <vector>

namespace qm::tags {

struct TTagEdit {
    QString Name;   // as the panel shows it ("Artist", "TITLE", "TRACKNUMBER" ...)
    QString Value;  // empty: the tag is removed
};

// A row of the tag panel: what it shows now and which of the loaded rows it
// is (-1: it was pasted or added).
struct TTagRow {
    QString Name;
    QString Value;
    int Loaded = -1;
};

// Saves what the user changed. `loaded` is the reader's merged list as the
// panel loaded it. A row still at its loaded value is not written; a changed
// one goes back into the frame, field or atom it came from, in the same
// place among that name's values (an empty value removes just it); a row
// that was not loaded sets the whole field its name maps to. Everything
// else the file holds, pictures and frames our reader does not show
// included, stays as it is. A symbolic link is followed. Refused: a file
// that is missing or not a regular file, one with several hard links, one
// the user may not write (no write bit counts for root too), a format that
// cannot be written, audio that cannot be read back, a file whose tags
// changed since `loaded` was read (also when `loaded` is empty: a panel
// that showed no tags), one whose tags our reader cannot read in
// full (a damaged tag), one with several ID3v2 tags in a row. Returns false with the reason in
// `error`; the file is then unchanged. True with `written` false: no row
// differs from the file, and the file was not touched.
bool SaveTagsToFile(const QString& fileName, const std::vector<TTagEdit>& loaded, const std::vector<TTagRow>& rows,
                    QString* error, bool* written = nullptr);
// Sets every listed field (an empty value removes it), as if the rows had
// been pasted, whatever tags the file holds now.
bool SaveTagsToFile(const QString& fileName, const std::vector<TTagEdit>& tags, QString* error);

// Why a file whose tags our reader could not read in full is not saved:
// the values it did not show would be lost or rewritten unseen.
QString TagsReadIncompletelyText();

// Tests only: called with the file's resolved path after its checks by name
// and before it is opened, where a test swaps the file for something else.
extern std::function<void(const QString&)> BeforeOpenForSaveHook;
// Tests only: called with the checked copy and the file's resolved path just
// before the copy's attributes are read back and it replaces the file.
extern std::function<void(const QString& copy, const QString& file)> BeforeReplaceForSaveHook;

} // namespace qm::tags
