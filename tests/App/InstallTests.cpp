/*
 * Checks that the programs find their helpers beside themselves, first in the build folder and
 * then in a tree installed into a temporary prefix. The installed tests use a fixture that runs
 * the install step anew for each of them, so they share no files. They follow the command links,
 * load the PDF module at run time as a separate library, and read the desktop files as plain text.
 */
#include "QuorlCore/Platform/PDFTextModule/PDFTextModule.hpp"
#include "QuorlCore/Platform/SharedLibrary.hpp"
#include "QuorlCore/Tools/MCPPipes.hpp"

#include "tests/App/InstalledTree.hpp"
#include "tests/Store/LibraryTestSupport.hpp"
#include "tests/Store/PDFFixture.hpp"

#include <QProcess>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>

namespace quorl {
namespace QUORL_FILE_SCOPE {

// A missing file gives an empty string, so the searches in it fail instead of throwing.
std::string contents(const std::filesystem::path& file) {
  std::ifstream in(file, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), {});
}

TEST(BuiltTreeTest, TheBuiltInLibraryServerIsFoundBesideTheBuiltProgram) {
  const auto folder = std::filesystem::path(QUORL_PROGRAM).parent_path();
  // The library path is merely handed to the description of the server; no such file is needed
  // here.
  const MCPServer server = bundledLibraryServer(folder.string(), "/data/library.sqlite3");
  EXPECT_TRUE(std::filesystem::is_regular_file(server.address));
  EXPECT_EQ(server.catalog.size(), 8u);
}

using testing::InstalledTreeTest;

TEST_F(InstalledTreeTest, TheBuiltInLibraryServerIsFoundBesideTheInstalledProgram) {
  // The program resolves its own path through the command's link and looks beside itself.
  EXPECT_EQ(std::filesystem::canonical(prefix / "bin" / "quorl"),
            std::filesystem::canonical(programs / "quorl"));
  EXPECT_EQ(std::filesystem::canonical(prefix / "bin" / "quorl-mcp"),
            std::filesystem::canonical(programs / "quorl-mcp"));
  const MCPServer server = bundledLibraryServer(programs.string(), "/data/library.sqlite3");
  EXPECT_EQ(server.address, (programs / "quorl-mcp").string());
  EXPECT_TRUE(server.isBundledLibrary());
  std::vector<std::string> tools;
  for (const auto& tool : server.catalog) tools.push_back(tool.name);
  EXPECT_EQ(tools.size(), 8u);
  // The count alone would not notice one tool swapped for another, so one is also looked up by
  // name.
  EXPECT_NE(std::find(tools.begin(), tools.end(), "read_attachment"), tools.end());
}

// The application reads PDF text through a module it looks for beside itself once installed; the
// build folder it came from may be gone.
TEST_F(InstalledTreeTest, ThePDFTextModuleIsInstalledBesideTheProgramsAndReadsPDFs) {
  const auto module = programs / "libquorl-pdftext.so";
  ASSERT_TRUE(std::filesystem::is_regular_file(module));
  // Must stay alive as long as `pageTexts` is used, because the function's code lives in the
  // loaded module.
  const SharedLibrary loaded(module.c_str(), "The installed PDF text module can't be opened.");
  // The type comes from the module's header, so the call below is checked against the declared
  // signature although the function is found by name at run time.
  decltype(&quorl_pdf_page_texts) pageTexts = nullptr;
  loaded.bind(pageTexts, "quorl_pdf_page_texts");
  const std::string pdf = testing::makePDF({"Installed helper"});
  std::vector<std::string> pages;
  // Captures nothing, so it can be passed as a plain function pointer; the list of pages travels
  // through `context` instead. A page without text arrives as null and is kept as an empty string,
  // which keeps the page count right.
  const auto page = [](void* context, const char* text, std::size_t length) {
    static_cast<std::vector<std::string>*>(context)->emplace_back(text ? text : "",
                                                                  text ? length : 0);
  };
  ASSERT_GE(pageTexts(pdf.data(), pdf.size(), page, &pages), 0);
  ASSERT_EQ(pages.size(), 1u);
  EXPECT_NE(pages[0].find("Installed helper"), std::string::npos);
}

TEST_F(InstalledTreeTest, TheDesktopEntryHandlesQuorlLinks) {
  const std::string entry = contents(prefix / "share" / "applications" / "quorl.desktop");
  // The line breaks on both sides pin the whole line: a further type or a changed argument would
  // not match.
  EXPECT_NE(entry.find("\nMimeType=x-scheme-handler/quorl;\n"), std::string::npos);
  EXPECT_NE(entry.find("\nExec=quorl %U\n"), std::string::npos);
  const std::string metainfo =
      contents(prefix / "share" / "metainfo" / "app.quorl.Quorl.metainfo.xml");
  EXPECT_NE(metainfo.find("<launchable type=\"desktop-id\">quorl.desktop</launchable>"),
            std::string::npos);
}

} // namespace QUORL_FILE_SCOPE
} // namespace quorl
