/*
 * Presents the tags of an open TagLib file as lists of named, editable slots, one list per tag
 * format, and writes the changes back. Slots builds a format's list on first use; the setters of
 * value lists only note the new text, and callbacks queued in `finish` hand it to TagLib during
 * Save, so slots have to be set before Save. SetField changes the TagLib tag at once, by name.
 * Both mark the format in `changed`, which decides what Save writes for MP3 and WAVE files. The
 * TagLib file must outlive any use of the slots.
 */
#include "tags/writer/TagFields.h"

#include "tags/AsfHeader.h"
#include "tags/MessageText.h"
#include "tags/TagNames.h"
#include "tags/WMAReader.h"

#include <taglib/aifffile.h>
#include <taglib/apefile.h>
#include <taglib/apeitem.h>
#include <taglib/apetag.h>
#include <taglib/asffile.h>
#include <taglib/asftag.h>
#include <taglib/commentsframe.h>
#include <taglib/flacfile.h>
#include <taglib/id3v1tag.h>
#include <taglib/id3v2header.h>
#include <taglib/id3v2tag.h>
#include <taglib/infotag.h>
#include <taglib/mp4file.h>
#include <taglib/mp4tag.h>
#include <taglib/mpcfile.h>
#include <taglib/mpegfile.h>
#include <taglib/oggfile.h>
#include <taglib/oggflacfile.h>
#include <taglib/textidentificationframe.h>
#include <taglib/trueaudiofile.h>
#include <taglib/unsynchronizedlyricsframe.h>
#include <taglib/urllinkframe.h>
#include <taglib/wavfile.h>
#include <taglib/wavpackfile.h>
#include <taglib/xiphcomment.h>

#include <QFile>
#include <QStringList>

#include <algorithm>
#include <exception>

#include <map>
#include <set>

namespace qm::tags {

namespace {

const QString kTrackNumber = QStringLiteral("TRACKNUMBER");
const QString kTotalTracks = QStringLiteral("TOTALTRACKS");
const QString kDiscNumber = QStringLiteral("DISCNUMBER");
const QString kTotalDiscs = QStringLiteral("TOTALDISCS");
// The item of a genre written as text; `gnre` holds a numbered one.
const QString kTextGenre = QStringLiteral("\u00A9gen");

// UTF-8 in both directions: without the flag here and the `true` in qs, TagLib would take and give
// Latin-1 and lose other letters.
TagLib::String tl(const QString& text)
{
    return TagLib::String(text.toStdString(), TagLib::String::UTF8);
}

QString qs(const TagLib::String& text)
{
    return QString::fromStdString(text.to8Bit(true));
}

// Upper case of a-z only, as our reader compares names.
QString upper(const QString& name)
{
    // Other letters stay as they are, so "é" and "É" remain different names.
    QString out = name;
    for (QChar& c : out)
        if (c >= u'a' && c <= u'z')
            c = QChar(c.unicode() - 32);
    return out;
}

TagLib::StringList toList(const QStringList& values)
{
    TagLib::StringList list;
    for (const QString& v : values)
        list.append(tl(v));
    return list;
}

QStringList fromList(const TagLib::StringList& values)
{
    QStringList list;
    for (const TagLib::String& v : values)
        list << qs(v);
    return list;
}

// "3/12" as number and total; "3/" has an empty total.
struct Parts {
    QString number, total;
};

Parts split(const QString& value)
{
    // Cuts at the first slash only: "3/12/x" gives "3" and "12/x". Without a slash the total is
    // empty.
    const qsizetype slash = value.indexOf(u'/');
    return slash < 0 ? Parts{value, {}} : Parts{value.left(slash), value.mid(slash + 1)};
}

QString compose(const QString& number, const QString& total)
{
    // An empty total takes its slash along, so "3/" comes back as "3".
    return total.isEmpty() ? number : number + u'/' + total;
}

// Expects a name already in upper case, as do isTotal and withPart.
bool isNumberName(const QString& u)
{
    return u == kTrackNumber || u == kTotalTracks || u == kDiscNumber || u == kTotalDiscs;
}

bool isTotal(const QString& u)
{
    return u == kTotalTracks || u == kTotalDiscs;
}

// Sets the number or the total part of "N/T" by its reader name.
QString withPart(const QString& current, const QString& u, const QString& value)
{
    // A number given with its total ("1/2", as a tag that keeps the two
    // together shows it) sets both.
    if (!isTotal(u) && value.contains(u'/'))
        return value;
    // The other part stays: "3/12" with TOTALTRACKS 10 gives "3/10", and with an empty TOTALTRACKS
    // "3". An empty number before a total gives "/12".
    Parts p = split(current);
    (isTotal(u) ? p.total : p.number) = value;
    // Callers take the empty result as a request to remove the field.
    return p.number.isEmpty() && p.total.isEmpty() ? QString() : compose(p.number, p.total);
}

// A list of values edited in place: an emptied value is dropped when the
// edits are applied.
struct Values {
    QStringList list;
    // Set by the first edit; without it the callback in `finish` leaves the field alone, so
    // showing a value does not rewrite it.
    bool dirty = false;
    // Loses the positions of the values, so it does not suit values that have to be matched with
    // the ones they came from.
    QStringList kept() const
    {
        QStringList out;
        for (const QString& v : list)
            if (!v.isEmpty())
                out << v;
        return out;
    }
};

} // namespace

// Everything behind TFileTags: access to each kind of tag, the builders of the slot lists and the
// setters by name.
struct TFileTags::Impl {
    // Borrowed: nothing here deletes it, and slot setters point into its tags.
    TagLib::File* file = nullptr;
    // The version Save writes. The constructor takes 3 from the file's own tag; every other
    // version is saved as 2.4.
    TagLib::ID3v2::Version id3v2Version = TagLib::ID3v2::v4;
    // A map, because Slots hands out references into it and they have to stay valid when another
    // format's list is added.
    std::map<TTagFormat, std::vector<TFieldSlot>> slotLists;
    std::vector<std::function<void()>> finish;
    // Holds a format once a setter of one of its slots was called, even with the same text, or
    // SetField succeeded for it.
    std::set<TTagFormat> changed;
    // Slot setters return nothing, so a value they refuse leaves its message here and Save fails
    // with the first one.
    QStringList errors;

    // These give nullptr for a file of another kind, so the callers use them as type tests too.
    TagLib::MPEG::File* mpeg() const { return dynamic_cast<TagLib::MPEG::File*>(file); }
    TagLib::FLAC::File* flac() const { return dynamic_cast<TagLib::FLAC::File*>(file); }
    TagLib::RIFF::WAV::File* wav() const { return dynamic_cast<TagLib::RIFF::WAV::File*>(file); }
    TagLib::RIFF::AIFF::File* aiff() const { return dynamic_cast<TagLib::RIFF::AIFF::File*>(file); }
    TagLib::Ogg::File* ogg() const { return dynamic_cast<TagLib::Ogg::File*>(file); }

