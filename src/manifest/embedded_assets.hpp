#pragma once
// The program's own asset set, packed from the asset root when the program is built
// (target tovane_embedded_assets).

#include "manifest/asset_set.hpp"

namespace tovane::manifest {

asset_set embedded_asset_table();

}  // namespace tovane::manifest
