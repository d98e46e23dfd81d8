#pragma once
#include <map>
#include <set>
#include <string>

namespace tavok {

// The floors to write on a card: unit number to its floors, both in
// ascending order.
using FloorMap = std::map<int, std::set<int>>;

// "unit:floor#floor;unit:floor...": items split at ";", each at ":" and its
// floors at "#", empty pieces dropped, numbers read with toInt. An item with
// fewer than two parts is ignored, parts after the second too; the floors
// of a unit named twice are merged.
FloorMap parseFloorMap(const std::string& text);

}  // namespace tavok
