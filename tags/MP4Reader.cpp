// MP4 metadata reader: walks ftyp, moov, udta, meta, ilst over a bounded
// source. Every atom must fit in its parent and in the file; one that does
// not (or is smaller than its own header) ends the walk, so a damaged file
// can neither loop nor drive a read past its end.
#include "tags/MP4Reader.h"

#include "tags/ByteSource.h"
#include "tags/ItemList.h"
#include "tags/ID3v1Reader.h"
#include "tags/TextCodecs.h"

#include <cstring>

namespace qm::tags {

QString MP4AtomIDToText(const TMP4AtomID& id)
{
    QString text(4, QChar());
    for (int i = 0; i < 4; ++i)
        text[i] = QChar(char16_t(id[i]));
    return text;
}

TMP4AtomID MP4NameToAtomID(QStringView name)
{
    TMP4AtomID id{};
    for (qsizetype i = 0; i < 4 && i < name.size(); ++i)
        id[i] = static_cast<uint8_t>(name[i].unicode() & 0xFF);
    return id;
}

namespace {

TMP4AtomID atomIdOf(const char* fourcc)
{
    TMP4AtomID id;
    std::memcpy(id.data(), fourcc, 4);
    return id;
}

// Type indicators of "data" atoms that hold big-endian numbers.
constexpr uint32_t kTypeImplicit = 0;
constexpr uint32_t kTypeText = 1;
constexpr uint32_t kTypeInteger = 21;

} // namespace

// ---- TMP4AtomData ----

QString TMP4AtomData::GetAsText() const
{
    if (DataType != kTypeText)
        return {};
    return decodeUtf8Strict(Data);
}

bool TMP4AtomData::isNumeric() const
{
    return DataType == kTypeImplicit || DataType == kTypeInteger;
}

// `count` bytes from the payload's start, big-endian; bytes a short payload
// lacks read as zero.
uint64_t TMP4AtomData::readBE(int count) const
{
    uint64_t value = 0;
    for (int i = 0; i < count; ++i) {
        uint8_t b = i < Data.size() ? static_cast<uint8_t>(Data[i]) : 0;
        value = (value << 8) | b;
    }
    return value;
}

uint8_t TMP4AtomData::GetAsByte() const
{
    return isNumeric() ? static_cast<uint8_t>(readBE(1)) : 0;
}

uint16_t TMP4AtomData::GetAsUInt16() const
{
    return isNumeric() ? static_cast<uint16_t>(readBE(2)) : 0;
}

uint32_t TMP4AtomData::GetAsUInt32() const
{
    return isNumeric() ? static_cast<uint32_t>(readBE(4)) : 0;
}

int64_t TMP4AtomData::GetAsPair(uint32_t& low) const
{
    if (!isNumeric())
        return -1;
    uint64_t six = readBE(6);
    low = static_cast<uint32_t>(six);
    return static_cast<int64_t>(six >> 32) * (int64_t(1) << 32) + low;
}

int64_t TMP4AtomData::GetAsInt64() const
{
    return isNumeric() ? static_cast<int64_t>(readBE(8)) : -1;
}

int64_t TMP4AtomData::GetAsInteger() const
{
    uint32_t low = 0;
    switch (Data.size()) {
    case 1: return GetAsByte();
    case 2: return GetAsUInt16();
    case 4: return GetAsUInt32();
    case 6: return GetAsPair(low);
    case 8: return GetAsInt64();
    default: return 0;
    }
}

// ---- TMP4Atom ----

QString TMP4Atom::GetAsText() const
{
    if (Datas.empty())
        return {};
    const TMP4AtomData& data = *Datas.front();
    if (data.DataType == kTypeText)
        return data.GetAsText();
    int64_t n = data.GetAsInteger();
    return n == -1 ? QString() : QString::number(n);
}

int64_t TMP4Atom::GetAsInteger() const
{
    return Datas.empty() ? 0 : Datas.front()->GetAsInteger();
}

TMP4AtomData* TMP4Atom::AddData()
{
    auto data = std::make_unique<TMP4AtomData>();
    data->Parent = this;
    data->Index = static_cast<int>(Datas.size());
    Datas.push_back(std::move(data));
    return Datas.back().get();
}

bool TMP4Atom::Delete()
{
    return Parent && Parent->DeleteAtom(Index);
}

// ---- the walk ----

namespace {

struct AtomHeader {
    uint64_t start = 0;
    uint64_t size = 0;
    uint32_t headerLength = 8;
    TMP4AtomID type{};

