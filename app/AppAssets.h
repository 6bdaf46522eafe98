// The program's asset table: the two networks and the icons carried inside
// the program, the sample photograph and the release notes beside it.
#pragma once

#include <string>
#include <vector>

namespace corvane {

// Registers every entry with the kit's asset store (again when called
// again).
void registerAppAssets();
// Every asset name of the table, in the table's order.
const std::vector<std::string>& appAssetNames();

}  // namespace corvane
