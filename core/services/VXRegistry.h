// Typed reads and writes of the options in the settings store, addressed by a
// section under the program's registry root and a value name. Every reader
// has a default, returned when the key or value is missing or holds another
// type or size; nothing is created by reading.
#pragma once

#include <QString>

#include <cstdint>

// RegistryRoot + section: the store key of a section.
QString RegSectionKey(const QString& section);

// A DWORD; any non-zero value reads as true.
bool RegReadBool(const QString& section, const QString& name, bool defaultValue);
int32_t RegReadInteger(const QString& section, const QString& name, int32_t defaultValue);
// A choice among `count` items stored as an integer; one out of range (a
// damaged store) reads as the default, never as a wrapped or the last item
// (for the after-scan action, shutting the computer down).
uint8_t RegReadChoice(const QString& section, const QString& name, int count, int defaultValue);
// An 8-byte binary value holding a little-endian IEEE double.
double RegReadFloat(const QString& section, const QString& name, double defaultValue);
QString RegReadString(const QString& section, const QString& name, const QString& defaultValue);
// A date-time value (days since 30 December 1899) stored like a float.
double RegReadDateTime(const QString& section, const QString& name, double defaultValue);

// Writers create the section's key when missing; a store that cannot be
// written raises qm::registry::RegistryError.
void RegWriteBool(const QString& section, const QString& name, bool value);
void RegWriteInteger(const QString& section, const QString& name, int32_t value);
void RegWriteFloat(const QString& section, const QString& name, double value);
void RegWriteString(const QString& section, const QString& name, const QString& value);
void RegWriteDateTime(const QString& section, const QString& name, double value);

// Deletes every value of the section (the key stays) / one value; both do
// nothing when the section does not exist.
void RegClearSection(const QString& section);
void RegDeleteValue(const QString& section, const QString& name);