    uint64_t end() const { return start + size; }
    uint64_t bodyLength() const { return size - headerLength; }
    bool is(const char* fourcc) const { return std::memcmp(type.data(), fourcc, 4) == 0; }
};

// Reads the header at the position. The atom must lie within the source's
// current limit (its parent, or the file). A top-level size of 0 means "to
// the end of the file".
AtomHeader readHeader(ByteSource& src, bool topLevel)
{
    AtomHeader h;
    h.start = src.pos();
    uint32_t size32 = src.u32be();
    src.readExact(h.type.data(), 4);
    if (size32 == 1) {
        h.size = src.u64be();
        h.headerLength = 16;
    } else if (size32 == 0 && topLevel) {
        h.size = src.limit() - h.start;
    } else {
        h.size = size32;
    }
    if (h.size < h.headerLength)
        throw ReadError("atom smaller than its header");
    if (h.size > src.limit() - h.start)
        throw ReadError("atom runs past its parent or the end of the file");
    return h;
}

} // namespace

// One pass over the atom tree. The levels follow the atom path moov, udta,
// meta, ilst, or moov, meta, ilst; each level walks the children of its
// parent only, and the walk ends at the first ilst.
class Mp4Walk {
public:
    Mp4Walk(TMP4Tag& tag, ByteSource& src) : m_tag(tag), m_src(src) {}

    void topLevel()
    {
        while (!m_done && m_src.remaining() > 0) {
            AtomHeader h = readHeader(m_src, true);
            if (h.is("moov"))
                children(h, &Mp4Walk::moovChild);
            m_src.seek(h.end());
        }
    }

private:
    using ChildFn = void (Mp4Walk::*)(const AtomHeader&);

    // Walks the atoms in the body of `parent` (the position is at the body
    // or just after a prefix of it), handing each to `fn`.
    void children(const AtomHeader& parent, ChildFn fn)
    {
        ByteSource::Limit inside(m_src, parent.end() - m_src.pos(), "atom size");
        while (!m_done && m_src.remaining() > 0) {
            AtomHeader h = readHeader(m_src, false);
            (this->*fn)(h);
            if (m_done)
                return;
            m_src.seek(h.end());
        }
    }

    void moovChild(const AtomHeader& h)
    {
        if (h.is("udta"))
            children(h, &Mp4Walk::udtaChild);
        else if (h.is("meta"))
            meta(h);
    }

    void udtaChild(const AtomHeader& h)
    {
        if (h.is("meta"))
            meta(h);
    }

    void meta(const AtomHeader& h)
    {
        // Usually a full atom, version and flags opening its body; a meta
        // written without them starts with its first child, the "hdlr".
        uint8_t head[8] = {};
        const uint64_t body = m_src.pos();
        const bool plain = h.bodyLength() >= 8 && m_src.readUpTo(head, 8) == 8
                           && std::memcmp(head + 4, "hdlr", 4) == 0;
        m_src.seek(body);
        if (!plain) {
            m_tag.MetaVersion = m_src.u8();
            m_src.readExact(m_tag.MetaFlags.data(), 3);
        }
        children(h, &Mp4Walk::metaChild);
    }

    void metaChild(const AtomHeader& h)
    {
        if (!h.is("ilst"))
            return;
        children(h, &Mp4Walk::item);
        m_done = true;
    }

