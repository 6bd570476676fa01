#pragma once

// The Storage page's figures and texts: what the library's attachments take, what only the
// recovery copies on this machine hold, and the image optimisation's progress and outcome. The
// figures are read when the page shows and again when an optimisation ends; reading never writes.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace quorl {

class Library;
class ImageOptimization;

class AttachmentStorage {
 public:
  static constexpr std::string_view header = "Attachment storage";
  static constexpr std::string_view referencedRow = "Referenced attachments";
  static constexpr std::string_view recoveryRow = "Offline draft recovery on this Mac";
  static constexpr std::string_view optimizeButton = "Optimize images";

  AttachmentStorage(Library& library, ImageOptimization& optimization)
      : library_(library), optimization_(optimization) {}

  // Bytes of the attachments some message refers to; none until first read.
  const std::optional<std::int64_t>& total() const { return total_; }
  // Bytes held only as recovery copies.
  std::int64_t recoveryBytes() const { return recoveryBytes_; }
  const std::optional<std::string>& readError() const { return readError_; }

  // Reads both figures again, unless an optimisation runs. A failure keeps the figures not yet
  // read and names the failure.
  void refresh();

  // "Replaces images … up to 1,600 pixels …", the long edge in the locale's digits.
  static std::string explanation(std::string_view locale);
  // "Checked N of M images".
  std::string progressLabel() const;
  // The progress bar's total: at least 1.
  int progressTotal() const;
  // The last run's outcome; none while running or before any run.
  std::optional<std::string> outcome() const;
  // The optimisation's error, else the read error, else none.
  std::optional<std::string> errorLine() const;

 private:
  Library& library_;
  ImageOptimization& optimization_;
  std::optional<std::int64_t> total_;
  std::int64_t recoveryBytes_ = 0;
  std::optional<std::string> readError_;
};

} // namespace quorl