    // Without `create` the answer is nullptr unless the file has the tag, so looking does not add
    // one. With it, TagLib makes the tag where needed; a kind of file not listed here still gives
    // nullptr.
    TagLib::ID3v2::Tag* id3v2(bool create) const
    {
        if (auto* f = mpeg())
            return f->hasID3v2Tag() || create ? f->ID3v2Tag(true) : nullptr;
        if (auto* f = flac())
            return f->hasID3v2Tag() || create ? f->ID3v2Tag(true) : nullptr;
        if (auto* f = wav())
            return f->hasID3v2Tag() || create ? f->ID3v2Tag() : nullptr;
        if (auto* f = aiff())
            return f->hasID3v2Tag() || create ? f->tag() : nullptr;
        if (auto* f = dynamic_cast<TagLib::TrueAudio::File*>(file))
            return f->hasID3v2Tag() || create ? f->ID3v2Tag(true) : nullptr;
        return nullptr;
    }
    // `create` matters to FLAC only: an Ogg file's comment is its own tag object.
    TagLib::Ogg::XiphComment* xiph(bool create) const
    {
        if (auto* f = flac())
            return f->hasXiphComment() || create ? f->xiphComment(true) : nullptr;
        if (ogg())
            return dynamic_cast<TagLib::Ogg::XiphComment*>(file->tag());
        return nullptr;
    }
    // Ogg FLAC counts as FLAC; each other Ogg file is tfOgg.
    TTagFormat xiphFormat() const
    {
        return flac() || dynamic_cast<TagLib::Ogg::FLAC::File*>(file) ? tfFlac : tfOgg;
    }
    TagLib::APE::Tag* ape(bool create) const
    {
        if (auto* f = mpeg())
            return f->hasAPETag() || create ? f->APETag(true) : nullptr;
        if (auto* f = dynamic_cast<TagLib::APE::File*>(file))
            return f->hasAPETag() || create ? f->APETag(true) : nullptr;
        if (auto* f = dynamic_cast<TagLib::WavPack::File*>(file))
            return f->hasAPETag() || create ? f->APETag(true) : nullptr;
        if (auto* f = dynamic_cast<TagLib::MPC::File*>(file))
            return f->hasAPETag() || create ? f->APETag(true) : nullptr;
        return nullptr;
    }
    TagLib::ID3v1::Tag* id3v1(bool create) const
    {
        if (auto* f = mpeg())
            return f->hasID3v1Tag() || create ? f->ID3v1Tag(true) : nullptr;
        if (auto* f = flac())
            return f->hasID3v1Tag() || create ? f->ID3v1Tag(true) : nullptr;
        if (auto* f = dynamic_cast<TagLib::APE::File*>(file))
            return f->hasID3v1Tag() || create ? f->ID3v1Tag(true) : nullptr;
        if (auto* f = dynamic_cast<TagLib::WavPack::File*>(file))
            return f->hasID3v1Tag() || create ? f->ID3v1Tag(true) : nullptr;
        if (auto* f = dynamic_cast<TagLib::MPC::File*>(file))
            return f->hasID3v1Tag() || create ? f->ID3v1Tag(true) : nullptr;
        if (auto* f = dynamic_cast<TagLib::TrueAudio::File*>(file))
            return f->hasID3v1Tag() || create ? f->ID3v1Tag(true) : nullptr;
        return nullptr;
    }
    // No `create` here or in asf, as TagLib makes that tag object when it opens the file.
    TagLib::MP4::Tag* mp4() const
    {
        auto* f = dynamic_cast<TagLib::MP4::File*>(file);
        return f ? f->tag() : nullptr;
    }
    TagLib::ASF::Tag* asf() const
    {
        auto* f = dynamic_cast<TagLib::ASF::File*>(file);
        return f ? f->tag() : nullptr;
    }
    TagLib::RIFF::Info::Tag* info(bool create) const
    {
        auto* f = wav();
        return f && (f->hasInfoTag() || create) ? f->InfoTag() : nullptr;
    }

    // Wraps the setter so that a call also marks the format as changed. An empty setter stays
    // empty, which makes the slot one that is shown but cannot be written.
    void slot(std::vector<TFieldSlot>& out, TTagFormat format, const QString& name, const QString& value,
              std::function<void(const QString&)> set)
    {
        if (set) {
            auto inner = std::move(set);
            set = [this, format, inner](const QString& v) {
                inner(v);
                changed.insert(format);
            };
        }
        out.push_back({name, value, std::move(set)});
    }

    // One value list, each value a slot. A value with "/" under a number
    // name is two slotLists, number and total, as our reader splits it; with
    // `firstOnly` (an ID3v2 frame) only a first line splits, and the reader
    // then shows nothing of the other lines.
    void valueSlots(std::vector<TFieldSlot>& out, TTagFormat format, const QString& name, const QStringList& values,
                    const QString& numberName, bool firstOnly, std::function<void(const QStringList&)> apply)
    {
        valueSlotsInPlace(out, format, name, values, numberName, firstOnly, [apply](const QStringList& all) {
            Values v{all, true};
            apply(v.kept());
        });
    }
    // The same, handing over every value in its place (an emptied one as an
    // empty text), for a field whose values carry more than their text.
    void valueSlotsInPlace(std::vector<TFieldSlot>& out, TTagFormat format, const QString& name,
                           const QStringList& values, const QString& numberName, bool firstOnly,
                           std::function<void(const QStringList&)> apply)
    {
        // Shared by the slot setters and the callback in `finish`: Save throws the callback away
        // while the slots live on in slotLists.
        auto state = std::make_shared<Values>();
        state->list = values;
        // The whole list is handed over once, however many of its slots were edited.
        finish.push_back([state, apply] {
            if (state->dirty)
                apply(state->list);
        });
        for (qsizetype k = 0; k < values.size(); ++k) {
            // With `firstOnly`, "3/12" splits as the first line only; without a number name
            // nothing splits, so "AC/DC" stays one value.
            const bool splits = !numberName.isEmpty() && values[k].contains(u'/') && (!firstOnly || k == 0);
            if (splits) {
                const Parts p = split(values[k]);
                const QString totalName = numberName == kTrackNumber ? kTotalTracks : kTotalDiscs;
                // Number and total edit the same list entry and each starts from its current text:
                // 4 and then 10 turn "3/12" into "4/12" and "4/10".
                slot(out, format, numberName, p.number, [state, k, numberName](const QString& v) {
                    state->list[k] = withPart(state->list[k], numberName, v);
                    state->dirty = true;
                });
                slot(out, format, totalName, p.total, [state, k, totalName](const QString& v) {
                    state->list[k] = withPart(state->list[k], totalName, v);
                    state->dirty = true;
                });
                // The later lines get no slot but stay in the list, so an edit of the first writes
                // them back.
                if (firstOnly)
                    break;
                continue;
            }
            // The index stays right because an emptied value keeps its place until the list is
            // applied.
            slot(out, format, name, values[k], [state, k](const QString& v) {
                state->list[k] = v;
                state->dirty = true;
            });
        }
    }

