/*
 * Attaches an execution recorder to the simulator when a coverage or profile output is asked for,
 * and writes the files from it after the boots. The recorder observes the simulator from
 * construction until write() or the destructor detaches it. Simulator and options are held by
 * reference, so both must outlive the object.
 */
#include "cli/run-analysis.h"

#include <fstream>
#include <ostream>
#include <stdexcept>

#include "analysis/reports.h"

namespace velmo::sim::cli {
namespace {

template <class Write>
void write_file(const std::filesystem::path& path, Write&& write) {
  // An empty path means this output was not asked for.
  if (path.empty()) return;
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  if (out) write(out);
  out.flush();
  // One test covers a failed open, write or flush, since the stream keeps its error state.
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

std::unique_ptr<RunAnalysis> RunAnalysis::attach(Simulator& sim, const CliOptions& options,
                                                 const Symbolizer* symbols,
                                                 std::ostream& diagnostics) {
  if (options.coverage.empty() && options.profile.empty() && options.profile_folded.empty()) {
    return nullptr;
  }
  auto analysis = std::make_unique<RunAnalysis>(sim, options, symbols);
  // Only a notice: the analysis goes on without line information.
  if (!analysis->map_.has_lines()) {
    diagnostics << "velmo-sim: " << options.image.string()
                << " has no line information: coverage is by instruction address and the "
                   "profile names functions by their entry address\n";
  }
  return analysis;
}

RunAnalysis::RunAnalysis(Simulator& sim, const CliOptions& options, const Symbolizer* symbols)
    : sim_(sim),
      options_(options),
      map_(sim.flash(), symbols),
      recorder_(map_, !options.profile.empty() || !options.profile_folded.empty()) {
  sim_.set_observer(&recorder_);
}

// Detaches even when write() was not reached or threw, so the simulator keeps no pointer to a
// destroyed recorder.
RunAnalysis::~RunAnalysis() { sim_.set_observer(nullptr); }

void RunAnalysis::write() {
  // Detached first, so nothing more is recorded once the record is finished. The files follow in
  // turn, and one that fails leaves those after it unwritten.
  sim_.set_observer(nullptr);
  recorder_.finish();
  write_file(options_.coverage,
             [&](std::ostream& out) { analysis::write_lcov(out, recorder_, options_.image); });
  write_file(options_.profile,
             [&](std::ostream& out) { analysis::write_callgrind(out, recorder_, options_.image); });
  write_file(options_.profile_folded,
             [&](std::ostream& out) { analysis::write_folded(out, recorder_); });
}

}  // namespace velmo::sim::cli
