#pragma once

// What another device of the library needs to offer a custom connection or a tool server too.

#include "QuorlCore/Platform/JSON.hpp"

#include <string>

namespace quorl {

struct RouteHint {
  std::string id;      // the connection's or tool server's identifier
  std::string name;    // its display name
  std::string address; // its base address, an absolute URL

  // Whether another device could reach the address: a named, valid http(s) address whose host is
  // not loopback, unspecified, zone-scoped or a local host name. Private networks count.
  bool isPortable() const;

  friend bool operator==(const RouteHint&, const RouteHint&) = default;
};

// {"id", "name", "address"}, all required.
void writeJSON(JSONWriter& w, const RouteHint& hint);
void readJSON(const JSONValue& v, RouteHint& hint);

} // namespace quorl
