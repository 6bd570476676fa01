/*
 * Picks out of a cloud snapshot what the offer draws, copying the values so the content can be
 * kept and compared without the snapshot.
 */
#include "Quorl/Transcript/CloudOfferContent.hpp"

namespace quorl {

std::optional<CloudOfferContent> CloudOfferContent::of(const CloudSnapshot& cloud,
                                                       std::string_view locale) {
  if (!cloud.prompt) return std::nullopt;
  CloudOfferContent content;
  content.offer = *cloud.prompt;
  content.wording = CloudOfferWording::of(*cloud.prompt, locale);
  // `status` starts out empty, so a quiet snapshot simply leaves it so.
  if (!cloud.quiet()) content.status = cloud.status;
  content.starting = cloud.starting;
  return content;
}

} // namespace quorl
