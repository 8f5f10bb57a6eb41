// The settings store: parsing and writing its text file, and the store object
// with its atomic, locked persistence.
#include "platform/Registry.h"

#include "platform/FileSystem.h"

#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QStringDecoder>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace qm::registry {

namespace {

// Keeps typed settings in a tree of keys, saved as registry-style text. Reads compare the file's
// stamp with the last one seen, reload on a change and answer from m_view, which is the file's
// tree with unsaved writes on top. Writes go through record into m_view and m_pending. Outside a
// batch, persistLocked then takes the file lock, rereads the file, replays m_pending and replaces
// the file whole. m_mutex guards the shared state, and methods ending in Locked expect it held. A
// file that cannot be parsed is moved aside before a new one is written.
const char kHeader[] = "Windows Registry Editor Version 5.00";
// Accepted when reading; formatStore writes the other header.
const char kLegacyHeader[] = "REGEDIT4";
// Stands before each path in the file only. Paths in the tree are kept without it.
const QString kHive = QStringLiteral("HKEY_CURRENT_USER");

// Makes names case-insensitive. The folded form serves for lookup and comparison, while the
// spelling first given is kept for the file.
QString fold(const QString& s) { return s.toCaseFolded(); }

// "a\\b\" and "\a\b" both become "a\b".
QString cleanPath(const QString& key)
{
    const QStringList parts = key.split(QLatin1Char('\\'), Qt::SkipEmptyParts);
    return parts.join(QLatin1Char('\\'));
}

QString parentPath(const QString& path)
{
    const int cut = path.lastIndexOf(QLatin1Char('\\'));
    // "a\b" gives "a", and "a" gives an empty text, which ends the walk over the parents in apply.
    return cut < 0 ? QString() : path.left(cut);
}

int findValue(const RegKey& key, const QString& name)
{
    const QString folded = fold(name);
    for (size_t i = 0; i < key.values.size(); ++i)
        if (fold(key.values[i].first) == folded)
            return int(i);
    return -1;
}

// Escapes first and encodes the whole text at once: a character outside the
// Basic Multilingual Plane is two UTF-16 units, and either one encoded alone
// is no character at all (it became "?", so "Music 🎵" came back "Music ??").
QByteArray quoted(const QString& s)
{
    QString escaped;
    escaped.reserve(s.size() + 2);
    escaped += QLatin1Char('"');
    for (QChar c : s) {
        if (c == QLatin1Char('\\') || c == QLatin1Char('"'))
            escaped += QLatin1Char('\\');
        // For a"b the result is "a\"b". Control characters pass unchanged, so callers must rule
        // them out first.
        escaped += c;
    }
    escaped += QLatin1Char('"');
    return escaped.toUtf8();
}

QByteArray hexList(const QByteArray& bytes)
{
    QByteArray out;
    out.reserve(bytes.size() * 3);
    for (int i = 0; i < bytes.size(); ++i) {
        if (i)
            out += ',';
        // The cast keeps a byte such as 0xff from turning negative where char is signed. Bytes 10
        // and 255 give "0a,ff".
        out += QByteArray::number(quint8(bytes[i]), 16).rightJustified(2, '0');
    }
    return out;
}

bool hasControlChars(const QString& s)
{
    for (QChar c : s)
        if (c.unicode() < 0x20 || c.unicode() == 0x7f)
            return true;
    return false;
}

QByteArray utf16le(const QString& s)
{
    QByteArray out;
    out.reserve((s.size() + 1) * 2);
    for (QChar c : s) {
        out += char(c.unicode() & 0xff);
        out += char(c.unicode() >> 8);
    }
    // Closes the text with a 16-bit zero, which parseData takes off again. "A" becomes
    // 41,00,00,00.
    out += '\0';
    out += '\0';
    return out;
}

// Reads a quoted text starting at line[pos] == '"'; pos ends after the closing quote.
std::optional<QString> readQuoted(const QString& line, int& pos)
{
    if (pos >= line.size() || line[pos] != QLatin1Char('"'))
        return std::nullopt;
    QString out;
    for (++pos; pos < line.size(); ++pos) {
        QChar c = line[pos];
        // Text after the closing quote is left to the caller: parseData refuses it, and parseStore
        // expects "=" there.
        if (c == QLatin1Char('"')) {
            ++pos;
            return out;
        }
        if (c == QLatin1Char('\\')) {
            if (++pos >= line.size())
                return std::nullopt;
            c = line[pos];
            // Only the two escapes that quoted writes are known; another one makes the line
            // invalid.
            if (c != QLatin1Char('\\') && c != QLatin1Char('"'))
                return std::nullopt;
        }
        out += c;
    }
    return std::nullopt;
}

std::optional<QByteArray> readHexList(const QString& text)
{
    QByteArray out;
    const QString t = text.trimmed();
    // "hex:" with nothing after it is a valid empty binary value.
    if (t.isEmpty())
        return out;
    for (const QString& item : t.split(QLatin1Char(','))) {
        const QString b = item.trimmed();
        bool ok = false;
        const uint v = b.toUInt(&ok, 16);
        // An empty item does not convert, so a doubled or trailing comma is refused too.
        if (!ok || b.size() > 2 || v > 0xff)
            return std::nullopt;
        out += char(v);
    }
    return out;
}

// Reads what stands after "=". A null result makes parseStore give up the whole file, so a type
// that formatStore starts to write must be added here as well.
std::optional<RegValue> parseData(const QString& data)
{
    if (data.startsWith(QLatin1Char('"'))) {
        int pos = 0;
        auto s = readQuoted(data, pos);
        if (!s || pos != data.size())
            return std::nullopt;
        return RegValue::string(*s);
    }
    const int colon = data.indexOf(QLatin1Char(':'));
    if (colon < 0)
        return std::nullopt;
    const QString kind = data.left(colon).toLower();
    const QString body = data.mid(colon + 1);
    if (kind == QLatin1String("dword")) {
        bool ok = false;
        const QString t = body.trimmed();
        const uint v = t.toUInt(&ok, 16);
        // Eight hex digits are the most that fit 32 bits.
        if (!ok || t.isEmpty() || t.size() > 8)
            return std::nullopt;
        return RegValue::dword(v);
    }
    auto bytes = readHexList(body);
    if (!bytes)
        return std::nullopt;
    if (kind == QLatin1String("hex"))
        return RegValue::binary(*bytes);
    if (kind == QLatin1String("hex(b)")) {
        if (bytes->size() != 8)
            return std::nullopt;
        std::uint64_t v = 0;
        // The lowest byte comes first in the file, so the loop runs from the last byte down: 01,02
        // and six zeros give 0x0201, which is 513.
        for (int i = 7; i >= 0; --i)
            v = (v << 8) | quint8(bytes->at(i));
        return RegValue::qword(v);
    }
    if (kind == QLatin1String("hex(1)")) {
        if (bytes->size() % 2)
            return std::nullopt;
        QString s;
        for (int i = 0; i + 1 < bytes->size(); i += 2)
            s += QChar(ushort(quint8(bytes->at(i)) | (quint8(bytes->at(i + 1)) << 8)));
        // One zero goes, the one utf16le added. A text that itself ends in a zero character thus
        // comes back whole.
        if (s.endsWith(QChar(0)))
            s.chop(1);
        return RegValue::string(s);
    }
    return std::nullopt;
}

} // namespace

