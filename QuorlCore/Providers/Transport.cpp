/*
 * Supplies the answers a transport gives for operations it doesn't override: empty lists, missing
 * usage or a failure with a sentence. They go through `finish`, so even these ready-made results
 * arrive later from the scheduler.
 */
#include "QuorlCore/Providers/Transport.hpp"

namespace quorl {

void Transport::transcribers(CancellationToken cancel, Done<std::vector<CatalogModel>> done) {
  finish(std::move(cancel), std::move(done),
         Result<std::vector<CatalogModel>>(std::vector<CatalogModel>()));
}

void Transport::transcribe(std::string, std::string, std::string, CancellationToken cancel,
                           Done<std::string> done) {
  finish(std::move(cancel), std::move(done),
         Result<std::string>::failure(
             std::make_exception_ptr(AppError("This connection can't transcribe"))));
}

void Transport::draw(RequestBody, CancellationToken cancel, Done<Drawn> done) {
  finish(std::move(cancel), std::move(done),
         Result<Drawn>::failure(
             std::make_exception_ptr(AppError("This connection can't generate images"))));
}

void Transport::spent(std::string, CancellationToken cancel, Done<std::optional<Usage>> done) {
  finish(std::move(cancel), std::move(done), Result<std::optional<Usage>>(std::nullopt));
}

// A body without tools keeps the encoder's output; one with tools is parsed and written again with
// sorted keys.
std::string Transport::wire(const RequestBody& body) {
  std::string json = encodeJSON(body);
  if (body.tools.empty()) return json;
  return sortedJSON(parseJSON(json));
}

} // namespace quorl