    void item(const AtomHeader& h)
    {
        TMP4Atom* atom = m_tag.AddAtom(h.type);
        atom->Size = h.size > 0xFFFFFFFFu ? 0xFFFFFFFFu : static_cast<uint32_t>(h.size);
        m_tag.Loaded = true;
        try {
            ByteSource::Limit inside(m_src, h.bodyLength(), "item size");
            while (m_src.remaining() > 0)
                itemChild(*atom);
        } catch (const ReadError& error) {
            // A damaged sub-atom ends only its item; the walk of ilst goes
            // on after the item.
            m_tag.passedOver(QStringLiteral("an MP4 item is damaged: ") + QString::fromUtf8(error.what()));
        }
    }

    void itemChild(TMP4Atom& atom)
    {
        AtomHeader h = readHeader(m_src, false);
        if (h.is("mean")) {
            atom.Mean = m_src.readBytes(h.bodyLength());
        } else if (h.is("name")) {
            atom.Name = m_src.readBytes(h.bodyLength());
        } else if (h.is("data")) {
            if (h.bodyLength() < 8)
                throw ReadError("data atom shorter than its type and locale");
            uint32_t type = m_src.u32be();
            std::array<uint8_t, 4> locale;
            m_src.readExact(locale.data(), 4);
            QByteArray payload = m_src.readBytes(h.bodyLength() - 8);
            TMP4AtomData* data = atom.AddData();
            data->DataType = type;
            data->Locale = locale;
            data->Data = std::move(payload);
        }
        m_src.seek(h.end());
    }