// Each of these four sets the type and the one member that goes with it; the comparison below
// looks at no other.
RegValue RegValue::dword(std::uint32_t v) { RegValue r; r.type = ValueType::DWord; r.number = v; return r; }
RegValue RegValue::qword(std::uint64_t v) { RegValue r; r.type = ValueType::QWord; r.number = v; return r; }
RegValue RegValue::string(const QString& v) { RegValue r; r.type = ValueType::String; r.text = v; return r; }
RegValue RegValue::binary(const QByteArray& v) { RegValue r; r.type = ValueType::Binary; r.bytes = v; return r; }

bool RegValue::operator==(const RegValue& o) const
{
    // A DWord 1 and a QWord 1 are different values, though both use number.
    if (type != o.type)
        return false;
    switch (type) {
    case ValueType::DWord:
    case ValueType::QWord: return number == o.number;
    case ValueType::String: return text == o.text;
    case ValueType::Binary: return bytes == o.bytes;
    }
    return false;
}

QString normalizeKeyPath(const QString& key)
{
    // Gives the form under which the tree files its keys: "\Software\App\" becomes "software\app".
    // Lookups must use it, or they miss.
    return fold(cleanPath(key));
}

// The counterpart of parseStore: whatever is written here must be readable there. A key without
// values still gets its bracket line, so it exists after the next load.
QByteArray formatStore(const RegTree& tree)
{
    QByteArray out = QByteArray(kHeader) + "\n";
    for (const auto& [folded, key] : tree) {
        out += "\n[" + (kHive + QLatin1Char('\\') + key.path).toUtf8() + "]\n";
        for (const auto& [name, v] : key.values) {
            out += quoted(name) + '=';
            switch (v.type) {
            case ValueType::DWord:
                // Padded to eight digits: 255 is written as dword:000000ff.
                out += "dword:" + QByteArray::number(quint32(v.number), 16).rightJustified(8, '0');
                break;
            case ValueType::QWord: {
                QByteArray le;
                for (int i = 0; i < 8; ++i)
                    le += char((v.number >> (8 * i)) & 0xff);
                out += "hex(b):" + hexList(le);
                break;
            }
            case ValueType::String:
                // A line break inside quotes would split the entry in two, so such texts go out as
                // hex.
                out += hasControlChars(v.text) ? "hex(1):" + hexList(utf16le(v.text)) : quoted(v.text);
                break;
            case ValueType::Binary:
                out += "hex:" + hexList(v.bytes);
                break;
            }
            out += '\n';
        }
    }
    return out;
}