    void id3v2Slots(std::vector<TFieldSlot>& out, TagLib::ID3v2::Tag* tag)
    {
        const bool v23 = id3v2Version == TagLib::ID3v2::v3;
        // The frames belong to the tag and the setters keep bare pointers to them. removeFrame
        // deletes a frame, so removing one at the moment it is emptied would leave its slot
        // without a frame to fill again.
        const TagLib::ID3v2::FrameList frames = tag->frameList();
        for (TagLib::ID3v2::Frame* frame : frames) {
            const QString id = QString::fromLatin1(frame->frameID().data(), int(frame->frameID().size()));
            // The derived classes have to be tested first: a user-defined text is also a
            // TextIdentificationFrame and a user-defined link a UrlLinkFrame, and the general
            // branch would take them.
            if (auto* t = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(frame)) {
                const QString description = qs(t->description());
                if (description.isEmpty())
                    continue;
                // TagLib lists the description as the first field. It is no value and is taken off
                // here; setText puts it back in front of the new values.
                QStringList lines = fromList(t->fieldList());
                if (!lines.isEmpty())
                    lines.removeFirst();  // the description
                valueSlots(out, tfID3v2, description, lines, QString(), false, [tag, t](const QStringList& kept) {
                    if (kept.isEmpty())
                        tag->removeFrame(t);
                    else
                        t->setText(toList(kept));
                });
            } else if (auto* t = dynamic_cast<TagLib::ID3v2::TextIdentificationFrame*>(frame)) {
                // TagLib reads an ID3v2.3 year as a recording date.
                QString name = v23 && id == u"TDRC" ? QStringLiteral("YEAR") : ID3v2FrameToTagName(id);
                // A frame without a reader name gets no slot and so stays untouched.
                if (name.isEmpty())
                    continue;
                QStringList lines = fromList(t->fieldList());
                // A frame without any text still gets one empty slot, so that it can be filled.
                if (lines.isEmpty())
                    lines << QString();
                // Only the track and disc frames split at a slash.
                const QString numberName = name == kTrackNumber || name == kDiscNumber ? name : QString();
                valueSlots(out, tfID3v2, name, lines, numberName, true, [tag, t](const QStringList& kept) {
                    if (kept.isEmpty())
                        tag->removeFrame(t);
                    else
                        t->setText(toList(kept));
                });
            } else if (auto* c = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(frame)) {
                // The whole text is a single value here, so `kept` has one entry or none.
                valueSlots(out, tfID3v2, ID3v2FrameToTagName(id), {qs(c->text())}, QString(), false,
                           [tag, c](const QStringList& kept) {
                               if (kept.isEmpty())
                                   tag->removeFrame(c);
                               else
                                   c->setText(tl(kept.first()));
                           });
            } else if (auto* l = dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame*>(frame)) {
                valueSlots(out, tfID3v2, ID3v2FrameToTagName(id), {qs(l->text())}, QString(), false,
                           [tag, l](const QStringList& kept) {
                               if (kept.isEmpty())
                                   tag->removeFrame(l);
                               else
                                   l->setText(tl(kept.first()));
                           });
            } else if (auto* w = dynamic_cast<TagLib::ID3v2::UserUrlLinkFrame*>(frame)) {
                const QString description = qs(w->description());
                if (description.isEmpty() || w->url().isEmpty())
                    continue;
                valueSlots(out, tfID3v2, description, {qs(w->url())}, QString(), false, [tag, w](const QStringList& kept) {
                    if (kept.isEmpty())
                        tag->removeFrame(w);
                    else
                        w->setUrl(tl(kept.first()));
                });
            } else if (auto* w = dynamic_cast<TagLib::ID3v2::UrlLinkFrame*>(frame)) {
                const QString name = ID3v2FrameToTagName(id);
                if (name.isEmpty())
                    continue;
                valueSlots(out, tfID3v2, name, {qs(w->url())}, QString(), false, [tag, w](const QStringList& kept) {
                    if (kept.isEmpty())
                        tag->removeFrame(w);
                    else
                        w->setUrl(tl(kept.first()));
                });
            } else if (id == u"PCNT") {
                // The null setter makes the play count read-only.
                slot(out, tfID3v2, QStringLiteral("PLAYCOUNT"), qs(frame->toString()), nullptr);
            }
        }
    }

    void xiphSlots(std::vector<TFieldSlot>& out, TTagFormat format, TagLib::Ogg::XiphComment* xc)
    {
        const TagLib::Ogg::FieldListMap fields = xc->fieldListMap();
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            const TagLib::String key = it->first;
            const QString name = qs(key);
            // Only the track fields split: DISCNUMBER "1/2" is shown as one text.
            const bool track = name == kTrackNumber || name == u"TRACK";
            valueSlots(out, format, name, fromList(it->second), track ? kTrackNumber : QString(), false,
                       [xc, key](const QStringList& kept) {
                           // All values of the name go and come back in order; the `false` makes
                           // addField append, where its default would replace the value added
                           // before.
                           xc->removeFields(key);
                           for (const QString& v : kept)
                               xc->addField(key, tl(v), false);
                       });
        }
    }

    void apeSlots(std::vector<TFieldSlot>& out, TagLib::APE::Tag* tag)
    {
        const TagLib::APE::ItemListMap items = tag->itemListMap();
        for (auto it = items.begin(); it != items.end(); ++it) {
            const TagLib::APE::Item& item = it->second;
            // Binary items such as pictures and locators get no slot, so no setter touches them.
            if (item.type() != TagLib::APE::Item::Text)
                continue;
            const QString name = qs(item.key());
            const TagLib::String key = item.key();
            // Our reader shows the value's zero-separated parts as one text.
            const QString value = fromList(item.values()).join(QChar(0));
            const bool track = name == kTrackNumber || name == u"TRACK";
            valueSlots(out, tfAPEv2, name, {value}, track ? kTrackNumber : QString(), false,
                       [tag, key](const QStringList& kept) {
                           // The shown text is one value, so there is one entry at most; splitting
                           // it at the zero characters restores the item's separate values.
                           if (kept.isEmpty())
                               tag->removeItem(key);
                           else
                               tag->setItem(key, TagLib::APE::Item(key, toList(kept.first().split(QChar(0)))));
                       });
        }
    }

    void id3v1Slots(std::vector<TFieldSlot>& out, TagLib::ID3v1::Tag* tag)
    {
        auto text = [&](const char* name, const TagLib::String& value, void (TagLib::ID3v1::Tag::*set)(const TagLib::String&)) {
            // An empty field has no slot; SetField is the way to fill it.
            if (value.isEmpty())
                return;
            slot(out, tfID3v1, QLatin1String(name), qs(value), [tag, set](const QString& v) { (tag->*set)(tl(v)); });
        };
        auto number = [&](const char* name, unsigned value, void (TagLib::ID3v1::Tag::*set)(unsigned)) {
            // 0 is how TagLib's ID3v1 numbers say that nothing is set.
            if (value == 0)
                return;
            slot(out, tfID3v1, QLatin1String(name), QString::number(value), [this, tag, set, name](const QString& v) {
                // `ok` starts as true for an empty text, which clears the number to 0. Text that
                // is no number records an error, and Save then stops before writing.
                bool ok = v.isEmpty();
                const unsigned n = v.isEmpty() ? 0 : v.toUInt(&ok);
                if (!ok)
                    errors << QStringLiteral("The file's ID3v1 tag cannot hold \"%1\" as %2.").arg(QuotedForMessage(v), QLatin1String(name));
                (tag->*set)(n);
            });
        };
        text("TITLE", tag->title(), &TagLib::ID3v1::Tag::setTitle);
        text("ARTIST", tag->artist(), &TagLib::ID3v1::Tag::setArtist);
        text("ALBUM", tag->album(), &TagLib::ID3v1::Tag::setAlbum);
        number("YEAR", tag->year(), &TagLib::ID3v1::Tag::setYear);
        text("COMMENT", tag->comment(), &TagLib::ID3v1::Tag::setComment);
        number("TRACKNUMBER", tag->track(), &TagLib::ID3v1::Tag::setTrack);
        text("GENRE", tag->genre(), &TagLib::ID3v1::Tag::setGenre);
    }

