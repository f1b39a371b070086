#pragma once

// The JSON forms of the manifest's records. A Release refuses unknown members wherever it is
// read, also inside records that skip them.

#include <type_traits>

#include "nkbase/json.h"
#include "nkupdate/manifest.h"

namespace nkupdate::manifest {

// All eleven members required, in table order; unknown members refused.
const nkbase::json::Record<Release>& json_record(std::type_identity<Release>);
// `channel` may be missing ("stable"); every entry of `releases` read as a Release.
const nkbase::json::Record<Manifest>& json_record(std::type_identity<Manifest>);
// `payload` and `signature`, both required, nothing else.
const nkbase::json::Record<Envelope>& json_record(std::type_identity<Envelope>);

}  // namespace nkupdate::manifest
