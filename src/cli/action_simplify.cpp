#include "cli/cli.h"

namespace tessik_cli {

ActionError run_simplify(const SimplifyArgs&, Io) {
  return std::string("the 'simplify' command is not available in this build yet");
}

}  // namespace tessik_cli