    // One item holds number and total, so each of the two slots has to rewrite the pair without
    // losing the other half.
    void mp4Pair(std::vector<TFieldSlot>& out, TagLib::MP4::Tag* tag, const char* key, const QString& numberName,
                 const QString& totalName)
    {
        if (!tag->contains(key))
            return;
        const TagLib::MP4::Item::IntPair pair = tag->item(key).toIntPair();
        auto setter = [this, tag, key](bool total) {
            return [this, tag, key, total](const QString& v) {
                bool ok = v.isEmpty();
                const int n = v.isEmpty() ? 0 : v.toInt(&ok);
                // Both halves are 16-bit fields in the file, hence 0 to 65535.
                if (!ok || n < 0 || n > 65535) {
                    errors << QStringLiteral("The file's MP4 tag holds only numbers in \"%1\".").arg(QLatin1String(key));
                    return;
                }
                // Read again and not captured, since the other slot may have changed the pair: (3,
                // 12) with 4 gives (4, 12), then a total of 10 gives (4, 10).
                TagLib::MP4::Item::IntPair p = tag->item(key).toIntPair();
                (total ? p.second : p.first) = n;
                if (p.first == 0 && p.second == 0)
                    tag->removeItem(key);
                else
                    tag->setItem(key, TagLib::MP4::Item(p.first, p.second));
            };
        };
        // A part of 0 counts as missing and gets no slot.
        if (pair.first)
            slot(out, tfMP4, numberName, QString::number(pair.first), setter(false));
        if (pair.second)
            slot(out, tfMP4, totalName, QString::number(pair.second), setter(true));
    }

    void mp4Slots(std::vector<TFieldSlot>& out, TagLib::MP4::Tag* tag)
    {
        const TagLib::MP4::ItemMap items = tag->itemMap();
        for (auto it = items.begin(); it != items.end(); ++it) {
            const TagLib::String key = it->first;
            const QString atom = qs(key);
            // A text genre shows as GENRE unless a numbered one is there too.
            const QString name = atom == kTextGenre ? (tag->contains("gnre") ? QString() : QStringLiteral("GENRE"))
                                                    : MP4AtomToTagName(atom);
            // With a `gnre` item present neither genre gets a slot; setMp4Field removes that item
            // and writes the text one.
            if (name.isEmpty() || atom == u"gnre")
                continue;
            const TagLib::MP4::Item& item = it->second;
            const QStringList text = fromList(item.toStringList());
            if (!text.isEmpty()) {
                // Our reader shows an atom's first value; the others stay.
                auto state = std::make_shared<QStringList>(text);
                // With values A and B, X gives X and B, and an empty text leaves only B. The item
                // goes when no value is left.
                slot(out, tfMP4, name, text.first(), [tag, key, state](const QString& v) {
                    (*state)[0] = v;
                    if (v.isEmpty())
                        state->removeFirst();
                    if (state->isEmpty())
                        tag->removeItem(key);
                    else
                        tag->setItem(key, TagLib::MP4::Item(toList(*state)));
                });
            } else if (atom == u"tmpo") {
                // The tempo is an integer item; an empty text removes it, where 0 would be stored
                // as a value.
                slot(out, tfMP4, name, QString::number(item.toInt()), [this, tag, key](const QString& v) {
                    bool ok = v.isEmpty();
                    const int n = v.isEmpty() ? 0 : v.toInt(&ok);
                    if (!ok)
                        errors << QStringLiteral("The file's MP4 tag holds only numbers in \"tmpo\".");
                    else if (v.isEmpty())
                        tag->removeItem(key);
                    else
                        tag->setItem(key, TagLib::MP4::Item(n));
                });
            } else if (atom == u"cpil" || atom == u"pgap" || atom == u"pcst") {
                // Flags show as 1 or 0; "0" stores a false flag, and only an empty text removes
                // the item.
                slot(out, tfMP4, name, item.toBool() ? QStringLiteral("1") : QStringLiteral("0"),
                     [this, tag, key](const QString& v) {
                         if (v.isEmpty())
                             tag->removeItem(key);
                         else if (v == u"1" || v == u"0")
                             tag->setItem(key, TagLib::MP4::Item(v == u"1"));
                         else
                             errors << QStringLiteral("The file's MP4 tag holds only 0 or 1 in \"%1\".").arg(QuotedForMessage(qs(key)));
                     });
            }
        }
        // These two hold number pairs, for which the loop above has no branch.
        mp4Pair(out, tag, "trkn", kTrackNumber, kTotalTracks);
        mp4Pair(out, tag, "disk", kDiscNumber, kTotalDiscs);
    }

    // TagLib lists an attribute's values in the order of the header objects
    // they sit in, and on saving puts the first into the Extended Content
    // Description and the others into the Metadata Library. Our reader (and
    // every other) lists the Extended Content Description's value first. Put
    // in that order, the values are shown as our reader shows them and a
    // save puts each back into the object it came from.
    void putValuesInReaderOrder(TagLib::ASF::Tag* tag)
    {
        // Loads the file a second time with our own reader, whose frames come in the order wanted.
        TWMATag reader;
        try {
            reader.LoadFromFile(QFile::decodeName(file->name()));
        } catch (const std::exception&) {
            return;  // the read-back after saving refuses what went wrong
        }
        // Type and value must both agree, as nothing else tells apart the values that share a
        // name.
        auto same = [](const TWMATagFrame& frame, const TagLib::ASF::Attribute& a) {
            switch (a.type()) {
            case TagLib::ASF::Attribute::UnicodeType:
                return frame.DataType == AsfString && frame.GetAsText() == qs(a.toString()).remove(QChar(0));
            case TagLib::ASF::Attribute::BytesType:
            case TagLib::ASF::Attribute::GuidType: {
                const TagLib::ByteVector bytes = a.toByteVector();
                return (frame.DataType == AsfBinary || frame.DataType == AsfGUID)
                       && frame.Stream == QByteArray(bytes.data(), int(bytes.size()));
            }
            case TagLib::ASF::Attribute::BoolType: return frame.DataType == AsfBOOL && frame.GetAsInteger() == (a.toBool() ? 1 : 0);
            case TagLib::ASF::Attribute::DWordType: return frame.DataType == AsfDWORD && frame.GetAsInteger() == int64_t(a.toUInt());
            case TagLib::ASF::Attribute::QWordType:
                return frame.DataType == AsfQWORD && uint64_t(frame.GetAsInteger()) == a.toULongLong();
            case TagLib::ASF::Attribute::WordType: return frame.DataType == AsfWORD && frame.GetAsInteger() == a.toUShort();
            }
            return false;
        };
        // A copy, because setAttribute below changes the map that is being walked.
        const TagLib::ASF::AttributeListMap attributes = tag->attributeListMap();
        for (auto it = attributes.begin(); it != attributes.end(); ++it) {
            if (it->second.size() < 2)
                continue;
            const QString name = qs(it->first);
            // Marks what is already placed, so two equal values take two places and neither is
            // lost or doubled.
            std::vector<bool> used(it->second.size(), false);
            TagLib::ASF::AttributeList ordered;
            for (const auto& frame : reader.Frames) {
                if (frame->Name != name)
                    continue;
                // TagLib's B, A with the reader's A, B comes out as A, B.
                for (uint k = 0; k < it->second.size(); ++k) {
                    if (!used[k] && same(*frame, it->second[k])) {
                        used[k] = true;
                        ordered.append(it->second[k]);
                        break;
                    }
                }
            }
            // Values the reader did not show follow in TagLib's order, so none is lost.
            for (uint k = 0; k < it->second.size(); ++k)
                if (!used[k])
                    ordered.append(it->second[k]);
            // Only the order changed, so `changed` is not touched and Changed stays false.
            tag->setAttribute(it->first, ordered);
        }
    }

