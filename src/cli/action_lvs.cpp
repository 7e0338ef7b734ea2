/*
 * Answers lvs with a fixed error text and leaves the status untouched.
 */
#include "cli/cli.h"

namespace tessik_cli {

ActionError run_lvs(const LvsArgs&, Io, int&) {
  return std::string("the 'lvs' command is not available in this build yet");
}

}  // namespace tessik_cli