// All or nothing: one bad line rejects the text, and readFile then marks the file as damaged. An
// empty text is a valid store without keys.
std::optional<RegTree> parseStore(const QByteArray& raw)
{
    QStringDecoder decoder(QStringDecoder::Utf8);
    QString text = decoder.decode(raw);
    if (decoder.hasError())
        return std::nullopt;
    // A byte order mark left in place would spoil the comparison with the header.
    if (text.startsWith(QChar(0xfeff)))
        text.remove(0, 1);

    // Join continued hex lists first ("…,\" + next line).
    QStringList lines;
    // Null means that no line waits for its continuation.
    QString pending;
    for (QString line : text.split(QLatin1Char('\n'))) {
        // The carriage return has to go before the test for a trailing backslash, which it would
        // hide.
        if (line.endsWith(QLatin1Char('\r')))
            line.chop(1);
        if (!pending.isNull()) {
            line = pending + line.trimmed();
            pending = QString();
        }
        if (line.endsWith(QLatin1Char('\\')) && !line.trimmed().startsWith(QLatin1Char('['))) {
            pending = line.left(line.size() - 1);
            continue;
        }
        lines += line;
    }
    // The text ends in the middle of a continued line, so something is lacking.
    if (!pending.isNull())
        return std::nullopt;

    RegTree tree;
    RegKey* current = nullptr;
    bool headerSeen = false;
    for (const QString& rawLine : lines) {
        const QString line = rawLine.trimmed();
        if (line.isEmpty() || line.startsWith(QLatin1Char(';')))
            continue;
        // The header must be the first line that is neither blank nor a comment.
        if (!headerSeen) {
            if (line != QLatin1String(kHeader) && line != QLatin1String(kLegacyHeader))
                return std::nullopt;
            headerSeen = true;
            continue;
        }
        if (line.startsWith(QLatin1Char('['))) {
            if (!line.endsWith(QLatin1Char(']')))
                return std::nullopt;
            QString path = cleanPath(line.mid(1, line.size() - 2));
            if (fold(path) == fold(kHive))
                path.clear();
            else if (fold(path).startsWith(fold(kHive) + QLatin1Char('\\')))
                path = path.mid(kHive.size() + 1);
            else
                return std::nullopt;
            // The hive alone names no key, and keys under other hives are refused above.
            if (path.isEmpty())
                return std::nullopt;
            RegKey& k = tree[fold(path)];
            // A key listed twice is one key with the values of both, under its first spelling.
            if (k.path.isEmpty())
                k.path = path;
            current = &k;
            continue;
        }
        if (!current)
            return std::nullopt;
        int pos = 0;
        auto name = readQuoted(line, pos);
        if (!name || pos >= line.size() || line[pos] != QLatin1Char('='))
            return std::nullopt;
        auto v = parseData(line.mid(pos + 1).trimmed());
        if (!v)
            return std::nullopt;
        // When a name repeats, the later data wins, at the place and in the spelling of the first.
        const int at = findValue(*current, *name);
        if (at >= 0)
            current->values[at].second = *v;
        else
            current->values.emplace_back(*name, *v);
    }
    // Reached without a header only if the lines are blank or comments. Blank text passes as an
    // empty store, comments alone do not.
    if (!headerSeen && !lines.join(QString()).trimmed().isEmpty())
        return std::nullopt;
    return tree;
}

