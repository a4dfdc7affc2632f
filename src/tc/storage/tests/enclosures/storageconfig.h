// The storage configuration's product list: which enclosure product identifiers the array-controller
// code treats as backplanes, read afresh from "storageconfig.xml" by every lookup.
#pragma once

#include <string>
#include <vector>

namespace storageconfig {

inline constexpr const char* titleTag = "storageConfig";
inline constexpr const char* qaciBackPlaneList = "qaciBackPlaneList";

// "storageconfig.xml", in the component's directory.
std::string GetFileName();
// The "productID" texts in document order; {"YBX"} when there is no file or it is unusable (noted for the
// identification, see loadIdentificationList), empty when it has another root or no list.
std::vector<std::string> GetBackPlaneProductList(const std::string& fileName);
// True when a listed identifier contains the key or the key contains it. An empty key or entry
// matches nothing: it would otherwise take every product for a backplane.
bool IsListedBackPlaneProduct(const std::string& fileName, const std::string& key);

}  // namespace storageconfig
