// The text tree: a tree whose nodes show texts asked from events. The
// explorer tree of the folder browser derives from it.
#pragma once

#include "tree/DataTrees.h"

class TCustomDataStringTree : public TBaseDataTree {
    Q_OBJECT

public:
    explicit TCustomDataStringTree(QWidget* parent = nullptr) : TBaseDataTree(parent) {}
};

class TDataStringTree : public TCustomDataStringTree {
    Q_OBJECT

public:
    explicit TDataStringTree(QWidget* parent = nullptr) : TCustomDataStringTree(parent) {}
};
