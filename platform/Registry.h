// The settings store that Quavermint keeps in place of a system registry: a
// tree of keys holding typed values (DWORD, QWORD, string, binary), kept in a
// text file in registry-export form under $XDG_CONFIG_HOME/Vellumox/Quavermint/.
// Writes replace the file atomically under a file lock; a damaged file never
// stops the program (its values read as missing and it is kept aside).
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <utility>
#include <vector>

namespace qm::registry {

// Raised when the store file cannot be written.
class RegistryError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

enum class ValueType : std::uint8_t { DWord, QWord, String, Binary };

struct RegValue {
    ValueType type = ValueType::DWord;
    std::uint64_t number = 0;   // DWord (low 32 bits) and QWord
    QString text;               // String
    QByteArray bytes;           // Binary

    static RegValue dword(std::uint32_t v);
    static RegValue qword(std::uint64_t v);
    static RegValue string(const QString& v);
    static RegValue binary(const QByteArray& v);

    bool operator==(const RegValue& o) const;
};

// One key of the store: its path as first written and its values in the
// order they were created.
struct RegKey {
    QString path;
    std::vector<std::pair<QString, RegValue>> values;
};

// The whole store by folded key path.
using RegTree = std::map<QString, RegKey>;

// The text form: a header line, then per key a "[HKEY_CURRENT_USER\path]"
// line followed by its values, one a line:
//   "name"=dword:0000002a          32-bit integer
//   "name"=hex(b):2a,00,00,00,00,00,00,00   64-bit integer, little-endian
//   "name"=hex:01,02,03            binary
//   "name"="text"                  string (\\ and \" escaped)
//   "name"=hex(1):...              string holding line breaks or other
//                                  control characters, as UTF-16LE + NUL
// Hex lists may continue on the next line after a trailing "\". Lines
// starting with ";" are comments.
QByteArray formatStore(const RegTree& tree);
// nullopt when the text is not a store file (a damaged file).
std::optional<RegTree> parseStore(const QByteArray& text);

// The largest store file that is read. The program's own stay far below (a
// few hundred values, folder lists of some thousand entries); a larger file
// counts as damaged.
inline constexpr qint64 kMaxStoreFileBytes = 16 * 1024 * 1024;

// Key paths use "\" between levels ("Software\Vellumox\Quavermint\Settings");
// leading, trailing and doubled separators are ignored. Key and value names
// compare without regard to case, as in a registry. Safe to use from any thread.
class Registry {
public:
    // The store file used by the program: $QUAVERMINT_REGISTRY_FILE when set
    // (tests point it at a scratch file), else
    // $XDG_CONFIG_HOME/Vellumox/Quavermint/registry.reg.
    static QString defaultFilePath();
    // The process-wide store on defaultFilePath(), made on first use.
    static Registry& instance();

    explicit Registry(const QString& filePath);
    ~Registry();
    Registry(const Registry&) = delete;
    Registry& operator=(const Registry&) = delete;

    QString filePath() const { return m_path; }

    // Reads see the file as it is on disk now (re-read when it changed) plus
    // this process's writes not yet persisted. They never fail.
    bool keyExists(const QString& key) const;
    std::optional<RegValue> value(const QString& key, const QString& name) const;
    QStringList valueNames(const QString& key) const;

    std::optional<std::uint32_t> readDWord(const QString& key, const QString& name) const;
    std::optional<std::uint64_t> readQWord(const QString& key, const QString& name) const;
    std::optional<QString> readString(const QString& key, const QString& name) const;
    std::optional<QByteArray> readBinary(const QString& key, const QString& name) const;

    // Writers create the key (and its parents) when missing. Outside a batch
    // each call persists at once and throws RegistryError when it cannot.
    // Key and value names holding control characters are refused (RegistryError).
    void createKey(const QString& key);
    void setValue(const QString& key, const QString& name, const RegValue& value);
    // Both do nothing (and create nothing) when the key or value is missing.
    void deleteValue(const QString& key, const QString& name);
    void clearKey(const QString& key);     // deletes the key's values, keeps the key

    // Writes made while a batch is open are persisted together when the
    // outermost batch ends (one file write instead of one per value).
    class Batch {
    public:
        explicit Batch(Registry& store);
        ~Batch();        // persists what was not committed; failures go to stderr
        void commit();   // persists now; throws RegistryError
        Batch(const Batch&) = delete;
        Batch& operator=(const Batch&) = delete;
    private:
        Registry& m_store;
        bool m_open = true;
    };

    // Where the last damaged store file was moved, or "" when none was.
    QString lastDamagedCopy() const;
    // Moves the store file aside now when it exists but cannot be read as a
    // store, so that nothing written later replaces it: the copy's name, or
    // "" when the file is sound or missing. Throws RegistryError when it
    // cannot be moved (it is then never written over either).
    QString setDamagedFileAside();

private:
    struct Op {
        enum Kind { Create, Set, Delete, Clear } kind;
        QString key;
        QString name;
        RegValue value;
    };
    struct Stamp {
        bool exists = false;
        qint64 size = 0;
        qint64 mtimeNs = 0;
        quint64 inode = 0;
        bool operator==(const Stamp&) const = default;
    };
    struct Snapshot {
        RegTree tree;
        bool damaged = false;   // the file exists but could not be read or parsed
        bool notRegular = false; // ... because it is a pipe, folder or device
    };

    Stamp stampNow() const;
    Snapshot readFile() const;
    void refreshLocked() const;
    void record(Op op);
    void persistLocked();
    QString moveDamagedAsideLocked();
    // Throws the RegistryError that names a store path holding no regular
    // file: such a thing is never moved aside or replaced.
    [[noreturn]] void refuseNotRegularFile() const;
    void endBatch(bool throwOnError);
    static void apply(RegTree& tree, const Op& op);

    QString m_path;
    mutable std::mutex m_mutex;          // guards every member below
    mutable Stamp m_stamp;               // of the file m_base was read from
    mutable bool m_loaded = false;
    mutable Snapshot m_base;             // the file's content as last read
    mutable RegTree m_view;              // m_base with m_pending applied
    std::vector<Op> m_pending;           // writes not yet persisted
    int m_batchDepth = 0;
    QString m_damagedCopy;
};

// Folds a key path to the form used for lookups ("a\b\c", case-folded).
QString normalizeKeyPath(const QString& key);

} // namespace qm::registry