    void asfSlots(std::vector<TFieldSlot>& out, TagLib::ASF::Tag* tag)
    {
        using Get = TagLib::String (TagLib::ASF::Tag::*)() const;
        using Set = void (TagLib::ASF::Tag::*)(const TagLib::String&);
        // TagLib keeps these five apart from the attribute map, with their own getters and
        // setters.
        const std::tuple<const char16_t*, Get, Set> fixed[] = {
            {u"Title", &TagLib::ASF::Tag::title, &TagLib::ASF::Tag::setTitle},
            {u"Author", &TagLib::ASF::Tag::artist, &TagLib::ASF::Tag::setArtist},
            {u"Copyright", &TagLib::ASF::Tag::copyright, &TagLib::ASF::Tag::setCopyright},
            {u"Description", &TagLib::ASF::Tag::comment, &TagLib::ASF::Tag::setComment},
            {u"Rating", &TagLib::ASF::Tag::rating, &TagLib::ASF::Tag::setRating},
        };
        for (const auto& [attribute, get, set] : fixed) {
            const QString value = qs((tag->*get)());
            const QString name = WMAAttributeToTagName(QString::fromUtf16(attribute));
            if (value.isEmpty() || name.isEmpty())
                continue;
            // `set = set` makes a plain copy, as a structured binding cannot be captured by its
            // bare name before C++20.
            slot(out, tfWMA, name, value, [tag, set = set](const QString& v) { (tag->*set)(tl(v)); });
        }
        const TagLib::ASF::AttributeListMap attributes = tag->attributeListMap();
        for (auto it = attributes.begin(); it != attributes.end(); ++it) {
            const TagLib::String key = it->first;
            const QString name = WMAAttributeToTagName(qs(key));
            if (name.isEmpty() || qs(key) == u"WM/Track")
                continue;
            QStringList values;
            // One value that is not text makes the whole attribute read-only, its text values
            // included.
            bool text = true;
            for (const TagLib::ASF::Attribute& a : it->second) {
                switch (a.type()) {
                case TagLib::ASF::Attribute::UnicodeType: values << qs(a.toString()); break;
                case TagLib::ASF::Attribute::DWordType: values << QString::number(a.toUInt()); text = false; break;
                case TagLib::ASF::Attribute::QWordType: values << QString::number(a.toULongLong()); text = false; break;
                case TagLib::ASF::Attribute::WordType: values << QString::number(a.toUShort()); text = false; break;
                case TagLib::ASF::Attribute::BoolType: values << QString::number(a.toBool() ? 1 : 0); text = false; break;
                // Bytes and GUIDs have no text to show and appear as an empty value.
                default: values << QString(); text = false; break;
                }
            }
            if (!text) {
                // Numbers and bytes are shown but written only as they were.
                for (const QString& v : values)
                    slot(out, tfWMA, name, v, nullptr);
                continue;
            }
            // Each value keeps its language and stream; only an edited one
            // gets new text and only an emptied one goes.
            const TagLib::ASF::AttributeList original = it->second;
            // Emptied values keep their place here because `all`, `values` and `original` are
            // matched by index. Of A, B, C with B emptied, C still meets its own original at index
            // 2.
            valueSlotsInPlace(out, tfWMA, name, values, name == kTrackNumber ? kTrackNumber : QString(), false,
                              [tag, key, original, values](const QStringList& all) {
                                  TagLib::ASF::AttributeList list;
                                  for (qsizetype k = 0; k < all.size() && k < qsizetype(original.size()); ++k) {
                                      const TagLib::ASF::Attribute& was = original[uint(k)];
                                      if (all[k].isEmpty())
                                          continue;
                                      if (all[k] == values[k]) {
                                          list.append(was);
                                          continue;
                                      }
                                      // A new Attribute has language and stream 0, so both are
                                      // copied from the old one.
                                      TagLib::ASF::Attribute now(tl(all[k]));
                                      now.setLanguage(was.language());
                                      now.setStream(was.stream());
                                      list.append(now);
                                  }
                                  if (list.isEmpty())
                                      tag->removeItem(key);
                                  else
                                      tag->setAttribute(key, list);
                              });
        }
    }

    void infoSlots(std::vector<TFieldSlot>& out, TagLib::RIFF::Info::Tag* tag)
    {
        const TagLib::RIFF::Info::FieldListMap fields = tag->fieldListMap();
        for (auto it = fields.begin(); it != fields.end(); ++it) {
            const TagLib::ByteVector id = it->first;
            const QString name = RIFFInfoToTagName(QString::fromLatin1(id.data(), int(id.size())));
            if (name.isEmpty())
                continue;
            // An INFO field holds one text, so `kept` has one entry or none. Only the track number
            // splits.
            valueSlots(out, tfWAV, name, {qs(it->second)}, name == kTrackNumber ? kTrackNumber : QString(), false, [tag, id](const QStringList& kept) {
                if (kept.isEmpty())
                    tag->removeField(id);
                else
                    tag->setFieldText(id, tl(kept.first()));
            });
        }
    }

