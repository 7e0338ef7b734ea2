#include "cli/cli.h"

namespace tessik_cli {

ActionError run_extract_ports(const ExtractPortsArgs&, Io) {
  return std::string("the 'extract-ports' command is not available in this build yet");
}

}  // namespace tessik_cli
