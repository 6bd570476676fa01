// A model catalogue on any bytes, as a service might list it: it decodes to entries or fails with
// a sentence; every entry's descriptions, compact names and icon are made without failing, and
// the entries store and read back unchanged.

#include "QuorlCore/Providers/CatalogModel.hpp"
#include "QuorlCore/Providers/CompactModelName.hpp"
#include "QuorlCore/Providers/ModelIconName.hpp"
#include "QuorlCore/Providers/ModelQuery.hpp"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <set>
#include <string_view>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace quorl;
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  std::vector<CatalogModel> models;
  try {
    decodeJSON(text, models);
  } catch (const JSONError&) {
    return 0;
  }
  if (!(decodeJSON<std::vector<CatalogModel>>(encodeJSON(models)) == models)) std::abort();

  std::map<std::string, CompactModelName> names;
  const ModelQuery query("has:vision provider:acme has:images param:tools");
  for (const CatalogModel& model : models) {
    (void)model.summary();
    (void)model.brief();
    (void)model.publisher();
    (void)model.title();
    (void)model.draws();
    (void)query.accepts(model.id, model);
    (void)ModelID::iconName(model.id);
    (void)ModelID::provider(model.id);
    names.emplace(model.id, CompactModelName(model.id, model.name));
  }
  const auto labels = CompactModelName::labels(names);
  if (labels.size() != names.size()) std::abort();
  if (names.size() >= 2) {
    std::set<std::string> distinct;
    for (const auto& [id, label] : labels) distinct.insert(label);
    if (distinct.size() != labels.size()) std::abort();
  }
  return 0;
}
