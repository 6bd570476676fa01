/*
 * Routes a validated tool call to the handler registered for its tool. A forwarded handler runs at
 * once, before any library is opened; a reading handler gets a library opened read-only for this
 * call, then an optional preparation, then one transaction that either resumes stored pages from a
 * cursor or reads afresh. A tool sits in at most one of the two handler maps, because registering
 * it in one removes it from the other.
 */
#include "mcp-server/ToolDispatch.hpp"

#include "QuorlCore/Store/Library.hpp"
#include "mcp-server/ListingsDispatch.hpp"
#include "mcp-server/ReadChat.hpp"

#include <system_error>

namespace quorl {

std::filesystem::path ToolContext::libraryFile() const {
  return file ? *file : Library::applicationPath();
}

std::unique_ptr<Library> openReader(const std::filesystem::path& file, std::string_view program) {
  // With the error_code overload, a path that can't be examined counts as missing and gets this
  // sentence instead of a filesystem exception.
  std::error_code error;
  if (!std::filesystem::is_regular_file(file, error)) {
    throw AppError("There is no Quorl library at " + file.string() +
                   ". Open Quorl once to create it, or start quorl-mcp with --library and the "
                   "library's path.");
  }
  // Only the version error is reworded; other failures to open pass through unchanged.
  try {
    return Library::openReadOnly(file);
  } catch (const LibraryVersionError& newer) {
    throw AppError(newer.message() +
                   " Reconnect the Quorl MCP server to load the current helper at " +
                   std::string(program) + ".");
  }
}

void ToolDispatch::reading(ReaderTool tool, Reading read, Preparing prepare) {
  forwarded_.erase(tool);
  reading_[tool] = ReadingHandler{std::move(read), std::move(prepare)};
}

void ToolDispatch::paged(ReaderTool tool, Paging pages, Preparing prepare) {
  reading(
      tool,
      [pages = std::move(pages)](Library& library, const ToolRequest& call, PageCache& cache) {
        // The signature ties the stored pages to this call, so run() can resume them from a cursor
        // without calling `pages` again.
        return cache.start(pages(library, call), call.signature);
      },
      std::move(prepare));
}

void ToolDispatch::forwarded(ReaderTool tool, Forwarded forward) {
  reading_.erase(tool);
  forwarded_[tool] = std::move(forward);
}

bool ToolDispatch::handles(ReaderTool tool) const {
  return reading_.contains(tool) || forwarded_.contains(tool);
}

ToolAnswer ToolDispatch::run(const ToolRequest& call, ToolContext& context) const {
  if (auto forward = forwarded_.find(call.tool); forward != forwarded_.end()) {
    return forward->second(call, context);
  }
  auto handler = reading_.find(call.tool);
  if (handler == reading_.end()) {
    throw AppError("This build of quorl-mcp can’t run " +
                   std::string(ReaderTools::name(call.tool)) +
                   " yet. Update Quorl and reconnect its MCP server.");
  }
  // A reading tool needs context.pages set beforehand; a forwarded call has already returned by
  // this point.
  PageCache& pages = *context.pages;
  std::unique_ptr<Library> library = openReader(context.libraryFile(), context.program);
  // A wait polls the library and must see each commit, so it runs before the read transaction.
  if (!call.cursor && handler->second.prepare) handler->second.prepare(*library, call);
  JSONObject content = library->transaction([&] {
    // The check shares the transaction with the resume or read that follows, so they see the same
    // state of the library.
    pages.checkVisibility(*library);
    if (call.cursor) return pages.resume(*call.cursor, call.signature);
    return handler->second.read(*library, call, pages);
  });
  return ToolAnswer{std::move(content), std::nullopt};
}

ToolDispatch ToolDispatch::standard() {
  ToolDispatch dispatch;
  dispatch.paged(ReaderTool::chat, readChatPages, waitForFocusedReplies);
  registerListingTools(dispatch);
  return dispatch;
}

} // namespace quorl