// ---------------------------------------------------------------------------

QString Registry::defaultFilePath()
{
    const QString over = qEnvironmentVariable("QUAVERMINT_REGISTRY_FILE");
    if (!over.isEmpty())
        return over;
    QString config = qEnvironmentVariable("XDG_CONFIG_HOME");
    // A relative folder would make the file depend on the working directory.
    if (config.isEmpty() || !QDir::isAbsolutePath(config))
        config = QDir::homePath() + QStringLiteral("/.config");
    return config + QStringLiteral("/Vellumox/Quavermint/registry.reg");
}

Registry& Registry::instance()
{
    // The path is settled at the first call; a later change of the environment has no effect.
    static Registry store(defaultFilePath());
    return store;
}

Registry::Registry(const QString& filePath) : m_path(filePath) {}

// The last try at writes still waiting, such as those whose earlier save failed. An exception
// leaving a destructor would end the program, so the failure is only printed.
Registry::~Registry()
{
    std::lock_guard lock(m_mutex);
    if (!m_pending.empty()) {
        try {
            persistLocked();
        } catch (const RegistryError& e) {
            std::fprintf(stderr, "Quavermint: settings not saved: %s\n", e.what());
        }
    }
}

Registry::Stamp Registry::stampNow() const
{
    Stamp s;
    struct stat st {};
    if (::stat(QFile::encodeName(m_path).constData(), &st) == 0) {
        s.exists = true;
        s.size = st.st_size;
        s.mtimeNs = qint64(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
        // A replaced file is a new inode, which can give away a change that leaves size and time
        // alike.
        s.inode = st.st_ino;
    }
    return s;
}

Registry::Snapshot Registry::readFile() const
{
    Snapshot snap;
    // The open never blocks and takes only a regular file: a pipe named as
    // the settings file would otherwise hold the program for good.
    qm::fs::ReadOnlyFile file;
    const int opened = file.open(m_path);
    // No file is the normal first start: an empty tree, not damaged.
    if (opened == ENOENT || opened == ENOTDIR)
        return snap;
    if (opened != 0) {
        snap.damaged = true;
        // Tells persistLocked and setDamagedFileAside to refuse, where a damaged regular file
        // would be moved aside.
        snap.notRegular = opened == qm::fs::kNotRegularFile;
        return snap;
    }
    // A file far larger than any the program writes is no settings file:
    // read and parsed whole it would take minutes and gigabytes before the
    // window shows. It is set aside as a damaged one is, unread.
    if (file.status().Size > kMaxStoreFileBytes) {
        snap.damaged = true;
        return snap;
    }
    QByteArray text;
    constexpr qint64 kChunkBytes = 64 * 1024;
    for (;;) {
        const qsizetype at = text.size();
        // Still growing while it is read: the same limit holds.
        if (at > kMaxStoreFileBytes) {
            snap.damaged = true;
            return snap;
        }
        text.resize(at + kChunkBytes);
        const std::int64_t n = file.readAt(at, text.data() + at, kChunkBytes);
        if (n < 0) {
            snap.damaged = true;
            return snap;
        }
        // Cuts the buffer to the bytes that arrived. A short chunk ends the loop: 100000 bytes
        // come as 65536 and 34464.
        text.truncate(at + qsizetype(n));
        if (n < kChunkBytes)
            break;
    }
    auto tree = parseStore(text);
    if (tree)
        snap.tree = std::move(*tree);
    else
        snap.damaged = true;
    return snap;
}

void Registry::refuseNotRegularFile() const
{
    throw RegistryError("the settings file " + m_path.toStdString()
                        + " is not a regular file; it is neither read nor written over");
}

void Registry::refreshLocked() const
{
    // Taken before the read. If the file changes in between, the stored stamp is the older one and
    // the next call reads again; taken afterwards, it could hide the change.
    const Stamp now = stampNow();
    if (m_loaded && now == m_stamp)
        return;
    m_base = readFile();
    m_stamp = now;
    m_loaded = true;
    // The reload drops the old view, so the waiting writes are put on top again and stay visible
    // to readers.
    m_view = m_base.tree;
    for (const Op& op : m_pending)
        apply(m_view, op);
}

// Carries out one write on a tree. It runs on m_view at once and later on the tree fresh from
// disk, so it may depend on nothing but its arguments.
void Registry::apply(RegTree& tree, const Op& op)
{
    const QString path = cleanPath(op.key);
    if (path.isEmpty())
        return;
    const QString folded = fold(path);
    auto it = tree.find(folded);
    switch (op.kind) {
    case Op::Create:
    case Op::Set: {
        // A key's parents exist whenever it does.
        for (QString p = path; !p.isEmpty(); p = parentPath(p)) {
            // Setting a value in "A\B\C" also creates "A\B" and "A". Keys already there keep their
            // spelling.
            RegKey& k = tree[fold(p)];
            if (k.path.isEmpty())
                k.path = p;
        }
        if (op.kind == Op::Set) {
            RegKey& k = tree[folded];
            const int at = findValue(k, op.name);
            if (at >= 0)
                k.values[at].second = op.value;
            else
                k.values.emplace_back(op.name, op.value);
        }
        break;
    }
    // Deleting the last value leaves the key itself in place.
    case Op::Delete:
        if (it != tree.end()) {
            const int at = findValue(it->second, op.name);
            if (at >= 0)
                it->second.values.erase(it->second.values.begin() + at);
        }
        break;
    // Takes the key's values only; the key and its subkeys stay.
    case Op::Clear:
        if (it != tree.end())
            it->second.values.clear();
        break;
    }
}

bool Registry::keyExists(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    refreshLocked();
    return m_view.count(normalizeKeyPath(key)) != 0;
}

std::optional<RegValue> Registry::value(const QString& key, const QString& name) const
{
    std::lock_guard lock(m_mutex);
    refreshLocked();
    auto it = m_view.find(normalizeKeyPath(key));
    if (it == m_view.end())
        return std::nullopt;
    const int at = findValue(it->second, name);
    if (at < 0)
        return std::nullopt;
    // Handed out as a copy, since the tree may change once the lock is released.
    return it->second.values[at].second;
}

QStringList Registry::valueNames(const QString& key) const
{
    std::lock_guard lock(m_mutex);
    refreshLocked();
    QStringList names;
    auto it = m_view.find(normalizeKeyPath(key));
    if (it != m_view.end())
        for (const auto& v : it->second.values)
            names += v.first;
    return names;
}

std::optional<std::uint32_t> Registry::readDWord(const QString& key, const QString& name) const
{
    auto v = value(key, name);
    // Another type counts as absent and is not converted, as in the three readers below. The lock
    // is taken inside value, so it must not be held here.
    if (!v || v->type != ValueType::DWord)
        return std::nullopt;
    return std::uint32_t(v->number);
}

std::optional<std::uint64_t> Registry::readQWord(const QString& key, const QString& name) const
{
    auto v = value(key, name);
    if (!v || v->type != ValueType::QWord)
        return std::nullopt;
    return v->number;
}

std::optional<QString> Registry::readString(const QString& key, const QString& name) const
{
    auto v = value(key, name);
    if (!v || v->type != ValueType::String)
        return std::nullopt;
    return v->text;
}

std::optional<QByteArray> Registry::readBinary(const QString& key, const QString& name) const
{
    auto v = value(key, name);
    if (!v || v->type != ValueType::Binary)
        return std::nullopt;
    return v->bytes;
}

// The one way in for all writes. If saving throws, the write stays in m_view and m_pending and
// goes out with the next save that succeeds.
void Registry::record(Op op)
{
    // Such names could not be written as one line each; refusing them keeps
    // the store file readable.
    if (hasControlChars(op.key) || hasControlChars(op.name))
        throw RegistryError("key or value name with a line break or control character: "
                            + (op.key + QLatin1Char('\\') + op.name).toStdString());
    std::lock_guard lock(m_mutex);
    // The tests below must see what other processes have written, not an old view.
    refreshLocked();
    // Deleting what is not there creates nothing and writes nothing.
    if (op.kind == Op::Delete || op.kind == Op::Clear) {
        const auto it = m_view.find(normalizeKeyPath(op.key));
        if (it == m_view.end() || it->second.values.empty())
            return;
        if (op.kind == Op::Delete && findValue(it->second, op.name) < 0)
            return;
    }
    if (cleanPath(op.key).isEmpty())
        return;
    apply(m_view, op);
    m_pending.push_back(std::move(op));
    // Inside a batch the write only waits; endBatch saves it.
    if (m_batchDepth == 0)
        persistLocked();
}

void Registry::createKey(const QString& key) { record({Op::Create, key, {}, {}}); }

void Registry::setValue(const QString& key, const QString& name, const RegValue& value)
{
    record({Op::Set, key, name, value});
}

void Registry::deleteValue(const QString& key, const QString& name) { record({Op::Delete, key, name, {}}); }

void Registry::clearKey(const QString& key) { record({Op::Clear, key, {}, {}}); }

namespace {

// An exclusive flock on "<store>.lock" for as long as it lives. The store file
// itself is replaced by rename, so it cannot carry the lock.
class FileLock {
public:
    explicit FileLock(const QString& path)
    {
        // Close-on-exec matters: a started program that inherited the descriptor would keep the
        // lock after this one closed it.
        m_fd = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_CLOEXEC, 0600);
        if (m_fd >= 0) {
            while (::flock(m_fd, LOCK_EX) != 0) {
                // A signal merely interrupts the wait, so it is tried again. Any other error gives
                // up, and held() then says no.
                if (errno != EINTR) {
                    ::close(m_fd);
                    m_fd = -1;
                    break;
                }
            }
        }
    }
    ~FileLock()
    {
        if (m_fd >= 0)
            ::close(m_fd);   // closing releases the lock
    }
    bool held() const { return m_fd >= 0; }

private:
    int m_fd = -1;
};

// A name beside the store for a damaged copy that does not exist yet.
QString damagedCopyName(const QString& path)
{
    const QString stem = path + QStringLiteral(".damaged-")
        + QDateTime::currentDateTimeUtc().toString(QStringLiteral("yyyyMMdd-HHmmss"));
    QString name = stem;
    // A second copy within the same second gets "-2", then "-3", because a rename would silently
    // replace an existing one.
    for (int n = 2; QFileInfo::exists(name); ++n)
        name = stem + QLatin1Char('-') + QString::number(n);
    return name;
}

} // namespace

