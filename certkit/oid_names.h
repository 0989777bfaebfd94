// The registry of object-identifier names: the familiar display names of
// common algorithms, name attributes and extended key usages. A constant
// table; any thread.
#pragma once

#include <string>

namespace certkit {

enum class OidGroup {
  kAny,  // every group, in the order hash, signature, public key, attribute, key usage
  kEnhancedKeyUsage,
};

// The registered name, or null.
const char* OidName(const std::string& dotted, OidGroup group);

}  // namespace certkit