    bool setId3v2Field(const QString& name, const QString& value, QString& error)
    {
        TagLib::ID3v2::Tag* tag = id3v2(true);
        const QString u = upper(name);
        // Leaves a single frame of the id: the first takes the text and keeps its place, the
        // others go; an empty text removes all.
        auto setText = [&](const TagLib::ByteVector& id, const QString& v) {
            // A copy of the list, so that removing frames does not disturb the loops over it.
            const TagLib::ID3v2::FrameList frames = tag->frameList(id);
            if (v.isEmpty()) {
                for (TagLib::ID3v2::Frame* f : frames)
                    tag->removeFrame(f);
                return;
            }
            if (frames.isEmpty()) {
                // addFrame gives the frame to the tag, which deletes it later.
                auto* f = new TagLib::ID3v2::TextIdentificationFrame(id, TagLib::String::UTF8);
                f->setText(tl(v));
                tag->addFrame(f);
                return;
            }
            frames.front()->setText(tl(v));
            for (auto it = std::next(frames.begin()); it != frames.end(); ++it)
                tag->removeFrame(*it);
        };
        // Number and total share a frame: TRCK "3" with TOTALTRACKS 12 becomes "3/12", and the
        // total emptied again gives "3".
        if (isNumberName(u)) {
            const TagLib::ByteVector id = u == kTrackNumber || u == kTotalTracks ? "TRCK" : "TPOS";
            const TagLib::ID3v2::FrameList frames = tag->frameList(id);
            const QString current = frames.isEmpty() ? QString() : qs(frames.front()->toString());
            setText(id, withPart(current, u, value));
            return true;
        }
        // A year is kept under TDRC for either version, matching what id3v2Slots shows as YEAR in
        // a 2.3 tag.
        QString frame = u == u"YEAR" ? QStringLiteral("TDRC") : TagNameToID3v2Frame(u);
        // A name the file keeps as a user-defined text stays there.
        if (!frame.isEmpty() && tag->frameList(TagLib::ByteVector(frame.toLatin1().constData(), 4)).isEmpty()) {
            // An emptied `frame` sends the value to the user-defined branch below. It is done only
            // while the file has no frame of the standard id.
            for (TagLib::ID3v2::Frame* f : tag->frameList("TXXX")) {
                auto* t = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(f);
                if (t && upper(qs(t->description())) == u)
                    frame.clear();
            }
        }
        if (frame.isEmpty()) {
            // Any other name is a user-defined text, found by its description;
            // the first such frame keeps its place and encoding.
            bool done = false;
            for (TagLib::ID3v2::Frame* f : tag->frameList("TXXX")) {
                auto* t = dynamic_cast<TagLib::ID3v2::UserTextIdentificationFrame*>(f);
                if (!t || upper(qs(t->description())) != u)
                    continue;
                if (done || value.isEmpty()) {
                    tag->removeFrame(t);
                } else {
                    t->setText(TagLib::StringList(tl(value)));
                    done = true;
                }
            }
            // Nothing matched: a new frame takes the name as the caller spelled it, not in upper
            // case.
            if (!done && !value.isEmpty())
                tag->addFrame(new TagLib::ID3v2::UserTextIdentificationFrame(tl(name), TagLib::StringList(tl(value))));
            return true;
        }
        const TagLib::ByteVector id(frame.toLatin1().constData(), 4);
        if (frame.startsWith(u'T')) {
            setText(id, value);
            return true;
        }
        if (frame == u"COMM" || frame == u"USLT") {
            bool done = false;
            for (TagLib::ID3v2::Frame* f : tag->frameList(id)) {
                auto* c = dynamic_cast<TagLib::ID3v2::CommentsFrame*>(f);
                auto* l = dynamic_cast<TagLib::ID3v2::UnsynchronizedLyricsFrame*>(f);
                // "x" stands in for the description of a frame that is neither kind, so the test
                // below skips such a frame.
                const TagLib::String description = c ? c->description() : l ? l->description() : TagLib::String("x");
                if (!description.isEmpty())
                    continue;  // iTunNORM and the like are not the comment
                if (done || value.isEmpty()) {
                    tag->removeFrame(f);
                    continue;
                }
                f->setText(tl(value));
                done = true;
            }
            if (!done && !value.isEmpty()) {
                TagLib::ID3v2::Frame* f;
                if (frame == u"COMM") {
                    auto* c = new TagLib::ID3v2::CommentsFrame(TagLib::String::UTF8);
                    // ID3v2 asks for a three-letter language code in both kinds of frame; frames
                    // already there keep theirs.
                    c->setLanguage("eng");
                    f = c;
                } else {
                    auto* l = new TagLib::ID3v2::UnsynchronizedLyricsFrame(TagLib::String::UTF8);
                    l->setLanguage("eng");
                    f = l;
                }
                f->setText(tl(value));
                tag->addFrame(f);
            }
            return true;
        }
        // Link frames of the id are all replaced by one new frame, so the place of the old one is
        // not kept.
        if (frame.startsWith(u'W')) {
            const TagLib::ID3v2::FrameList frames = tag->frameList(id);
            for (TagLib::ID3v2::Frame* f : frames)
                tag->removeFrame(f);
            if (!value.isEmpty()) {
                auto* w = new TagLib::ID3v2::UrlLinkFrame(id);
                w->setUrl(tl(value));
                tag->addFrame(w);
            }
            return true;
        }
        // Reached for an id that begins with neither T nor W and is not COMM or USLT.
        error = QStringLiteral("The file's ID3v2 tag cannot hold \"%1\".").arg(QuotedForMessage(name));
        return false;
    }

    bool setXiphField(TagLib::Ogg::XiphComment* xc, const QString& name, const QString& value)
    {
        const QString u = upper(name);
        if (u == kTrackNumber || u == kTotalTracks) {
            const TagLib::Ogg::FieldListMap fields = xc->fieldListMap();
            const QString current = fields.contains("TRACKNUMBER") && !fields["TRACKNUMBER"].isEmpty()
                                        ? qs(fields["TRACKNUMBER"].front())
                                        : QString();
            // A total goes into TRACKNUMBER only if that already has a slash: "3/12" with
            // TOTALTRACKS 10 becomes "3/10". With a plain "3" the total falls through and gets a
            // field of its own.
            if (current.contains(u'/') || u == kTrackNumber) {
                const QString v = current.contains(u'/') ? withPart(current, u, value) : value;
                xc->removeFields("TRACKNUMBER");
                if (!v.isEmpty())
                    xc->addField("TRACKNUMBER", tl(v));
                return true;
            }
        }
        // All values of the name go first, so a field with several values ends with the one given.
        xc->removeFields(tl(u));
        if (!value.isEmpty())
            xc->addField(tl(u), tl(value));
        return true;
    }

    bool setMp4Field(TagLib::MP4::Tag* tag, const QString& name, const QString& value, QString& error)
    {
        const QString u = upper(name);
        if (isNumberName(u)) {
            const char* key = u == kTrackNumber || u == kTotalTracks ? "trkn" : "disk";
            // "1/2" under a number name is number and total.
            const Parts given = !isTotal(u) && value.contains(u'/') ? split(value) : Parts{value, {}};
            // An empty text counts as 0; anything outside 0 to 65535 is refused before the tag is
            // touched.
            auto number = [](const QString& text, bool& ok) {
                ok = true;
                const int n = text.isEmpty() ? 0 : text.toInt(&ok);
                ok = ok && n >= 0 && n <= 65535;
                return n;
            };
            bool ok = false, okTotal = true;
            const int n = number(given.number, ok);
            const int total = number(given.total, okTotal);
            if (!ok || !okTotal) {
                error = QStringLiteral("The file's MP4 tag holds only numbers in \"%1\".").arg(QuotedForMessage(name));
                return false;
            }
            // Starts from the stored pair so that the half not named stays: (3, 12) with
            // TOTALTRACKS 10 gives (3, 10).
            TagLib::MP4::Item::IntPair p = tag->contains(key) ? tag->item(key).toIntPair() : TagLib::MP4::Item::IntPair{0, 0};
            (isTotal(u) ? p.second : p.first) = n;
            // "4/10" sets both halves, while "4/" leaves the stored total.
            if (!given.total.isEmpty())
                p.second = total;
            if (p.first == 0 && p.second == 0)
                tag->removeItem(key);
            else
                tag->setItem(key, TagLib::MP4::Item(p.first, p.second));
            return true;
        }
        const QString atom = u == u"GENRE" ? kTextGenre : TagNameToMP4Atom(u);
        if (atom.isEmpty()) {
            error = QStringLiteral("The file's MP4 tag cannot hold \"%1\".").arg(QuotedForMessage(name));
            return false;
        }
        const TagLib::String key = tl(atom);
        // A numbered genre left beside the text would hide it, as mp4Slots shows neither then. It
        // goes for an empty value too.
        if (u == u"GENRE")
            tag->removeItem("gnre");
        if (value.isEmpty()) {
            tag->removeItem(key);
            return true;
        }
        if (atom == u"cpil" || atom == u"pgap" || atom == u"pcst") {
            if (value != u"1" && value != u"0") {
                error = QStringLiteral("The file's MP4 tag holds only 0 or 1 in \"%1\".").arg(QuotedForMessage(name));
                return false;
            }
            tag->setItem(key, TagLib::MP4::Item(value == u"1"));
            return true;
        }
        if (atom == u"tmpo") {
            bool ok = false;
            const int n = value.toInt(&ok);
            if (!ok) {
                error = QStringLiteral("The file's MP4 tag holds only numbers in \"%1\".").arg(QuotedForMessage(name));
                return false;
            }
            tag->setItem(key, TagLib::MP4::Item(n));
            return true;
        }
        // An item that is there but has no text, such as a picture, is not overwritten by text.
        if (tag->contains(key) && tag->item(key).toStringList().isEmpty()) {
            error = QStringLiteral("The file's MP4 tag holds no text in \"%1\".").arg(QuotedForMessage(name));
            return false;
        }
        // Takes the place of all values of the item, whereas a slot edit keeps the second and
        // later ones.
        tag->setItem(key, TagLib::MP4::Item(TagLib::StringList(tl(value))));
        return true;
    }