// Needs m_mutex held, and takes the file lock after it. Whatever fails throws RegistryError before
// m_pending is cleared, so no write is lost from memory.
void Registry::persistLocked()
{
    const QString dir = QFileInfo(m_path).absolutePath();
    // Comes first because the lock file lies in the same folder.
    if (!QDir().mkpath(dir))
        throw RegistryError("cannot create the folder " + dir.toStdString());
    FileLock lock(m_path + QStringLiteral(".lock"));
    if (!lock.held())
        throw RegistryError("cannot lock " + m_path.toStdString());

    // Another process may have written since we last read: start from the file
    // as it is now and replay our writes onto it.
    Snapshot base = readFile();
    // Asked before damaged, which is set for these files too and would get them renamed.
    if (base.notRegular)
        refuseNotRegularFile();
    if (base.damaged) {
        const QString copy = moveDamagedAsideLocked();
        std::fprintf(stderr, "Quavermint: the settings file %s was damaged; kept as %s\n",
                     qPrintable(m_path), qPrintable(copy));
        // The new file starts empty and receives only the waiting writes; the old content lives on
        // in the copy.
        base = Snapshot();
    }
    RegTree tree = base.tree;
    for (const Op& op : m_pending)
        apply(tree, op);

    QString why;
    if (!qm::fs::replaceFile(m_path, formatStore(tree), &why))
        throw RegistryError("cannot write " + m_path.toStdString() + ": " + why.toStdString());

    // Only now are the writes on disk. The tree just written becomes the base and the view, which
    // spares a reread.
    m_pending.clear();
    m_base.tree = std::move(tree);
    m_base.damaged = false;
    m_view = m_base.tree;
    // Taken while the file lock is still held, so it belongs to this file and not to one that
    // another process saves next.
    m_stamp = stampNow();
    m_loaded = true;
}

