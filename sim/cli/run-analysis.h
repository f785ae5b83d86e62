#pragma once
// --coverage, --profile and --profile-folded: a recorder watching the simulator's core for the
// boots, and the files written from it at the end.

#include <filesystem>
#include <iosfwd>
#include <memory>

#include "analysis/code-map.h"
#include "analysis/execution-recorder.h"
#include "cli/options.h"
#include "debuginfo/symbolizer.h"
#include "simulator/simulator.h"

namespace velmo::sim::cli {

class RunAnalysis {
 public:
  // Null when the options ask for none of the outputs. Says on `diagnostics` when the image has
  // no line information.
  static std::unique_ptr<RunAnalysis> attach(Simulator& sim, const CliOptions& options,
                                             const Symbolizer* symbols, std::ostream& diagnostics);
  RunAnalysis(Simulator& sim, const CliOptions& options, const Symbolizer* symbols);
  ~RunAnalysis();
  RunAnalysis(const RunAnalysis&) = delete;
  RunAnalysis& operator=(const RunAnalysis&) = delete;

  // Ends the record and writes the files asked for. Throws std::runtime_error for a file that
  // cannot be written.
  void write();
  const analysis::ExecutionRecorder& record() const { return recorder_; }

 private:
  Simulator& sim_;
  const CliOptions& options_;
  analysis::CodeMap map_;
  analysis::ExecutionRecorder recorder_;
};

}  // namespace velmo::sim::cli
