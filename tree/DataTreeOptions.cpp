// Option setters: each stores the new set and applies what changed to the
// owner tree at once.
#include "tree/DataTreeOptions.h"

#include "tree/DataTrees.h"

void TCustomDataTreeOptions::SetAnimationOptions(TDTAnimationOptions value)
{
    FAnimationOptions = value;
}

void TCustomDataTreeOptions::SetAutoOptions(TDTAutoOptions value)
{
    if (value == FAutoOptions)
        return;
    const TDTAutoOptions changed = (value - FAutoOptions) + (FAutoOptions - value);
    FAutoOptions = value;
    if (changed.contains(toAutoSpanColumns) && !FOwner->IsLoading() && FOwner->HasWindow())
        FOwner->viewport()->update();
}

void TCustomDataTreeOptions::SetSelectionOptions(TDTSelectionOptions value)
{
    if (value == FSelectionOptions)
        return;
    const TDTSelectionOptions toBeSet = value - FSelectionOptions;
    const TDTSelectionOptions toBeCleared = FSelectionOptions - value;
    FSelectionOptions = value;
    if (toBeSet.contains(toMultiSelect) || toBeCleared.contains(toMultiSelect)
        || toBeSet.contains(toLevelSelectConstraint) || toBeSet.contains(toSiblingSelectConstraint))
        FOwner->ClearSelection();
    if (toBeCleared.contains(toExtendedFocus) && FOwner->FFocusedColumn > 0 && FOwner->HasWindow())
        FOwner->viewport()->update();
    // Without extended focus only the main column can hold the focus; set
    // silently, without the column setter's events.
    if (!FSelectionOptions.contains(toExtendedFocus))
        FOwner->FFocusedColumn = FOwner->Header().GetMainColumn();
}

void TCustomDataTreeOptions::SetMiscOptions(TDTMiscOptions value)
{
    if (value == FMiscOptions)
        return;
    const TDTMiscOptions toBeSet = value - FMiscOptions;
    const TDTMiscOptions toBeCleared = FMiscOptions - value;
    FMiscOptions = value;
    // Without a full repaint a resize paints only the strip it uncovers.
    if (toBeSet.contains(toFullRepaintOnResize) || toBeCleared.contains(toFullRepaintOnResize)) {
        const bool staticContents = !value.contains(toFullRepaintOnResize);
        FOwner->setAttribute(Qt::WA_StaticContents, staticContents);
        FOwner->viewport()->setAttribute(Qt::WA_StaticContents, staticContents);
    }
    if (FOwner->IsLoading() || !FOwner->HasWindow())
        return;
    if (toBeSet.contains(toCheckSupport) || toBeCleared.contains(toCheckSupport))
        FOwner->viewport()->update();
    if (toBeSet.contains(toEditOnDblClick))
        FMiscOptions -= toToggleOnDblClick;
    if (toBeCleared.contains(toAcceptOLEDrop))
        FOwner->viewport()->setAcceptDrops(false);
    if (toBeSet.contains(toAcceptOLEDrop))
        FOwner->viewport()->setAcceptDrops(true);
    if (toBeSet.contains(toVariableNodeHeight)) {
        FOwner->BeginUpdate();
        try {
            FOwner->ReinitNode(nullptr, true);
        } catch (const ETreeGone&) {
            throw;
        } catch (...) {
            FOwner->EndUpdate();
            throw;
        }
        FOwner->EndUpdate();
    }
    // Check boxes came or went: the rows' text moved.
    FOwner->KeepEditOnItsRow();
}

void TCustomDataTreeOptions::SetPaintOptions(TDTPaintOptions value)
{
    if (value == FPaintOptions)
        return;
    // Showing filtered rows or not changes how many rows there are. The
    // update and the stop of the validation run handlers, which may delete
    // rows: they go while the old option still counts them, and the walk
    // below then counts the rows left.
    const bool filteredSwitch
        = !FOwner->IsLoading() && ((value - FPaintOptions) + (FPaintOptions - value)).contains(toShowFilteredNodes);
    const bool window = filteredSwitch && FOwner->HasWindow();
    if (window)
        FOwner->BeginUpdate();
    if (filteredSwitch)
        FOwner->InterruptValidation();
    // Those handlers may have set options themselves, this very change too:
    // what is left to change is taken from the options as they are now, so
    // the filtered rows are not counted in or out a second time.
    TDTPaintOptions toBeSet = value - FPaintOptions;
    const TDTPaintOptions toBeCleared = FPaintOptions - value;
    const bool walkFiltered = filteredSwitch && (toBeSet + toBeCleared).contains(toShowFilteredNodes);
    if (value == FPaintOptions) {
        if (window)
            FOwner->EndUpdate();
        return;
    }
    FPaintOptions = value;
    if (toBeSet.contains(toFixedIndent)) {
        FPaintOptions += toShowRoot;
        toBeSet += toShowRoot;
    }
    const TDTPaintOptions changed = toBeSet + toBeCleared;
    if (walkFiltered) {
        const bool switchedOn = FPaintOptions.contains(toShowFilteredNodes);
        // Walk every node without initialising anything.
        for (PDataNode run = FOwner->GetFirstNoInit(); run; run = FOwner->GetNextNoInit(run)) {
            if (!run->States.contains(vsFiltered))
                continue;
            if (FOwner->GetFullyVisible(run)) {
                if (switchedOn)
                    ++FOwner->FVisibleCount;
                else
                    --FOwner->FVisibleCount;
            }
            FOwner->AdjustTotalHeight(run, switchedOn ? int64_t(run->NodeHeight) : -int64_t(run->NodeHeight), true);
        }
    }
    if (window)
        FOwner->EndUpdate();
    // Filtered rows came or went: an edited row moved, or is no longer shown.
    if (walkFiltered)
        FOwner->KeepEditOnItsRow();
    if (changed.contains(toChildrenAbove)) {
        // The rows change order: positions cached from the old order are
        // stale, also in a tree without a window that cached them itself.
        FOwner->StopValidationWalk();
        FOwner->InvalidateCache();
        if (FOwner->HasWindow() && !FOwner->IsLoading() && FOwner->UpdateCount() == 0)
            FOwner->ValidateCache();
    }
    if (!FOwner->HasWindow())
        return;
    if (FOwner->IsLoading())
        return;
    if (changed.contains(toThemeAware)) {
        if (toBeSet.contains(toThemeAware))
            FOwner->DoStateChange({tsUseThemes});
        else
            FOwner->DoStateChange({}, {tsUseThemes});
    }
    FOwner->OptionsChanged();
    // The root's lines, the buttons or the indent moved the rows' text.
    FOwner->KeepEditOnItsRow();
}

void TCustomDataTreeOptions::AssignTo(TCustomDataTreeOptions& dest) const
{
    dest.SetPaintOptions(FPaintOptions);
    dest.SetAnimationOptions(FAnimationOptions);
    dest.SetAutoOptions(FAutoOptions);
    dest.SetSelectionOptions(FSelectionOptions);
    dest.SetMiscOptions(FMiscOptions);
}
