// The auto-check of Quavermint's results: in every duplicate group all files
// but the best one by the chosen rule are marked for the file actions, and
// files that the exclusion rules or a folder's flag protect are never marked.
// Pure over one group, so the rules are tested without a window.
#pragma once

#include <QStringList>

#include <functional>

class TDGroup;
class TDImage;

// The rules, by their index in the window's list (the option AutoCheckType).
enum TAutoCheckRule : int {
    acNone = 0,
    acLowerBitrate,
    acShorterIfSameBitrate,
    acLowerBitrateOrShorter,
    acSmallerSizes,
    acBiggerSizes,
    acOlderDates,
    acNewerDates,
    acShorterNames,
    acLongerNames,
    acShorterPaths,
    acLongerPaths,
    kAutoCheckRuleCount
};

// The rule names as the window lists them, by index.
const QStringList& AutoCheckRuleNames();

using TFileTest = std::function<bool(const TDImage&)>;

// Applies a rule to one group: every file gets state 0, its FExcluded
// (isExcluded) and FInExcludedFolder (inExcludedFolder) marks, and then
// state 1 when the rule marks it. Of the eligible files sharing the best key
// the last in group order stays unchecked, unless protected files are in the
// group, which then stand for the kept copy. A rule outside 0..11 marks
// nothing.
void AutoCheckGroup(TDGroup& group, int rule, const TFileTest& isExcluded, const TFileTest& inExcludedFolder);
