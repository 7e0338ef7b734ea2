// `lvs`: the whole check, from the caller's settings to the report text and
// the verdict counts.
#include "cli/operations.h"

namespace tessik_cli {

std::string verdict_line(const LvsVerdict& v) {
  if (v.ok) return "LVS PASSED";
  const size_t total =
      v.instance_errors + v.net_errors + v.port_errors + v.open_errors + v.short_errors;
  return "LVS FAILED: " + std::to_string(total) + " error(s) (" +
         std::to_string(v.instance_errors) + " instance, " + std::to_string(v.net_errors) +
         " net, " + std::to_string(v.port_errors) + " port, " + std::to_string(v.open_errors) +
         " open, " + std::to_string(v.short_errors) + " short)";
}

OperationResult<LvsRun> lvs(const LvsOptions&) {
  // The comparison engine is not part of the library yet; a run must never
  // look like a pass.
  return OperationError{"the 'lvs' command is not available in this build yet"};
}

}  // namespace tessik_cli
