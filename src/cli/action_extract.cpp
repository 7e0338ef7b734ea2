#include "cli/cli.h"

namespace tessik_cli {

ActionError run_extract(const ExtractArgs&, Io) {
  return std::string("the 'extract' command is not available in this build yet");
}

}  // namespace tessik_cli