    TMP4Tag& m_tag;
    ByteSource& m_src;
    bool m_done = false;
};

uint64_t MP4MediaDataBytes(ByteSource& src)
{
    uint8_t first[8];
    src.seek(0);
    if (src.readUpTo(first, 8) < 8 || std::memcmp(first + 4, "ftyp", 4) != 0)
        return 0;
    src.seek(0);
    uint64_t bytes = 0;
    while (src.remaining() > 0) {
        const AtomHeader h = readHeader(src, true);
        if (h.is("mdat"))
            bytes += h.bodyLength();
        src.seek(h.end());
    }
    return bytes;
}

// ---- TMP4Tag ----

TMP4Tag::TMP4Tag() = default;

TMP4Tag::~TMP4Tag()
{
    Clear();
}

void TMP4Tag::Clear()
{
    Atoms.clear();
    MetaVersion = 0;
    MetaFlags = {};
}

int TMP4Tag::read(ByteSource& src, const QString& fileName)
{
    Clear();
    Loaded = false;
    FileName = fileName;

    // No leading ID3v2 tag is skipped: an MP4 file starts with "ftyp".
    uint8_t first[8];
    if (src.readUpTo(first, 8) < 8 || std::memcmp(first + 4, "ftyp", 4) != 0)
        return ResultNotMP4;

    try {
        src.seek(0);
        AtomHeader ftyp = readHeader(src, true);
        src.seek(ftyp.end());
        Mp4Walk(*this, src).topLevel();
    } catch (const ReadError& error) {
        return failed(ResultWalkFailed, error);
    }
    return Atoms.empty() ? ResultNoItems : ResultRead;
}

TMP4Atom* TMP4Tag::AddAtom(const TMP4AtomID& id)
{
    countLoadedItem();
    auto atom = std::make_unique<TMP4Atom>();
    atom->ID = id;
    atom->Parent = this;
    atom->Index = Count();
    Atoms.push_back(std::move(atom));
    return Atoms.back().get();
}

bool TMP4Tag::DeleteAtom(int index)
{
    return eraseItemAt(Atoms, index);
}

bool TMP4Tag::DeleteAtomByID(const TMP4AtomID& id)
{
    TMP4Atom* atom = FindAtom(id);
    return atom && DeleteAtom(atom->Index);
}

bool TMP4Tag::DeleteAtomByName(QStringView name)
{
    return DeleteAtomByID(MP4NameToAtomID(name));
}

TMP4Atom* TMP4Tag::FindAtom(const TMP4AtomID& id) const
{
    for (const auto& atom : Atoms)
        if (atom->ID == id)
            return atom.get();
    return nullptr;
}

QString TMP4Tag::GetText(const TMP4AtomID& id) const
{
    TMP4Atom* atom = FindAtom(id);
    return atom ? atom->GetAsText() : QString();
}

int64_t TMP4Tag::GetInteger(const TMP4AtomID& id) const
{
    TMP4Atom* atom = FindAtom(id);
    return atom ? atom->GetAsInteger() : 0;
}

uint16_t TMP4Tag::GetUInt16(const TMP4AtomID& id) const
{
    TMP4Atom* atom = FindAtom(id);
    return atom && !atom->Datas.empty() ? atom->Datas.front()->GetAsUInt16() : 0;
}

int64_t TMP4Tag::GetPair(const TMP4AtomID& id, uint32_t& value) const
{
    TMP4Atom* atom = FindAtom(id);
    if (!atom || atom->Datas.empty())
        return -1;
    return atom->Datas.front()->GetAsPair(value);
}

int TMP4Tag::pairHalf(const char* id, bool high) const
{
    uint32_t value = 0;
    if (GetPair(atomIdOf(id), value) < 0)
        return 0;
    return static_cast<int>(high ? value >> 16 : value & 0xFFFF);
}

int TMP4Tag::TrackNumber() const { return pairHalf("trkn", true); }
int TMP4Tag::TrackTotal() const { return pairHalf("trkn", false); }
int TMP4Tag::DiscNumber() const { return pairHalf("disk", true); }
int TMP4Tag::DiscTotal() const { return pairHalf("disk", false); }

// The numeric accessors below read by payload size: writers store "stik"
// in one byte and "gnre" in two, and reading one byte as a 16-bit value
// would turn Music (1) into 256.
QString TMP4Tag::Genre() const
{
    if (TMP4Atom* gnre = FindAtom(atomIdOf("gnre"))) {
        int64_t n = gnre->GetAsInteger();
        if (n >= 1 && n <= static_cast<int64_t>(ID3v1Genres.size())) {
            QString name = QString::fromUtf16(ID3v1Genres[static_cast<size_t>(n - 1)]);
            if (!name.isEmpty())
                return name;
        }
    }
    return GetText(atomIdOf("\xA9gen"));
}

QString TMP4Tag::MediaKind() const
{
    TMP4Atom* stik = FindAtom(atomIdOf("stik"));
    if (!stik)
        return {};
    switch (stik->GetAsInteger()) {
    case 0:
    case 9: return QStringLiteral("Movie");
    case 1: return QStringLiteral("Music");
    case 2: return QStringLiteral("Audiobook");
    case 6: return QStringLiteral("Music Video");
    case 10: return QStringLiteral("TV Show");
    case 11: return QStringLiteral("Booklet");
    case 14: return QStringLiteral("Ringtone");
    default: return {};
    }
}

QString TMP4Tag::StoreCountry() const
{
    static const char* const kCountries[] = {
        "United States", "France", "Germany", "United Kingdom", "Austria",
        "Belgium", "Finland", "Greece", "Ireland", "Italy", "Luxembourg",
        "Netherlands", "Portugal", "Spain", "Canada", "Sweden", "Norway",
        "Denmark", "Switzerland", "Australia", "New Zealand", "Japan",
    };
    // Store front numbers run from 143441 in the order of the table.
    constexpr int64_t kFirstStoreFront = 143441;
    int64_t n = GetInteger(atomIdOf("sfID"));
    if (n == 0)
        return {};
    int64_t k = n - kFirstStoreFront;
    if (k >= 0 && k < static_cast<int64_t>(std::size(kCountries)))
        return QString::fromLatin1(kCountries[k]);
    return QString::number(n);
}

} // namespace qm::tags
