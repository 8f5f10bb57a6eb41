// The words the shell layer shows to the user, in one place so that a
// translation touches nothing else.
#pragma once

#include <QString>

// Constant interface strings, declared inline so that all source files including them share one
// object per name; none passes through tr(), so the wording is fixed when the program is built.
inline const QString TextError = QStringLiteral("Error");
inline const QString TextNewFolder = QStringLiteral("New Folder");
inline const QString TextUnknownCommand = QStringLiteral("Unknown Command");
inline const QString TextProperties = QStringLiteral("Properties");
inline const QString TextPaste = QStringLiteral("Paste");
inline const QString TextPasteShortcut = QStringLiteral("Paste Shortcut");
// Titles are found by position, from 0 for "Name" to 9 for "Custom", so a translation must keep
// the order; a dropped entry would still compile and leave an empty last title.
inline const QString ColumnTitles[10] = {
    QStringLiteral("Name"), QStringLiteral("Size"), QStringLiteral("Type"),
    QStringLiteral("Modified"), QStringLiteral("Attributes"), QStringLiteral("Created"),
    QStringLiteral("Accessed"), QStringLiteral("Path"), QStringLiteral("DOS Name"),
    QStringLiteral("Custom")};
// Archive, hidden, read-only, system, compressed.
inline const QString AttributeLetters[5] = {
    QStringLiteral("A"), QStringLiteral("H"), QStringLiteral("R"), QStringLiteral("S"), QStringLiteral("C")};
inline const QString TextZeroKB = QStringLiteral("0 KB");
inline const QString TextOneKB = QStringLiteral("1 KB");
inline const QString TextSystemFolder = QStringLiteral("System Folder");
// The leading space is part of the text: put after "TXT" it gives "TXT File".
inline const QString TextFileSuffix = QStringLiteral(" File");
inline const QString TextNotSiblings =
    QStringLiteral("PIDLs to operate on are not siblings of the Namespace doing the operation.");