void Registry::endBatch(bool throwOnError)
{
    std::lock_guard lock(m_mutex);
    if (m_batchDepth > 0)
        --m_batchDepth;
    // Only the outermost batch saves: with two open, the first end takes the depth from 2 to 1 and
    // returns. All waiting writes then go out in one replacement of the file.
    if (m_batchDepth > 0 || m_pending.empty())
        return;
    try {
        persistLocked();
    } catch (const RegistryError& e) {
        // commit passes the error on, the destructor cannot. Either way the writes keep waiting.
        if (throwOnError)
            throw;
        std::fprintf(stderr, "Quavermint: settings not saved: %s\n", e.what());
    }
}

// Needs both m_mutex and the file lock. If the rename fails, it throws and the damaged file stays
// where it was.
QString Registry::moveDamagedAsideLocked()
{
    const QString copy = damagedCopyName(m_path);
    if (::rename(QFile::encodeName(m_path).constData(), QFile::encodeName(copy).constData()) != 0)
        throw RegistryError("cannot move the damaged settings file " + m_path.toStdString() + " aside: "
                            + std::strerror(errno));
    m_damagedCopy = copy;
    m_loaded = false;  // the next read finds no file
    return copy;
}

QString Registry::setDamagedFileAside()
{
    std::lock_guard lock(m_mutex);
    // Tested before locking, since the lock file cannot be created when the folder is absent.
    if (!QFileInfo::exists(m_path))
        return QString();
    FileLock fileLock(m_path + QStringLiteral(".lock"));
    if (!fileLock.held())
        throw RegistryError("cannot lock " + m_path.toStdString());
    // Read afresh under the lock: another process may have replaced the damaged file by now.
    const Snapshot now = readFile();
    if (now.notRegular)
        refuseNotRegularFile();
    if (!now.damaged)
        return QString();
    return moveDamagedAsideLocked();
}

QString Registry::lastDamagedCopy() const
{
    std::lock_guard lock(m_mutex);
    return m_damagedCopy;
}

Registry::Batch::Batch(Registry& store) : m_store(store)
{
    std::lock_guard lock(m_store.m_mutex);
    // The depth belongs to the store, so writes made by other threads wait for the end of the
    // batch as well.
    ++m_store.m_batchDepth;
}

// A batch left without commit is still saved, not rolled back; only the error report differs.
Registry::Batch::~Batch()
{
    if (m_open)
        m_store.endBatch(false);
}

void Registry::Batch::commit()
{
    if (!m_open)
        return;
    // Cleared before the save, so that if endBatch throws, the destructor does not lower the depth
    // a second time.
    m_open = false;
    m_store.endBatch(true);
}

} // namespace qm::registry
