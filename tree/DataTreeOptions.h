// The tree's behaviour switches: five option sets and the export mode, with
// setters that apply a change to the owner tree at once.
#pragma once

#include "tree/DataTreeTypes.h"

class TBaseDataTree;

class TCustomDataTreeOptions {
public:
    static constexpr TDTPaintOptions kDefaultPaintOptions = TDTPaintOptions::fromBits(0x1B60);
    static constexpr TDTAutoOptions kDefaultAutoOptions = TDTAutoOptions::fromBits(0x559);
    static constexpr TDTMiscOptions kDefaultMiscOptions = TDTMiscOptions::fromBits(0x41A9);

    explicit TCustomDataTreeOptions(TBaseDataTree* owner) : FOwner(owner) {}
    virtual ~TCustomDataTreeOptions() = default;

    TBaseDataTree* Owner() const { return FOwner; }

    TDTPaintOptions PaintOptions() const { return FPaintOptions; }
    TDTAnimationOptions AnimationOptions() const { return FAnimationOptions; }
    TDTAutoOptions AutoOptions() const { return FAutoOptions; }
    TDTSelectionOptions SelectionOptions() const { return FSelectionOptions; }
    TDTMiscOptions MiscOptions() const { return FMiscOptions; }
    TDTExportMode ExportMode = emAll;

    virtual void SetPaintOptions(TDTPaintOptions value);
    virtual void SetAnimationOptions(TDTAnimationOptions value);
    virtual void SetAutoOptions(TDTAutoOptions value);
    virtual void SetSelectionOptions(TDTSelectionOptions value);
    virtual void SetMiscOptions(TDTMiscOptions value);

    // Copies the five sets into dest through its setters (not ExportMode).
    virtual void AssignTo(TCustomDataTreeOptions& dest) const;

private:
    TBaseDataTree* FOwner;
    TDTPaintOptions FPaintOptions = kDefaultPaintOptions;
    TDTAnimationOptions FAnimationOptions;
    TDTAutoOptions FAutoOptions = kDefaultAutoOptions;
    TDTSelectionOptions FSelectionOptions;
    TDTMiscOptions FMiscOptions = kDefaultMiscOptions;
};

using TDataTreeOptions = TCustomDataTreeOptions;