    bool setAsfField(TagLib::ASF::Tag* tag, const QString& name, const QString& value, QString& error)
    {
        const QString attribute = TagNameToWMAAttribute(upper(name));
        if (attribute.isEmpty()) {
            error = QStringLiteral("The file's WMA tag cannot hold \"%1\".").arg(QuotedForMessage(name));
            return false;
        }
        const TagLib::String v = tl(value);
        // The five names asfSlots reads through getters have to be set the same way. For them an
        // empty text is stored as such, where an attribute is removed.
        if (attribute == u"Title")
            tag->setTitle(v);
        else if (attribute == u"Author")
            tag->setArtist(v);
        else if (attribute == u"Copyright")
            tag->setCopyright(v);
        else if (attribute == u"Description")
            tag->setComment(v);
        else if (attribute == u"Rating")
            tag->setRating(v);
        else if (value.isEmpty())
            tag->removeItem(tl(attribute));
        else
            tag->setAttribute(tl(attribute), TagLib::ASF::Attribute(v));
        return true;
    }

    bool setApeField(TagLib::APE::Tag* tag, const QString& name, const QString& value)
    {
        const QString u = upper(name);
        // The name as given, unless an existing track item below supplies its own key.
        TagLib::String key = tl(name);
        QString v = value;
        if (u == kTrackNumber || u == kTotalTracks) {
            const TagLib::APE::ItemListMap items = tag->itemListMap();
            // The first of the two items that exists decides. "3/12" with TOTALTRACKS 10 becomes
            // "3/10" in that item; a plain "3" stays, and the total gets an item under the name
            // given.
            for (const char* k : {"TRACKNUMBER", "TRACK"}) {
                if (!items.contains(k))
                    continue;
                const QString current = qs(items[k].toString());
                if (current.contains(u'/') || u == kTrackNumber) {
                    key = items[k].key();
                    v = current.contains(u'/') ? withPart(current, u, value) : value;
                }
                // Stops even if the item was not used, so TRACK is not looked at when TRACKNUMBER
                // exists.
                break;
            }
        }
        if (v.isEmpty())
            tag->removeItem(key);
        else
            tag->setItem(key, TagLib::APE::Item(key, toList(v.split(QChar(0)))));
        return true;
    }

    // Only seven names have a place here; any other is refused, TOTALTRACKS included. A text that
    // is no number is refused for YEAR and TRACKNUMBER, and an empty one sets 0.
    bool setId3v1Field(const QString& name, const QString& value, QString& error)
    {
        TagLib::ID3v1::Tag* tag = id3v1(true);
        const QString u = upper(name);
        bool ok = true;
        if (u == u"TITLE")
            tag->setTitle(tl(value));
        else if (u == u"ARTIST")
            tag->setArtist(tl(value));
        else if (u == u"ALBUM")
            tag->setAlbum(tl(value));
        else if (u == u"COMMENT")
            tag->setComment(tl(value));
        else if (u == u"GENRE")
            tag->setGenre(tl(value));
        else if (u == u"YEAR")
            tag->setYear(value.isEmpty() ? 0 : value.toUInt(&ok));
        else if (u == kTrackNumber)
            tag->setTrack(value.isEmpty() ? 0 : value.toUInt(&ok));
        else
            ok = false;
        if (!ok)
            error = QStringLiteral("The file's ID3v1 tag cannot hold \"%1\" as \"%2\".").arg(QuotedForMessage(name), QuotedForMessage(value));
        return ok;
    }

    bool setInfoField(const QString& name, const QString& value, QString& error)
    {
        TagLib::RIFF::Info::Tag* tag = info(true);
        const QString u = upper(name);
        const TagLib::RIFF::Info::FieldListMap fields = tag->fieldListMap();
        QString id;
        // An id already in the file wins over the table, so a field is changed where it is and not
        // added under a second id. A track total looks for the track number's id.
        for (auto it = fields.begin(); it != fields.end() && id.isEmpty(); ++it)
            if (RIFFInfoToTagName(QString::fromLatin1(it->first.data(), int(it->first.size()))) == (isTotal(u) ? kTrackNumber : u))
                id = QString::fromLatin1(it->first.data(), int(it->first.size()));
        // Otherwise the first entry of the table with that name is taken, as a found `id` blocks
        // the rest.
        for (const TTagNamePair& pair : RIFFInfoTagNames)
            if (id.isEmpty() && QString::fromUtf16(pair.Name) == (isTotal(u) ? kTrackNumber : u))
                id = QString::fromUtf16(pair.Identifier);
        // TOTALDISCS needs the explicit refusal: isTotal would have led it to the track number's
        // id above.
        if (id.isEmpty() || u == kTotalDiscs || u == kDiscNumber) {
            error = QStringLiteral("The file's RIFF INFO list cannot hold \"%1\".").arg(QuotedForMessage(name));
            return false;
        }
        const TagLib::ByteVector key(id.toLatin1().constData(), 4);
        QString v = value;
        // The total shares the number's field, so "3" with TOTALTRACKS 12 is stored as "3/12".
        if (u == kTrackNumber || u == kTotalTracks)
            v = withPart(qs(tag->fieldText(key)), u, value);
        if (v.isEmpty())
            tag->removeField(key);
        else
            tag->setFieldText(key, tl(v));
        return true;
    }
};

