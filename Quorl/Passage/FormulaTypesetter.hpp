#pragma once

// The client of the formula typesetter: one node process running MathJax
// (Passage/Typesetter/typeset.mjs), spoken to in JSON lines over its pipes.
//
// Invariants kept here (FormulaTypesetter::typeset, FormulaTypesetter::exited):
// - The main thread never waits on the worker: starting it, writing to it and reading from it run
//   on the worker's own threads, and answers come back through the scheduler's main queue.
// - The worker starts with the first formula. When it ends or cannot start, it is started once
//   more and the formulas it still owed are asked again; when that one ends too, the typesetter
//   stops for good (a trace line says so) and every formula owed or asked later answers
//   `unavailable`.
// - Every request is answered exactly once, on the main queue, and never inside `typeset`; the
//   answer's JSON is read on the worker's reader thread, so the main queue only hands it over.

#include "QuorlCore/Platform/Scheduler.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace quorl {

class PerformanceTrace;

// One formula as the typesetter set it. Lengths are in ems of the font size it is drawn at.
struct TypesetFormula {
  // An SVG document in black ink on nothing.
  std::string svg;
  double width = 0;
  // Ascent plus depth.
  double height = 0;
  // How far the formula reaches below its baseline.
  double depth = 0;

  friend bool operator==(const TypesetFormula&, const TypesetFormula&) = default;
};

enum class TypesetOutcome {
  typeset,
  // The typesetter read the LaTeX and refused it.
  rejected,
  // The typesetter is not running and will not run again.
  unavailable,
};

struct TypesetAnswer {
  TypesetOutcome outcome = TypesetOutcome::unavailable;
  // Set exactly when `outcome` is typeset.
  std::optional<TypesetFormula> formula;
};

// What the formula images ask of a typesetter.
class FormulaTypesetting {
 public:
  virtual ~FormulaTypesetting() = default;
  // Sets `latex` in display or text style; `done` runs later on the main queue with the answer.
  virtual void typeset(std::string latex, bool display,
                       std::function<void(TypesetAnswer)> done) = 0;
  // The typesetter has given up; everything asked of it answers unavailable.
  virtual bool stopped() const = 0;
};

// How to start the worker: its argv (a program and its arguments, never a shell line) and its
// environment.
struct TypesetterProgram {
  std::vector<std::string> arguments;
  std::map<std::string, std::string> environment;
};

// The worker's script in its folder, run by the node found on the PATH, with the environment this
// process may hand on. The script finds its npm packages through node's own lookup from where the
// script really lies (beside it when installed, the repository's node_modules in a checkout).
TypesetterProgram typesetterProgram(const std::filesystem::path& folder);
// The typesetter's folder for a program in `programFolder`: "typesetter" beside the program, which
// the build links to the sources and installing fills with the script and its packages.
std::filesystem::path typesetterFolder(const std::filesystem::path& programFolder);

class FormulaTypesetter final : public FormulaTypesetting {
 public:
  // `trace`: where the worker's restart and stop are recorded; the shared trace when none.
  FormulaTypesetter(Scheduler& main, TypesetterProgram program, PerformanceTrace* trace = nullptr);
  ~FormulaTypesetter() override;
  FormulaTypesetter(const FormulaTypesetter&) = delete;
  FormulaTypesetter& operator=(const FormulaTypesetter&) = delete;

  void typeset(std::string latex, bool display, std::function<void(TypesetAnswer)> done) override;
  bool stopped() const override { return stopped_; }

  // Workers started so far, the restart included.
  int starts() const { return starts_; }
  // Requests sent and not answered yet.
  std::size_t owed() const { return owed_.size(); }

 private:
  class Worker;
  struct Request {
    std::string latex;
    bool display = false;
    std::function<void(TypesetAnswer)> done;
  };

  void start();
  void send(std::int64_t id, const Request& request);
  void received(int generation, std::int64_t id, TypesetAnswer answer);
  void exited(int generation, const std::string& reason);

  Scheduler& main_;
  TypesetterProgram program_;
  PerformanceTrace* trace_;
  // Checked by work posted from the worker's threads: gone once this object is.
  std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);
  std::unique_ptr<Worker> worker_;
  int generation_ = 0;
  int starts_ = 0;
  bool stopped_ = false;
  std::int64_t nextID_ = 1;
  std::map<std::int64_t, Request> owed_;
};

} // namespace quorl
