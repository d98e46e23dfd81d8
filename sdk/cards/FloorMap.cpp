#include "sdk/cards/FloorMap.h"

#include "utility/text/TextHelpers.h"

namespace tavok {

FloorMap parseFloorMap(const std::string& text) {
  FloorMap floors;
  for (const std::string& item : splitText(text, ";")) {
    std::vector<std::string> parts = splitText(item, ":");
    if (parts.size() < 2) continue;
    // Creates the unit even when no floor follows: "3:#" gives unit 3 an empty set.
    std::set<int>& unitFloors = floors[toInt(parts[0])];
    for (const std::string& floor : splitText(parts[1], "#")) unitFloors.insert(toInt(floor));
  }
  return floors;
}

}  // namespace tavok
