#pragma once

#include <filesystem>
#include <memory>

namespace quorl {

class FormulaImages;
class PerformanceTrace;
class Scheduler;

// The application's one set of formula images: the cache in front of the typesetter that runs
// from "typesetter" beside the program (`programFolder`; the running program's folder when
// empty), drawing with QtSvg. The typesetter starts with the first formula asked for.
std::shared_ptr<FormulaImages>
makeApplicationFormulaImages(Scheduler& main, std::filesystem::path programFolder = {},
                             PerformanceTrace* trace = nullptr);

} // namespace quorl
