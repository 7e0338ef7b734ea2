#include "cli/cli.h"

namespace tessik_cli {

ActionError run_convert(const ConvertArgs&, Io) {
  return std::string("the 'convert' command is not available in this build yet");
}

}  // namespace tessik_cli
