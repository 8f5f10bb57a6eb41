// The grid family's cursor table by number: the column-sizing splits, the
// no-drop sign, the reversed arrow of edits and the three roll cursors.
#pragma once

#include <QCursor>

enum TGxCursorId : int {
    crReversedArrow = 1000,
    crHorzSplit = 3000,
    crColumnNoDrag = 3001,
    crVertSplit = 3003,
    crIndicatorSelect = 3006,
    crRoll = 4003,
    crRollUp = 4004,
    crRollDown = 4005,
};

// The cursor of a number; unknown numbers give the arrow.
QCursor GxCursor(int id);
