#include "QuorlCore/Archive/PortableFile.hpp"
#include "QuorlCore/Archive/Attachments.hpp"
#include "QuorlCore/Store/Library.hpp"

#include <algorithm>

namespace quorl {

void PortableFile::attach(Draft& draft, Library& library) const {
  std::string id = AttachmentStore(library).store(data);
  if (!kind) {
    auto& images = draft.images;
    if (!images) images.emplace();
    if (std::find(images->begin(), images->end(), id) == images->end()) images->push_back(id);
    return;
  }
  Attachment file{.id = std::move(id), .name = name, .kind = *kind};
  auto& files = draft.files;
  if (!files) files.emplace();
  // The same bytes under two names are two entries sharing one stored copy.
  if (std::find(files->begin(), files->end(), file) == files->end()) files->push_back(file);
}

} // namespace quorl