// Does not take the file over. The version has to be known before id3v2Slots or Save use it, and
// the ASF order before any slot or setter copies the values.
TFileTags::TFileTags(TagLib::File* file) : d(std::make_unique<Impl>())
{
    d->file = file;
    if (TagLib::ID3v2::Tag* tag = d->id3v2(false))
        d->id3v2Version = tag->header()->majorVersion() == 3 ? TagLib::ID3v2::v3 : TagLib::ID3v2::v4;
    // Before anything is read or set: a save that sets one field still
    // rewrites every attribute, pictures included.
    if (TagLib::ASF::Tag* tag = d->asf())
        d->putValuesInReaderOrder(tag);
}

// Stands here because Impl is complete only in this place, and unique_ptr needs that to delete it.
TFileTags::~TFileTags() = default;

// Lists the tags the file has without creating any. For MP4, ASF and Ogg the tag object alone is
// enough, so those are listed even with no field in them.
std::vector<TTagFormat> TFileTags::Formats() const
{
    std::vector<TTagFormat> formats;
    if (d->id3v2(false))
        formats.push_back(tfID3v2);
    if (d->xiph(false))
        formats.push_back(d->xiphFormat());
    if (d->ape(false))
        formats.push_back(tfAPEv2);
    if (d->id3v1(false))
        formats.push_back(tfID3v1);
    if (d->mp4())
        formats.push_back(tfMP4);
    if (d->asf())
        formats.push_back(tfWMA);
    if (d->info(false))
        formats.push_back(tfWAV);
    return formats;
}

// Goes by the kind of file, not by the tags in it, so a file without tags gets an answer too.
// tfNone means that none of the kinds fits.
TTagFormat TFileTags::Primary() const
{
    if (d->mpeg() || d->wav() || d->aiff() || dynamic_cast<TagLib::TrueAudio::File*>(d->file))
        return tfID3v2;
    if (d->flac() || d->ogg())
        return d->xiphFormat();
    if (d->mp4())
        return tfMP4;
    if (d->asf())
        return tfWMA;
    // `true` asks whether the file can hold an APE tag and not whether it has one. MP3 files can
    // as well, but they returned above.
    if (d->ape(true))
        return tfAPEv2;
    return tfNone;
}

const std::vector<TFieldSlot>& TFileTags::Slots(TTagFormat format)
{
    // The list is built once. A later SetField does not show in it.
    auto found = d->slotLists.find(format);
    if (found != d->slotLists.end())
        return found->second;
    // The entry exists before it is filled, so a format the file lacks is remembered as an empty
    // list.
    std::vector<TFieldSlot>& out = d->slotLists[format];
    switch (format) {
    case tfID3v2:
        if (auto* tag = d->id3v2(false))
            d->id3v2Slots(out, tag);
        break;
    case tfFlac:
    case tfOgg:
        // A FLAC file asked for tfOgg, or the reverse, gets an empty list.
        if (auto* xc = d->xiph(false); xc && d->xiphFormat() == format)
            d->xiphSlots(out, format, xc);
        break;
    case tfAPEv2:
        if (auto* tag = d->ape(false))
            d->apeSlots(out, tag);
        break;
    case tfID3v1:
        if (auto* tag = d->id3v1(false))
            d->id3v1Slots(out, tag);
        break;
    case tfMP4:
        if (auto* tag = d->mp4())
            d->mp4Slots(out, tag);
        break;
    case tfWMA:
        if (auto* tag = d->asf())
            d->asfSlots(out, tag);
        break;
    case tfWAV:
        if (auto* tag = d->info(false))
            d->infoSlots(out, tag);
        break;
    default:
        break;
    }
    return out;
}

// Creates the tag if it is missing and the kind of file can hold it. Unlike the setters of value
// lists, it changes the tag at once; Save only writes it out.
bool TFileTags::SetField(TTagFormat format, const QString& name, const QString& value, QString& error)
{
    bool ok = false;
    switch (format) {
    case tfID3v2: ok = d->setId3v2Field(name, value, error); break;
    case tfFlac:
    case tfOgg:
        if (auto* xc = d->xiph(true))
            ok = d->setXiphField(xc, name, value);
        break;
    case tfAPEv2:
        if (auto* tag = d->ape(true))
            ok = d->setApeField(tag, name, value);
        break;
    case tfID3v1: ok = d->setId3v1Field(name, value, error); break;
    case tfMP4:
        if (auto* tag = d->mp4())
            ok = d->setMp4Field(tag, name, value, error);
        break;
    case tfWMA:
        if (auto* tag = d->asf())
            ok = d->setAsfField(tag, name, value, error);
        break;
    case tfWAV: ok = d->setInfoField(name, value, error); break;
    default: break;
    }
    // A setter that refused has given its own reason; this text is for a format without a tag in
    // this kind of file.
    if (!ok && error.isEmpty())
        error = QStringLiteral("Tags cannot be written into this kind of file.");
    if (ok)
        d->changed.insert(format);
    return ok;
}

bool TFileTags::Changed() const
{
    return !d->changed.empty();
}

bool TFileTags::Rewrites(TTagFormat format) const
{
    // An MP3 or a WAVE file gets only its changed tags written (see Save);
    // any other file is written whole, with every tag TagLib finds in it.
    if (d->mpeg() || d->wav())
        return d->changed.count(format) > 0;
    // One changed tag is enough to have every other one written again.
    const std::vector<TTagFormat> present = Formats();
    return Changed() && std::find(present.begin(), present.end(), format) != present.end();
}

bool TFileTags::Save(QString& error)
{
    // Value lists reach TagLib only here. This has to come before the file is saved, or the edits
    // of those slots would be missing from it.
    for (const auto& apply : d->finish)
        apply();
    // A second Save must not apply the same lists again.
    d->finish.clear();
    // Errors come from the setters; with one present nothing is written. The list is not emptied,
    // so a later Save fails as well.
    if (!d->errors.isEmpty()) {
        error = d->errors.first();
        return false;
    }
    const auto has = [this](TTagFormat f) { return d->changed.count(f) > 0; };
    bool saved = false;
    if (auto* f = d->mpeg()) {
        // Only the tags that changed are written; the others stay byte for byte.
        int types = 0;
        if (has(tfID3v2))
            types |= TagLib::MPEG::File::ID3v2;
        if (has(tfAPEv2))
            types |= TagLib::MPEG::File::APE;
        if (has(tfID3v1))
            types |= TagLib::MPEG::File::ID3v1;
        // StripNone keeps the tags left out of `types`. DoNotDuplicate keeps TagLib from copying
        // values between the ID3v1 and ID3v2 tags, which would change one that nobody edited.
        saved = f->save(types, TagLib::File::StripNone, d->id3v2Version, TagLib::File::DoNotDuplicate);
    } else if (auto* f = d->wav()) {
        int types = 0;
        if (has(tfID3v2))
            types |= TagLib::RIFF::WAV::File::ID3v2;
        if (has(tfWAV))
            types |= TagLib::RIFF::WAV::File::Info;
        // The file's own ID3v2 version is passed on, so a 2.3 tag is not turned into 2.4.
        saved = f->save(TagLib::RIFF::WAV::File::TagTypes(types), TagLib::File::StripNone, d->id3v2Version);
    } else if (auto* f = d->aiff()) {
        saved = f->save(d->id3v2Version);
    } else {
        // TagLib decides what goes out here, which is why Rewrites answers for every tag present.
        saved = d->file->save();
    }
    if (!saved)
        error = QStringLiteral("The tags could not be written into the copy of the file");
    return saved;
}

} // namespace qm::tags
