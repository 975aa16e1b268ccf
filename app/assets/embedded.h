#pragma once

// The program's own pages, compiled in (library mirel_assets_embedded, generated from the
// page build at build time).

#include "app/assets/asset_store.h"

namespace assets {

// The store of this build's pages. Cheap (it only points at static tables); never fails.
AssetStore embedded_store();

} // namespace assets
