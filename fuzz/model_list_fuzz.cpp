// A custom server's `/models` answer on any bytes: it reads to a catalogue or fails with a
// sentence naming the connection; the catalogue is sorted, names every model once under the
// connection, and stores and reads back unchanged.

#include "QuorlCore/Platform/AppError.hpp"
#include "QuorlCore/Providers/CustomEndpoint.hpp"
#include "fuzz/FuzzCheck.hpp"

#include <cstddef>
#include <cstdint>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorl;
  using fuzzing::check;
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const ChatConnection connection{.id = "c1", .name = "Local", .baseURL = "http://127.0.0.1:1"};
  ModelList list;
  try {
    list = readModelList(body, connection);
  } catch (const AppError& e) {
    check(e.message().starts_with("Local sent a model list that can’t be read."));
    return 0;
  }
  for (std::size_t i = 0; i < list.models.size(); ++i) {
    const CatalogModel& model = list.models[i];
    check(model.id.starts_with("@c1/") && model.id.size() > 4);
    check(i == 0 || list.models[i - 1].id < model.id);
  }
  check(decodeJSON<std::vector<CatalogModel>>(encodeJSON(list.models)) == list.models);
  return 0;
}
