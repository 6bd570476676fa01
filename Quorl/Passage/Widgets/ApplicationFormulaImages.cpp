/*
 * Builds the typesetter for the program's folder and hands it, with the scheduler and the drawing
 * function, to the cache, which callers see only as FormulaImages.
 */
#include "Quorl/Passage/Widgets/ApplicationFormulaImages.hpp"

#include "Quorl/Passage/FormulaImageCache.hpp"
#include "Quorl/Passage/Widgets/FormulaArt.hpp"

#include <QCoreApplication>

namespace quorl {

std::shared_ptr<FormulaImages> makeApplicationFormulaImages(Scheduler& main,
                                                            std::filesystem::path programFolder,
                                                            PerformanceTrace* trace) {
  if (programFolder.empty()) {
    // Needs the application object, so pass a folder when calling before that exists.
    programFolder = QCoreApplication::applicationDirPath().toStdString();
  }
  auto typesetter = std::make_shared<FormulaTypesetter>(
      main, typesetterProgram(typesetterFolder(programFolder)), trace);
  return std::make_shared<FormulaImageCache>(main, std::move(typesetter), &FormulaArt::make);
}

} // namespace quorl
