#pragma once

#include "QuorlCore/Model/Draft.hpp"
#include "QuorlCore/Model/MessageInfo.hpp"

#include <optional>
#include <string>

namespace quorl {

class Library;

// A file carried by value: what an agent attaches, or what the user drops or pastes.
struct PortableFile {
  std::string name;
  // Absent for a picture.
  std::optional<Attachment::Kind> kind;
  std::string data;

  // Stores the bytes and adds the file to the draft's pictures or files, once per identifier (and
  // name and kind, for files). Joins the open transaction; on failure the draft is unchanged.
  void attach(Draft& draft, Library& library) const;

  friend bool operator==(const PortableFile&, const PortableFile&) = default;
};

} // namespace quorl
