// The typed option readers and writers over the settings store.
#include "core/services/VXRegistry.h"

#include "core/services/VXGlobals.h"
#include "platform/Registry.h"

#include <QtEndian>

#include <cstring>

using qm::registry::Registry;
using qm::registry::RegValue;

namespace {

// Maps typed options onto the settings store, with each section placed under the common root.
// Booleans and integers travel as DWORDs, text as strings, and floats and date-times as eight-byte
// binary values. Readers fall back to the caller's default when the store yields no usable value,
// so they need no prior write. The constant is the exact size that a stored double must have.
constexpr int kDoubleBytes = 8;

std::optional<double> readDouble(const QString& section, const QString& name)
{
    const auto bytes = Registry::instance().readBinary(RegSectionKey(section), name);
    // A value of another length is treated like a missing one, which also keeps the eight-byte
    // read below within the data.
    if (!bytes || bytes->size() != kDoubleBytes)
        return std::nullopt;
    // The stored order is little-endian on every host, matching writeDouble; memcpy then carries
    // the bit pattern over unchanged, with no numeric conversion.
    const quint64 bits = qFromLittleEndian<quint64>(bytes->constData());
    double v;
    std::memcpy(&v, &bits, sizeof v);
    return v;
}

void writeDouble(const QString& section, const QString& name, double value)
{
    quint64 bits;
    std::memcpy(&bits, &value, sizeof bits);
    QByteArray bytes(kDoubleBytes, '\0');
    qToLittleEndian<quint64>(bits, bytes.data());
    Registry::instance().setValue(RegSectionKey(section), name, RegValue::binary(bytes));
}

} // namespace

QString RegSectionKey(const QString& section)
{
    // Plain concatenation: the section is given without a leading backslash, because the root
    // already ends with one.
    return RegistryRoot + section;
}

bool RegReadBool(const QString& section, const QString& name, bool defaultValue)
{
    const auto v = Registry::instance().readDWord(RegSectionKey(section), name);
    // Any nonzero DWORD counts as true, not just the 1 that RegWriteBool stores.
    return v ? *v != 0 : defaultValue;
}

int32_t RegReadInteger(const QString& section, const QString& name, int32_t defaultValue)
{
    const auto v = Registry::instance().readDWord(RegSectionKey(section), name);
    // The unsigned DWORD is reinterpreted as signed, so 4294967295 reads back as the -1 that
    // RegWriteInteger was given.
    return v ? int32_t(*v) : defaultValue;
}

uint8_t RegReadChoice(const QString& section, const QString& name, int count, int defaultValue)
{
    const int32_t value = RegReadInteger(section, name, defaultValue);
    // Valid choices are 0 to count - 1. With count 3 and default 1, a stored 2 is kept, while 3 or
    // -1 gives 1. The default itself is not checked, so callers must pass one that is in range and
    // fits eight bits.
    return uint8_t(value >= 0 && value < count ? value : defaultValue);
}

double RegReadFloat(const QString& section, const QString& name, double defaultValue)
{
    return readDouble(section, name).value_or(defaultValue);
}

QString RegReadString(const QString& section, const QString& name, const QString& defaultValue)
{
    return Registry::instance().readString(RegSectionKey(section), name).value_or(defaultValue);
}

double RegReadDateTime(const QString& section, const QString& name, double defaultValue)
{
    // Date-times share the encoding of floats, so a change to readDouble or writeDouble affects
    // both kinds of option.
    return readDouble(section, name).value_or(defaultValue);
}

void RegWriteBool(const QString& section, const QString& name, bool value)
{
    Registry::instance().setValue(RegSectionKey(section), name, RegValue::dword(value ? 1 : 0));
}

void RegWriteInteger(const QString& section, const QString& name, int32_t value)
{
    Registry::instance().setValue(RegSectionKey(section), name, RegValue::dword(uint32_t(value)));
}

void RegWriteFloat(const QString& section, const QString& name, double value)
{
    writeDouble(section, name, value);
}

void RegWriteString(const QString& section, const QString& name, const QString& value)
{
    Registry::instance().setValue(RegSectionKey(section), name, RegValue::string(value));
}

void RegWriteDateTime(const QString& section, const QString& name, double value)
{
    writeDouble(section, name, value);
}

void RegClearSection(const QString& section)
{
    Registry::instance().clearKey(RegSectionKey(section));
}

void RegDeleteValue(const QString& section, const QString& name)
{
    Registry::instance().deleteValue(RegSectionKey(section), name);
}
