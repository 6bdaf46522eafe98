#pragma once
// Where a node of a dataset stands: a rescan replaces the dataset's tree,
// and the sources of the tree it replaced keep their dataset but no longer
// belong to it.

#include "pnd/dataset/Dataset.h"
#include "pnd/dataset/GroupInfo.h"
#include "pnd/dataset/ItemInfo.h"

namespace pnd {

// The top of the tree that holds the node; null for a node without a
// parent, or once the groups above it have gone.
inline GroupRef treeTop(const ItemRef& node) {
  GroupRef top = node ? node->parent() : nullptr;
  while (top && top->parent()) top = top->parent();
  return top;
}

// The node is in the dataset's present tree.
inline bool inPresentTree(const ItemRef& node, const Dataset& dataset) {
  return dataset.root && treeTop(node) == dataset.root;
}

}  // namespace pnd
