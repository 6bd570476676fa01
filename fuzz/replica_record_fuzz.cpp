// A replicated record's payload on any bytes, as another device or build may have written it: it
// decodes to one record or fails with a sentence; a decoded record has a name, a stamp, a format
// generation of a known reader and its chat, and survives its own payload unchanged.

#include "QuorlCore/Replica/ReplicaRecord.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorl;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  ReplicaRecord record;
  try {
    decodeJSON(text, record);
  } catch (const JSONError&) {
    return 0;
  }
  if (!(decodeJSON<ReplicaRecord>(encodeJSON(record)) == record)) std::abort();
  if (record.key().empty() || record.stamp().empty()) std::abort();
  const int format = record.cloudFormat();
  if (format < 1 || format > 7 || format == 4) std::abort();
  (void)record.payloadChat();
  return 0;
}
