// The tag front end: loads a file with every reader over one shared source
// and merges the readers' items by the format priority.
#include "tags/Tags.h"

#include "tags/ByteSource.h"
#include "tags/ItemList.h"
#include "tags/TagNames.h"
#include "tags/TextCodecs.h"

#include <QSet>

#include <algorithm>
#include <limits>

namespace qm::tags {

// Turns one audio file into a single list of tags and one of pictures. LoadFromFile empties
// everything, lets the readers parse the file, then has MergeTags call one importer per loaded
// reader, from the last format of the priority to the first. As a rule an importer drops the names
// it is about to bring before it adds its own values, so the format nearest the front wins. Tags
// and the index m_byName describe the same entries and have to change together. Importers that may
// split a "3/12" value open an ImportScope, which holds back deletes in the readers and the
// closing of gaps until the import ends.
TTagPriority TagPriority = {tfFlac, tfOgg, tfMP4, tfWMA, tfID3v2, tfAPEv2, tfWAV, tfID3v1, tfNone};

namespace {

const QString kTrackNumber = QStringLiteral("TRACKNUMBER");
const QString kTotalTracks = QStringLiteral("TOTALTRACKS");
const QString kDiscNumber = QStringLiteral("DISCNUMBER");
const QString kTotalDiscs = QStringLiteral("TOTALDISCS");

// Callers pass numbers from 1, so the first picture is "Cover art 1".
QString coverArtName(int number) { return QStringLiteral("Cover art %1").arg(number); }

// The tag names of the BEXT and CART fields: "BEXT Description", ...,
// "CART PostTimer0" .. "CART PostTimer7", ...
QString bextTagName(int field) { return QStringLiteral("BEXT ") + QLatin1String(TBEXT::FieldName(TBEXT::Field(field))); }
// The importer and clearWAVField both build their names through these helpers, so a tag shown
// under such a name can be traced back to its field when it is deleted.
QString cartTagName(int field) { return QStringLiteral("CART ") + QLatin1String(TCART::FieldName(TCART::Field(field))); }
QString postTimerTagName(int n) { return QStringLiteral("CART PostTimer%1").arg(n); }

} // namespace

// Judges the picture by its first two bytes alone and ignores any declared type. The codes
// returned are those PictureMIMEType understands; 0 stands for a null stream, one shorter than two
// bytes, or an unknown start.
uint8_t PictureFormatFromStream(const QByteArray* stream)
{
    if (!stream || stream->size() < 2)
        return 0;
    const auto b0 = static_cast<uint8_t>((*stream)[0]);
    const auto b1 = static_cast<uint8_t>((*stream)[1]);
    if (b0 == 0xFF && b1 == 0xD8)
        return 1;
    if (b0 == 0x89 && b1 == 0x50)
        return 2;
    if (b0 == 0x42 && b1 == 0x4D)
        return 3;
    if (b0 == 0x47 && b1 == 0x49)
        return 4;
    return 0;
}

// The inverse side of the codes above: 1 to 4 have a type, and any other code, 0 included, gives a
// null string, which ImportAPEv2 uses as its test for an unknown format.
QString PictureMIMEType(uint8_t pictureFormat)
{
    switch (pictureFormat) {
    case 1: return QStringLiteral("image/jpeg");
    case 2: return QStringLiteral("image/png");
    case 3: return QStringLiteral("image/bmp");
    case 4: return QStringLiteral("image/gif");
    default: return {};
    }
}

// Takes the tag out of the merged list only; the readers keep their items, unlike with
// TTags::DeleteTag. The list owns the tag, so a successful call destroys this object and the
// caller's pointer must not be used afterwards.
bool TTag::Delete() { return Parent->RemoveTag(Index); }

// The order of m_readers is the order of loading, and ID3v2Tag has to stand before WMATag because
// LoadFromFile looks at the ID3v2 result to decide whether to try WMA. It also decides which
// reader's reason IncompleteReason finds first. It has no say in which value wins the merge; that
// is TagPriority's part.
TTags::TTags()
    : TagPriority(qm::tags::TagPriority),
      m_readers{&APEv2Tag, &FlacTag, &ID3v1Tag, &ID3v2Tag, &MP4Tag, &OpusTag, &WAVTag, &WMATag}
{
    SourceAudioAttributes.Parent = this;
    FlacTag.PaddingSize = 4096;
    MP4Tag.PaddingSize = 4096;
    OpusTag.PaddingSize = 4096;
    Clear();
}

TTags::~TTags() { Clear(); }

// Brings the object back to its state before any load, the readers' own items included.
// LoadFromFile relies on this at its start and again when a load is stopped.
void TTags::Clear()
{
    ClearTags();
    ClearCoverArts();
    for (TTagReader* reader : m_readers) {
        reader->Clear();
        reader->LastError.clear();  // a reader a load skips has no reason
    }
    // The cached names belong to the items just cleared; kept over to another file, they would
    // make deleteFromReader skip items that are there.
    m_readerItemNames.reset();
    FileName.clear();
    Loaded = false;
    OpenError = 0;
    SourceStatus = qm::fs::FileStatus();
}

// Returns kResultFileMissing, kResultStopped or kResultDone. Done does not mean that tags were
// found: Loaded tells that, and IncompleteReason tells whether a reader passed something over.
int TTags::LoadFromFile(const QString& fileName)
{
    Clear();
    // One open file and one buffered source serve every reader. A reader
    // that fails on a damaged file keeps its reason and merges nothing; the
    // others go on.
    std::unique_ptr<ByteSource> source = ByteSource::openFile(fileName, &OpenError);
    // Only a missing file ends here, with FileName left empty. A file that exists but does not
    // open goes on with no reader run: Loaded becomes false, OpenError holds the cause and the
    // result is still kResultDone.
    if (!source && isNoFileError(OpenError))
        return kResultFileMissing;
    if (source) {
        // The limit on items holds for the file: an MP3 with both an ID3v2
        // and an APEv2 tag keeps no more than one of them could.
        size_t items = 0;
        for (TTagReader* reader : m_readers) {
            // A file with an ID3v2 tag is no ASF file.
            if (reader == &WMATag && ID3v2Tag.Loaded)
                continue;
            reader->StopFlag = StopFlag;
            reader->SharedItemCount = &items;
            reader->Load(*source, fileName);
            // Both pointers are lent for this one load. `items` is a local, so a reader that kept
            // its address would count into a dead variable on a later load of its own. Load never
            // throws, so these resets are reached for each reader that ran.
            reader->StopFlag = nullptr;
            reader->SharedItemCount = nullptr;
        }
        source->fileStatus(SourceStatus);
    }
    FileName = fileName;
    Loaded = std::any_of(m_readers.begin(), m_readers.end(),
                         [](const TTagReader* reader) { return reader->Loaded; });
    // A stopped reader only reports a failure through LastError, so the flag itself is asked here;
    // that also covers a stop that came after the last reader was done.
    bool stopped = stopAsked();
    if (!stopped) {
        // Arms the stop check in AddTag, so a long merge can be ended too. Outside this stretch
        // AddTag does not look at the flag, and a caller adding a tag by hand does not get the
        // exception.
        m_loading = true;
        try {
            MergeTags();
        } catch (const LoadStoppedError&) {
            stopped = true;
        }
        m_loading = false;
    }
    if (stopped) {
        // What a stopped load read is no file's whole tags: none are kept,
        // and every reader says why, so the empty result is never taken for
        // a file without tags (nor saved over as one).
        Clear();
        for (TTagReader* reader : m_readers)
            reader->LastError = QStringLiteral("the load was stopped");
        return kResultStopped;
    }
    return kResultDone;
}

// Gives the first reason in the order of m_readers, not of the priority: if both APEv2Tag and
// ID3v2Tag have one, the APEv2 reason is returned. A null string means that no reader noted a
// problem.
QString TTags::IncompleteReason() const
{
    for (const TTagReader* reader : m_readers)
        if (!reader->LastError.isEmpty())
            return reader->LastError;
    return QString();
}

// Gives null for a format without a reader, as MergeTags expects for an entry such as tfNone.
TTagReader* TTags::Reader(TTagFormat format) const
{
    for (TTagReader* reader : m_readers)
        if (reader->Format() == format)
            return reader;
    return nullptr;
}

// Runs backwards so that the strongest format comes last and overrides the others. With the
// default order and a TITLE in both ID3v1 and ID3v2, ImportID3v1 adds its title first, then
// ImportID3v2 drops that one and adds its own. A name that only ID3v1 holds survives.
void TTags::MergeTags()
{
    // The decrement sits in the condition because n is unsigned: the body sees size - 1 down to 0,
    // and an empty list runs no turn.
    for (size_t n = TagPriority.size(); n-- > 0;) {
        const TTagReader* reader = Reader(TagPriority[n]);
        if (!reader || !reader->Loaded)
            continue;
        switch (TagPriority[n]) {
        case tfAPEv2: ImportAPEv2(); break;
        case tfFlac: ImportFlac(); break;
        case tfOgg: ImportOgg(); break;
        case tfID3v1: ImportID3v1(); break;
        case tfID3v2: ImportID3v2(); break;
        case tfMP4: ImportMP4(); break;
        case tfWAV: ImportWAV(); break;
        case tfWMA: ImportWMA(); break;
        default: break;
        }
    }
}

// ---- the tag list ----

int TTags::IndexOf(QStringView name) const
{
    // The keys of m_byName are upper-case, which makes the search ignore the case of a-z. Of
    // several tags with one name the first added is found, and -1 means none.
    auto it = m_byName.constFind(asciiUpper(name));
    if (it == m_byName.constEnd() || it->empty())
        return -1;
    // Tags are only ever appended, so each name's list is in list order.
    return it->front()->Index;
}

QString TTags::GetTag(QStringView name) const
{
    int index = IndexOf(name);
    // A missing tag gives a null string and a tag with an empty value an empty one, so isEmpty()
    // alone does not tell them apart; IndexOf does.
    return index < 0 ? QString() : Tags[static_cast<size_t>(index)]->Value;
}

// Appends without looking for a tag of the same name, so duplicates are allowed and replacing is
// up to the caller. The list owns the tag; the returned pointer stays good while the list grows
// and ends when the tag is removed.
TTag* TTags::AddTag(const QString& name)
{
    if (m_loading && stopAsked())
        throw LoadStoppedError("the load was stopped");
    auto tag = std::make_unique<TTag>(this, name);
    // During an import the list may contain emptied slots, so this index can be provisional;
    // closeHoles sets the final one.
    tag->Index = Count();
    TTag* added = tag.get();
    Tags.push_back(std::move(tag));
    m_byName[asciiUpper(name)].push_back(added);
    return added;
}

TCoverArt* TTags::AddCoverArt(const QString& name)
{
    auto picture = std::make_unique<TCoverArt>(this, name);
    picture->Index = CoverArtCount();
    CoverArts.push_back(std::move(picture));
    return CoverArts.back().get();
}

// Dereferences each slot from `index` on, so the list must have no emptied slots there. Its
// callers erase those first.
void TTags::renumberFrom(size_t index)
{
    for (size_t k = index; k < Tags.size(); ++k)
        Tags[k]->Index = static_cast<int32_t>(k);
}

// Expects a valid index of a slot that still holds a tag; RemoveTag and DeleteTag check both.
void TTags::removeAt(size_t index)
{
    TTag* tag = Tags[index].get();
    // The index entry goes first, while the tag is still alive to give its name. The tag is looked
    // up under its present Name, so that must still match the one AddTag filed it under.
    auto it = m_byName.find(asciiUpper(tag->Name));
    if (it != m_byName.end()) {
        it->erase(std::find(it->begin(), it->end(), tag));
        if (it->empty())
            m_byName.erase(it);
    }
    // Erasing from the middle moves and renumbers everything behind it, which adds up when an
    // import removes a tag per item. Emptying the slot costs the same wherever it lies, and the
    // other indexes stay as they are until then.
    if (m_importing != tfNone) {
        // Closed up once when the import ends.
        Tags[index].reset();
        m_hasHoles = true;
        return;
    }
    Tags.erase(Tags.begin() + static_cast<std::ptrdiff_t>(index));
    renumberFrom(index);
}

// Restores the rule that holds outside an import: no empty slots, and each tag's Index equal to
// its position.
void TTags::closeHoles()
{
    if (!m_hasHoles)
        return;
    Tags.erase(std::remove(Tags.begin(), Tags.end(), nullptr), Tags.end());
    m_hasHoles = false;
    renumberFrom(0);
}

// Changes the merged list only. An index out of range, such as the -1 of a failed IndexOf, or one
// of an already emptied slot gives false and changes nothing.
bool TTags::RemoveTag(int index)
{
    if (index < 0 || index >= Count() || !Tags[static_cast<size_t>(index)])
        return false;
    removeAt(static_cast<size_t>(index));
    return true;
}

// Like RemoveTag, but the item also goes from the readers, at once or, during an import, when that
// import ends.
bool TTags::DeleteTag(int index)
{
    if (index < 0 || index >= Count() || !Tags[static_cast<size_t>(index)])
        return false;
    // Has to come before removeAt, which destroys the tag being passed by reference.
    deleteFromReaders(*Tags[static_cast<size_t>(index)]);
    removeAt(static_cast<size_t>(index));
    return true;
}

void TTags::ClearTags()
{
    Tags.clear();
    m_byName.clear();
    m_hasHoles = false;
}

void TTags::ClearCoverArts() { CoverArts.clear(); }

// The names must already be upper-case, since they are compared with the keys of m_byName. The
// readers are not touched: this hides a weaker format's values from the list without deleting them
// from its tag.
void TTags::dropNames(const QSet<QString>& upperNames)
{
    // Equivalent to removing the tags of each name one by one, in one pass
    // over the list, so that a merge of many items stays linear.
    bool any = false;
    // The removal stands on the left of ||, so it runs for each name even after one was found; the
    // other way round, later names would stay in the index and point to destroyed tags.
    for (const QString& name : upperNames)
        any = m_byName.remove(name) > 0 || any;
    if (!any)
        return;
    // The test for an empty slot comes first because the name of one cannot be read. Slots left by
    // removeAt go in the same pass, which is why m_hasHoles can be reset below.
    auto kept = std::remove_if(Tags.begin(), Tags.end(), [&](const std::unique_ptr<TTag>& tag) {
        return !tag || upperNames.contains(asciiUpper(tag->Name));
    });
    Tags.erase(kept, Tags.end());
    m_hasHoles = false;
    renumberFrom(0);
}

void TTags::dropName(const QString& name) { dropNames({asciiUpper(name)}); }

TCoverArt* TTags::addPicture(const QString& name, const QByteArray& data, const QString& mimeType,
                             const QString& description, uint32_t coverType)
{
    TCoverArt* picture = AddCoverArt(name);
    picture->Stream = data;
    picture->MIMEType = mimeType;
    picture->Description = description;
    picture->CoverType = coverType;
    // Comes from the bytes and not from mimeType, so the two can disagree when a file declares the
    // wrong type.
    picture->PictureFormat = PictureFormatFromStream(&picture->Stream);
    return picture;
}

// Splits at the first slash: "3/12" gives number "3" and total "12", and "3/12/5" gives "3" and
// "12/5". Callers make sure that a slash is present and that an ImportScope is open.
void TTags::addNumberTotal(const QString& numberName, const QString& totalName, const QString& value)
{
    const qsizetype slash = value.indexOf(QLatin1Char('/'));
    AddTag(numberName)->Value = value.left(slash);
    // Removes the first existing total, if any, so the one from the split takes its place. As this
    // is DeleteTag, the matching reader item goes too, but only after the import: the caller is
    // still walking the reader's items, and removing one now would shift them under its loop.
    DeleteTag(IndexOf(totalName));
    AddTag(totalName)->Value = value.mid(slash + 1);
}

TTag* TTags::addValue(const QString& name, const QString& value)
{
    TTag* tag = AddTag(name);
    tag->Value = value;
    return tag;
}

TTags::ImportScope::ImportScope(TTags& owner, TTagFormat format) : m_owner(owner)
{
    // Any value but tfNone switches removeAt and deleteFromReaders to their deferred way of
    // working.
    m_owner.m_importing = format;
}

// Runs also when a stopped merge throws out of an importer, so the object never stays in the
// deferred state.
TTags::ImportScope::~ImportScope()
{
    // Reset first, so that from here on deletes act at once instead of being queued again.
    m_owner.m_importing = tfNone;
    // Taken into a local and the member emptied, so the next import starts with no deletes of this
    // one.
    const std::vector<DeletedTag> deferred = std::move(m_owner.m_deferredDeletes);
    m_owner.m_deferredDeletes.clear();
    m_owner.closeHoles();
    m_owner.deleteHeldBack(deferred);
}

// Keeps the name, value and kind in a record of its own because the tag is gone by the time a
// deferred delete is carried out.
void TTags::deleteFromReaders(const TTag& tag)
{
    const DeletedTag deleted{tag.Name, tag.Value, tag.ExtTagType};
    if (m_importing != tfNone) {
        m_deferredDeletes.push_back(deleted);
        return;
    }
    // One delete goes to each reader, so a title held by both an ID3v1 and an ID3v2 tag does not
    // come back from the weaker one at the next merge.
    for (TTagFormat format : {tfAPEv2, tfFlac, tfOgg, tfID3v1, tfID3v2, tfMP4, tfWAV, tfWMA})
        deleteFromReader(format, deleted);
}

// Does for a whole batch what deleteFromReader does for one tag. The deletes are gathered into
// sets, so the APEv2, FLAC, Ogg and user-defined ID3v2 items are walked once, however many deletes
// there are.
void TTags::deleteHeldBack(const std::vector<DeletedTag>& deletes)
{
    if (deletes.empty())
        return;
    // Upper-case name to the upper-case values deleted under it: a delete
    // removes every item whose name and text match, without case for a-z.
    QHash<QString, QSet<QString>> items, userTexts, userURLs;
    for (const DeletedTag& tag : deletes) {
        const QString name = asciiUpper(tag.Name), value = asciiUpper(tag.Value);
        items[name].insert(value);
        if (tag.ExtTagType == 1)
            userTexts[name].insert(value);
        else if (tag.ExtTagType == 2)
            userURLs[name].insert(value);
    }
    // Takes the text as a function so that it is built only for items whose name is in the set.
    auto listed = [](const QHash<QString, QSet<QString>>& in, const QString& name, auto textOf) {
        const auto it = in.constFind(asciiUpper(name));
        return it != in.constEnd() && it->contains(asciiUpper(textOf()));
    };
    auto held = [&](const auto& item) { return listed(items, item.Name, [&] { return item.GetAsText(); }); };
    eraseItemsIf(APEv2Tag.Frames, held);
    eraseItemsIf(FlacTag.Comments, held);
    eraseItemsIf(OpusTag.Frames, held);

    if (!userTexts.isEmpty() || !userURLs.isEmpty()) {
        // Marks first and removes afterwards: ReadUserText and ReadUserURL take a frame's
        // position, which would no longer fit if frames moved during the walk.
        std::vector<bool> drop(ID3v2Tag.Frames.size(), false);
        for (int k = 0; k < ID3v2Tag.FrameCount(); ++k) {
            const TFrameID& id = ID3v2Tag.Frames[static_cast<size_t>(k)].ID;
            QString description;
            if (FrameIDIs(id, "TXXX") && !userTexts.isEmpty()) {
                const QString value = ID3v2Tag.ReadUserText(k, description);
                drop[size_t(k)] = listed(userTexts, description, [&] { return value; });
            } else if (FrameIDIs(id, "WXXX") && !userURLs.isEmpty()) {
                const QString value = ID3v2Tag.ReadUserURL(k, description);
                drop[size_t(k)] = listed(userURLs, description, [&] { return value; });
            }
        }
        size_t kept = 0;
        for (size_t k = 0; k < ID3v2Tag.Frames.size(); ++k)
            if (!drop[k])
                ID3v2Tag.Frames[kept++] = std::move(ID3v2Tag.Frames[k]);
        ID3v2Tag.Frames.resize(kept);
    }

    // The by-name deletes of the other readers remove one item each, so
    // they run one by one; a total or disc total has no item of its own in
    // any of them, so each costs a lookup. The RIFF INFO items are looked up
    // by a count of their names, not walked per delete: a file of many
    // "ITRK" items that split deletes the previous total once per item.
    QHash<QString, int> infoNames;
    for (const auto& frame : WAVTag.Frames)
        ++infoNames[frame->Name];
    for (const DeletedTag& tag : deletes) {
        for (TTagFormat format : {tfID3v1, tfID3v2, tfMP4, tfWAV, tfWMA}) {
            // User texts and links were matched by description and value in the pass above; going
            // through deleteFromReader would walk all frames again for each of them.
            if (format == tfID3v2 && (tag.ExtTagType == 1 || tag.ExtTagType == 2))
                continue;
            if (format == tfWAV) {
                const QString upper = asciiUpper(tag.Name);
                // A true result means that the name belongs to a BEXT or CART field, so no INFO
                // item needs to be looked for.
                if (clearWAVField(upper))
                    continue;
                const auto named = infoNames.find(upper);
                if (named == infoNames.end() || named.value() == 0)
                    continue;
                // The count goes down only when an item was really removed, so it keeps telling
                // how many are left for later deletes of the same name.
                if (WAVTag.DeleteFrame(upper))
                    --named.value();
                continue;
            }
            deleteFromReader(format, tag);
        }
    }
}

// How strictly an item is matched depends on the reader. APEv2, FLAC, Ogg and user-defined ID3v2
// items must match in name and value, so deleting ARTIST "A" leaves ARTIST "B". The other cases go
// by name alone.
void TTags::deleteFromReader(TTagFormat format, const DeletedTag& tag)
{
    const QString upper = asciiUpper(tag.Name);

    if (format == tfAPEv2 || format == tfFlac || format == tfOgg) {
        // Built at the first delete and kept until Clear, so that a name none of the three readers
        // holds costs one lookup instead of a walk. Deletes do not shrink the set: a miss is
        // certain, while a hit may be out of date and still needs the walk below.
        if (!m_readerItemNames) {
            m_readerItemNames.emplace();
            for (const auto& item : APEv2Tag.Frames)
                m_readerItemNames->insert(asciiUpper(item->Name));
            for (const auto& item : FlacTag.Comments)
                m_readerItemNames->insert(asciiUpper(item->Name));
            for (const auto& item : OpusTag.Frames)
                m_readerItemNames->insert(asciiUpper(item->Name));
        }
        if (!m_readerItemNames->contains(upper))
            return;
    }
    auto matches = [&tag](const QString& name, const QString& value) {
        return asciiEqualsNoCase(name, tag.Name) && asciiEqualsNoCase(value, tag.Value);
    };

    switch (format) {
    case tfAPEv2:
        // Runs from the end because a delete shifts the items behind it; the positions still to
        // visit stay right, and all equal items go. The loops below do the same.
        for (int k = APEv2Tag.Count(); k-- > 0;)
            if (matches(APEv2Tag.Frames[size_t(k)]->Name, APEv2Tag.Frames[size_t(k)]->GetAsText()))
                APEv2Tag.DeleteFrame(k);
        break;
    case tfFlac:
        for (int k = FlacTag.CommentCount(); k-- > 0;)
            if (matches(FlacTag.Comments[size_t(k)]->Name, FlacTag.Comments[size_t(k)]->GetAsText()))
                FlacTag.DeleteComment(k);
        break;
    case tfOgg:
        for (int k = OpusTag.FrameCount(); k-- > 0;)
            if (matches(OpusTag.Frames[size_t(k)]->Name, OpusTag.Frames[size_t(k)]->GetAsText()))
                OpusTag.DeleteFrame(k);
        break;
    case tfID3v1: {
        // This list and the pointers below are parallel: entry k names the field that pointer k
        // clears, so they must be changed together.
        static const char* const kID3v1Fields[] = {"TITLE", "ARTIST", "ALBUM", "YEAR", "COMMENT", "GENRE"};
        QString* const id3v1Texts[] = {&ID3v1Tag.Title, &ID3v1Tag.Artist, &ID3v1Tag.Album,
                                       &ID3v1Tag.Year, &ID3v1Tag.Comment, &ID3v1Tag.Genre};
        for (size_t k = 0; k < std::size(kID3v1Fields); ++k)
            if (upper == QLatin1String(kID3v1Fields[k]))
                id3v1Texts[k]->clear();
        if (upper == kTrackNumber)
            ID3v1Tag.Track = 0;
        break;
    }
    case tfID3v2:
        // Kinds 1 and 2 are set by ImportID3v2 for TXXX and WXXX frames. Their tag name is the
        // frame's description, which has no frame ID to look up, so the frames have to be
        // searched.
        if (tag.ExtTagType == 1 || tag.ExtTagType == 2) {
            const bool text = tag.ExtTagType == 1;
            for (int k = ID3v2Tag.FrameCount(); k-- > 0;) {
                const TFrameID& id = ID3v2Tag.Frames[static_cast<size_t>(k)].ID;
                if (!FrameIDIs(id, text ? "TXXX" : "WXXX"))
                    continue;
                QString description;
                QString value = text ? ID3v2Tag.ReadUserText(k, description) : ID3v2Tag.ReadUserURL(k, description);
                if (matches(description, value))
                    ID3v2Tag.DeleteFrame(k);
            }
        } else if (QString frame = TagNameToID3v2Frame(upper); !frame.isEmpty()) {
            ID3v2Tag.DeleteFrameByName(frame);
        }
        break;
    case tfMP4:
        // An empty result means that the name has no counterpart in this format, and then nothing
        // is deleted. The WMA case works the same way.
        if (QString atom = TagNameToMP4Atom(upper); !atom.isEmpty())
            MP4Tag.DeleteAtomByName(atom);
        break;
    case tfWAV:
        if (!clearWAVField(upper))
            WAVTag.DeleteFrame(upper);
        break;
    case tfWMA:
        if (QString attribute = TagNameToWMAAttribute(upper); !attribute.isEmpty())
            WMATag.DeleteFrameByName(attribute);
        break;
    case tfNone:
        break;
    }
}

// Returns true when the name is that of a BEXT or CART field, even if the field was empty already;
// false tells the caller to look among the INFO items.
bool TTags::clearWAVField(const QString& upperName)
{
    // Upper-case tag name to the field: 0 bext, 1 cart, 2 post timer, then
    // the field or timer number. Built once; a delete looks it up.
    static const QHash<QString, std::pair<int, int>> fields = [] {
        QHash<QString, std::pair<int, int>> h;
        for (int f = 0; f < TBEXT::kFieldCount; ++f)
            h.insert(asciiUpper(bextTagName(f)), {0, f});
        for (int f = 0; f < TCART::kFieldCount; ++f)
            h.insert(asciiUpper(cartTagName(f)), {1, f});
        // For example "CART POSTTIMER3" is filed as {2, 3}, which the switch below turns into
        // ClearPostTimer(3).
        for (int n = 0; n < TCART::kPostTimerCount; ++n)
            h.insert(asciiUpper(postTimerTagName(n)), {2, n});
        return h;
    }();
    const auto it = fields.constFind(upperName);
    if (it == fields.constEnd())
        return false;
    switch (it->first) {
    case 0: WAVTag.BEXT.ClearField(TBEXT::Field(it->second)); break;
    case 1: WAVTag.CART.ClearField(TCART::Field(it->second)); break;
    default: WAVTag.CART.ClearPostTimer(it->second); break;
    }
    return true;
}

// ---- the importers ----

void TTags::ImportAPEv2()
{
    ImportScope scope(*this, tfAPEv2);
    // Names are gathered and dropped in one pass, and values added in a second. Dropping while
    // adding would let the second of two items of one name remove the first, though both belong to
    // this tag. The other importers that gather names rely on the same split.
    QSet<QString> drop;
    bool pictures = false;
    for (const auto& item : APEv2Tag.Frames) {
        if (item->Format == TAPEv2Frame::kFormatText)
            drop.insert(asciiUpper(item->Name));
        pictures = pictures || item->IsCoverArt();
    }
    dropNames(drop);
    // Pictures are replaced as a whole: one picture in this tag hides all those of weaker formats,
    // while a tag without any leaves them in place.
    if (pictures)
        ClearCoverArts();

    for (int k = 0; k < APEv2Tag.Count(); ++k) {
        const TAPEv2Frame& item = *APEv2Tag.Frames[size_t(k)];
        if (item.Format == TAPEv2Frame::kFormatText) {
            const QString value = item.GetAsText();
            // Only these two exact spellings split.
            if ((item.Name == QLatin1String("TRACKNUMBER") || item.Name == QLatin1String("TRACK"))
                && value.contains(QLatin1Char('/')))
                addNumberTotal(kTrackNumber, kTotalTracks, value);
            else
                addValue(item.Name, value);
        } else if (item.IsCoverArt()) {
            TCoverArt* picture = AddCoverArt(item.Name);
            uint8_t format = 0;
            APEv2Tag.GetCoverArt(k, picture->Stream, format, picture->Description);
            picture->MIMEType = PictureMIMEType(format);
            // A code without a known type is stored as 0, so PictureFormat and MIMEType are either
            // both set or both empty.
            picture->PictureFormat = picture->MIMEType.isEmpty() ? 0 : format;
        }
    }
}

namespace {

// Comments of FLAC and Ogg files: a track number with "/" splits.
bool isSplitTrack(const QString& name, const QString& value)
{
    // The names are compared with case, so "track" is not split. A plain "7" does not match either
    // and is kept under the comment's own name.
    return (name == QLatin1String("TRACKNUMBER") || name == QLatin1String("TRACK"))
           && value.contains(QLatin1Char('/'));
}

// picture.Stream must be filled before the call, because the format is worked out from its bytes
// and not from the block's MIME type.
void copyPictureInfo(TCoverArt& picture, const TFlacTagCoverArtInfo& info)
{
    picture.CoverType = info.PictureType;
    picture.MIMEType = info.MIMEType;
    picture.Description = info.Description;
    picture.Width = info.Width;
    picture.Height = info.Height;
    picture.ColorDepth = info.ColorDepth;
    picture.ColorCount = info.ColorCount;
    picture.PictureFormat = PictureFormatFromStream(&picture.Stream);
}

} // namespace

void TTags::ImportFlac()
{
    ImportScope scope(*this, tfFlac);
    QSet<QString> drop;
    for (const auto& comment : FlacTag.Comments)
        drop.insert(asciiUpper(comment->Name));
    dropNames(drop);
    if (FlacTag.PictureCount() > 0)
        ClearCoverArts();

    for (const auto& comment : FlacTag.Comments) {
        const QString value = comment->GetAsText();
        if (isSplitTrack(comment->Name, value))
            addNumberTotal(kTrackNumber, kTotalTracks, value);
        else
            addValue(comment->Name, value);
    }
    for (int k = 0; k < FlacTag.PictureCount(); ++k) {
        TCoverArt* picture = AddCoverArt(coverArtName(k + 1));
        TFlacTagCoverArtInfo info;
        FlacTag.GetCoverArt(k, picture->Stream, info);
        copyPictureInfo(*picture, info);
    }
}

void TTags::ImportOgg()
{
    ImportScope scope(*this, tfOgg);
    QSet<QString> drop;
    bool pictures = false;
    for (const auto& comment : OpusTag.Frames) {
        if (comment->Format == TOpusTagFrame::kFormatText)
            drop.insert(asciiUpper(comment->Name));
        pictures = pictures || comment->IsCoverArt();
    }
    dropNames(drop);
    if (pictures)
        ClearCoverArts();

    for (int k = 0; k < OpusTag.FrameCount(); ++k) {
        const TOpusTagFrame& comment = *OpusTag.Frames[size_t(k)];
        if (comment.Format == TOpusTagFrame::kFormatText) {
            const QString value = comment.GetAsText();
            if (isSplitTrack(comment.Name, value))
                addNumberTotal(kTrackNumber, kTotalTracks, value);
            else
                addValue(comment.Name, value);
        } else if (comment.IsCoverArt()) {
            // Decoded into locals first, so a block that fails leaves no empty entry in CoverArts.
            QByteArray data;
            TOpusVorbisCoverArtInfo info;
            // A picture whose block does not decode is left out.
            if (!OpusTag.GetCoverArt(k, data, info))
                continue;
            TCoverArt* picture = AddCoverArt(comment.Name);
            picture->Stream = data;
            copyPictureInfo(*picture, info);
        }
    }
}

// Replaces name by name and needs no ImportScope, since it never splits a value. An empty field is
// skipped and leaves what a weaker format gave.
void TTags::ImportID3v1()
{
    struct Field { const char* name; QString value; };
    const Field fields[] = {
        {"TITLE", ID3v1Tag.Title},
        {"ARTIST", ID3v1Tag.Artist},
        {"ALBUM", ID3v1Tag.Album},
        {"YEAR", ID3v1Tag.Year},
        {"COMMENT", ID3v1Tag.Comment},
        {"TRACKNUMBER", ID3v1Tag.Track ? QString::number(ID3v1Tag.Track) : QString()},
        {"GENRE", ID3v1Tag.Genre},
    };
    for (const Field& f : fields) {
        if (f.value.isEmpty())
            continue;
        const QString name = QLatin1String(f.name);
        dropName(name);
        addValue(name, f.value);
    }
}

void TTags::ImportID3v2()
{
    ImportScope scope(*this, tfID3v2);
    // Has to run before any frame is read, as the extra bytes of that scheme would otherwise end
    // up in texts and pictures. It works on the reader's own frames.
    ID3v2Tag.RemoveUnsynchronisation();
    const int count = ID3v2Tag.FrameCount();
    // Slot k belongs to frame k in both passes. That holds because deletes in the reader wait
    // until the ImportScope ends.
    std::vector<QString> names(static_cast<size_t>(count));
    QSet<QString> drop;
    // A frame whose data is still compressed or encrypted holds no value
    // to show: it neither gives a tag nor drops one.
    std::vector<bool> readable(static_cast<size_t>(count));
    for (int k = 0; k < count; ++k) {
        readable[static_cast<size_t>(k)] = ID3v2Tag.Frames[static_cast<size_t>(k)].HoldsValue();
        if (!readable[static_cast<size_t>(k)])
            continue;
        const TFrameID& id = ID3v2Tag.Frames[static_cast<size_t>(k)].ID;
        QString& name = names[static_cast<size_t>(k)];
        name = ID3v2FrameIDToTagName(id);
        QString description;
        if (!name.isEmpty()) {
            drop.insert(name);
        } else if (FrameIDIs(id, "TXXX")) {
            ID3v2Tag.ReadUserText(k, description);
            drop.insert(asciiUpper(description));
        } else if (FrameIDIs(id, "WXXX")) {
            ID3v2Tag.ReadUserURL(k, description);
            drop.insert(asciiUpper(description));
        }
    }
    dropNames(drop);
    bool pictures = false;
    for (int k = 0; k < count && !pictures; ++k)
        pictures = readable[static_cast<size_t>(k)] && FrameIDIs(ID3v2Tag.Frames[static_cast<size_t>(k)].ID, "APIC");
    if (pictures)
        ClearCoverArts();

    for (int k = 0; k < count; ++k) {
        if (!readable[static_cast<size_t>(k)])
            continue;
        const TFrameID& id = ID3v2Tag.Frames[static_cast<size_t>(k)].ID;
        const QString& name = names[static_cast<size_t>(k)];
        if (!name.isEmpty()) {
            const TID3v2FrameKind kind = FrameKindOf(id);
            if (kind == fkText) {
                QStringList lines;
                ID3v2Tag.ReadTextLines(k, lines);
                const QString first = lines.isEmpty() ? QString() : lines.first();
                // Only the first line is split, and further lines of such a frame are left out:
                // "3/12" gives TRACKNUMBER "3" and TOTALTRACKS "12".
                if ((name == kTrackNumber || name == kDiscNumber) && first.contains(QLatin1Char('/'))) {
                    addNumberTotal(name, name == kTrackNumber ? kTotalTracks : kTotalDiscs, first);
                } else if (lines.isEmpty()) {
                    // A text frame without lines still shows as a tag with an empty value, in
                    // place of the weaker one dropped above.
                    AddTag(name);
                } else {
                    // A frame may hold several values; two lines give two tags of the same name,
                    // in the order of the frame.
                    for (const QString& line : lines)
                        addValue(name, line);
                }
                continue;
            }
            QString text, description, language;
            if (kind == fkComment) {
                std::array<uint8_t, 3> lang{};
                text = ID3v2Tag.ReadComment(k, lang, description);
                language = LanguageToString(lang);
            } else if (kind == fkURL) {
                text = ID3v2Tag.ReadURL(k);
            } else {
                text = ID3v2Tag.ReadText(k);
            }
            if ((name == kTrackNumber || name == kDiscNumber) && text.contains(QLatin1Char('/'))) {
                addNumberTotal(name, name == kTrackNumber ? kTotalTracks : kTotalDiscs, text);
                continue;
            }
            TTag* tag = addValue(name, text);
            tag->Description = description;
            tag->Language = language;
        } else if (FrameIDIs(id, "TXXX")) {
            QString description;
            QStringList lines;
            ID3v2Tag.ReadUserTextLines(k, description, lines);
            // Without a description there is no name to file the value under, so the frame gives
            // no tag.
            if (description.isEmpty())
                continue;
            for (const QString& line : lines) {
                TTag* tag = addValue(description, line);
                tag->Description = description;
                // Lets a later delete find this as a TXXX frame by its description; without the
                // mark the name would be looked up among the ordinary frames.
                tag->ExtTagType = 1;
            }
        } else if (FrameIDIs(id, "WXXX")) {
            QString description;
            QString url = ID3v2Tag.ReadUserURL(k, description);
            if (description.isEmpty() || url.isEmpty())
                continue;
            TTag* tag = addValue(description, url);
            tag->Description = description;
            tag->ExtTagType = 2;
        } else if (FrameIDIs(id, "APIC")) {
            QByteArray data;
            QString mime, description;
            uint32_t type = 0;
            // A picture frame too short for its fields is left out.
            if (!ID3v2Tag.ReadPicture(k, data, mime, description, type))
                continue;
            // Numbered by the pictures already kept, so a frame that was left out makes no gap in
            // the names.
            addPicture(coverArtName(CoverArtCount() + 1), data, mime, description, type);
        } else if (FrameIDIs(id, "PCNT")) {
            addValue(QStringLiteral("PLAYCOUNT"), QString::number(ID3v2Tag.ReadPlayCounter(k)));
        }
    }
}

void TTags::ImportMP4()
{
    const int count = MP4Tag.Count();
    std::vector<QString> names(static_cast<size_t>(count));
    QSet<QString> drop;
    for (int k = 0; k < count; ++k) {
        names[static_cast<size_t>(k)] = MP4AtomIDToTagName(MP4Tag.Atoms[static_cast<size_t>(k)]->ID);
        if (!names[static_cast<size_t>(k)].isEmpty())
            drop.insert(names[static_cast<size_t>(k)]);
    }
    dropNames(drop);
    const TMP4AtomID covr = {'c', 'o', 'v', 'r'};
    // Checks for the atom before the second loop, so that pictures of weaker formats go but those
    // added below stay.
    if (MP4Tag.FindAtom(covr))
        ClearCoverArts();

    for (int k = 0; k < count; ++k) {
        const TMP4Atom& atom = *MP4Tag.Atoms[static_cast<size_t>(k)];
        if (!names[static_cast<size_t>(k)].isEmpty()) {
            addValue(names[static_cast<size_t>(k)], atom.GetAsText());
        } else if (atom.ID == covr) {
            int number = 0;
            // One atom can carry several pictures, each in a data part of its own, and each
            // becomes a separate cover.
            for (const auto& data : atom.Datas) {
                TCoverArt* picture = AddCoverArt(coverArtName(++number));
                picture->Stream = data->Data;
                picture->PictureFormat = PictureFormatFromStream(&picture->Stream);
                picture->MIMEType = PictureMIMEType(picture->PictureFormat);
            }
        }
    }

    // Runs after the loop over the atoms so that the value the reader works out replaces whatever
    // stands under that name, be it from a weaker format or from an atom's plain text. An empty
    // value changes nothing.
    auto accessor = [this](const char* name, const QString& value) {
        if (value.isEmpty())
            return;
        dropName(QLatin1String(name));
        addValue(QLatin1String(name), value);
    };
    // Zero means "not given": track 3 with total 0 sets TRACKNUMBER to "3" and leaves TOTALTRACKS
    // as it is.
    auto number = [](int n) { return n ? QString::number(n) : QString(); };
    accessor("GENRE", MP4Tag.Genre());
    accessor("MEDIA", MP4Tag.MediaKind());
    accessor("TRACKNUMBER", number(MP4Tag.TrackNumber()));
    accessor("TOTALTRACKS", number(MP4Tag.TrackTotal()));
    accessor("DISCNUMBER", number(MP4Tag.DiscNumber()));
    accessor("TOTALDISCS", number(MP4Tag.DiscTotal()));
    accessor("PURCHASECOUNTRY", MP4Tag.StoreCountry());
}

void TTags::ImportWAV()
{
    ImportScope scope(*this, tfWAV);
    const int count = WAVTag.FrameCount();
    std::vector<QString> names(static_cast<size_t>(count));
    QSet<QString> drop;
    for (int k = 0; k < count; ++k) {
        names[size_t(k)] = RIFFInfoToTagName(WAVTag.Frames[size_t(k)]->Name);
        if (!names[size_t(k)].isEmpty())
            drop.insert(names[size_t(k)]);
    }
    dropNames(drop);
    for (int k = 0; k < count; ++k) {
        const QString& name = names[size_t(k)];
        // INFO items without a matching tag name are not shown, but they stay in the reader.
        if (name.isEmpty())
            continue;
        const QString value = WAVTag.Frames[size_t(k)]->GetAsText();
        if (name == kTrackNumber && value.contains(QLatin1Char('/')))
            addNumberTotal(kTrackNumber, kTotalTracks, value);
        else
            addValue(name, value);
    }

    // The broadcast fields are added as they are, next to what is there.
    if (WAVTag.BEXT.Present)
        for (int f = 0; f < TBEXT::kFieldCount; ++f)
            addValue(bextTagName(f), WAVTag.BEXT.Text(TBEXT::Field(f)));
    if (WAVTag.CART.Present) {
        for (int f = 0; f < TCART::kFieldCount; ++f) {
            const auto field = TCART::Field(f);
            // The timers go in just before the URL field, which fixes their place in the list.
            // Each is shown as usage, a space and the value, so usage "ABCD" with value 480 reads
            // "ABCD 480".
            if (field == TCART::Field::URL) {
                for (int n = 0; n < TCART::kPostTimerCount; ++n) {
                    TCART_TIMER timer;
                    WAVTag.CART.GetPostTimer(n, timer);
                    addValue(postTimerTagName(n), timer.Usage + QLatin1Char(' ') + QString::number(timer.Value));
                }
            }
            addValue(cartTagName(f), WAVTag.CART.Text(field));
        }
    }
}

void TTags::ImportWMA()
{
    ImportScope scope(*this, tfWMA);
    const int count = WMATag.Count();
    std::vector<QString> names(static_cast<size_t>(count));
    QSet<QString> drop;
    bool pictures = false;
    for (int k = 0; k < count; ++k) {
        const TWMATagFrame& frame = *WMATag.Frames[static_cast<size_t>(k)];
        names[static_cast<size_t>(k)] = WMAAttributeToTagName(frame.Name);
        if (!names[static_cast<size_t>(k)].isEmpty())
            drop.insert(names[static_cast<size_t>(k)]);
        pictures = pictures || frame.Name == QLatin1String("WM/Picture");
    }
    dropNames(drop);
    if (pictures)
        ClearCoverArts();

    for (int k = 0; k < count; ++k) {
        const TWMATagFrame& frame = *WMATag.Frames[static_cast<size_t>(k)];
        const QString& name = names[static_cast<size_t>(k)];
        if (frame.Name == QLatin1String("WM/Track")) {
            // Counts from 0. A value that is not a decimal number is left
            // out; it costs only this value.
            bool ok = false;
            const qlonglong track = frame.GetAsText().toLongLong(&ok);
            // The stored value "4" becomes track "5". It is used only if no TRACKNUMBER is in the
            // list at this point, so it does not compete with one already there. The largest
            // number is refused because adding 1 would overflow.
            if (ok && track < std::numeric_limits<qlonglong>::max() && IndexOf(kTrackNumber) < 0)
                addValue(kTrackNumber, QString::number(track + 1));
            continue;
        }
        const QString value = frame.GetAsText();
        if (name == kTrackNumber && value.contains(QLatin1Char('/')))
            addNumberTotal(kTrackNumber, kTotalTracks, value);
        else if (!name.isEmpty())
            addValue(name, value);
        // Tested apart from the name, so a picture attribute is handled whether or not it also has
        // a tag name.
        if (frame.Name == QLatin1String("WM/Picture")) {
            QByteArray data;
            QString mime, description;
            uint8_t type = 0;
            // A picture value too short for what it declares is left out.
            if (!WMATag.GetPicture(k, data, mime, type, description))
                continue;
            addPicture(coverArtName(CoverArtCount() + 1), data, mime, description, type);
        }
    }
}

} // namespace qm::tags
