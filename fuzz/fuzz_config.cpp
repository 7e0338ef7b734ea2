// libFuzzer target: the project-file readers. The first input byte chooses
// the form (odd: pyproject.toml with its [tool.tessik] table, even:
// tessik.toml), the rest is the file. A text is either refused with a
// ParseError that says why, or read into settings that, merged under no
// caller values, give exactly the file's values and the defaults elsewhere.
// The same bytes written as a file in a fresh directory are found by the
// upward search with the same outcome: used as the source, or passed over
// with the same reason.
#include <stdlib.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <vector>

#include "base/text.h"
#include "core/config/config.h"
#include "support/fuzz_seeds.h"

using tessik_core::TessikError;
using namespace tessik_core::config;
namespace fs = std::filesystem;

namespace {

// A directory of this process for the search to start in; made once.
const fs::path& work_dir() {
  static const fs::path dir = [] {
    std::string tmpl = (fs::temp_directory_path() / "tessik_fuzz_config_XXXXXX").string();
    if (mkdtemp(tmpl.data()) == nullptr) fuzz_fail();
    return fs::path(tmpl);
  }();
  return dir;
}

// The merge with no caller value takes each set value unchanged and the
// default for the rest.
void check_merge(const TessikConfig& c) {
  const auto none = std::nullopt;
  const tessik_core::lvs::LvsConfig out = c.to_lvs_config(none, none, none, none, none, none);
  if (out.tolerance_nm != c.tolerance.value_or(1)) fuzz_fail();
  if (out.short_layers != c.short_layers.value_or(std::vector<Layer>{})) fuzz_fail();
  if (out.connected_layers != c.connected_layers.value_or(std::vector<LayerPair>{})) fuzz_fail();
  if (out.use_pins != c.use_pins.value_or(true)) fuzz_fail();
  if (out.top_cell != c.top_cell) fuzz_fail();
  if (out.top_cell && !pl_netlist::is_valid_utf8(*out.top_cell)) fuzz_fail();
  const auto& eq = out.equivalent_ports;
  if (!c.equivalent_ports) {
    if (eq.is_auto() || !std::get<0>(eq.value).groups.empty()) fuzz_fail();
  } else if (const auto* groups = std::get_if<EquivalentGroups>(&c.equivalent_ports->value)) {
    if (eq.is_auto() || std::get<0>(eq.value).groups != *groups) fuzz_fail();
  } else if (!eq.is_auto()) {
    fuzz_fail();
  }
  // A caller value always wins over the file.
  const auto forced = c.to_lvs_config(7, std::vector<Layer>{{2, 3}}, std::vector<LayerPair>{},
                                      tessik_core::lvs::EquivalentPorts{}, false, "x");
  if (forced.tolerance_nm != 7 || forced.short_layers != std::vector<Layer>{{2, 3}} ||
      !forced.connected_layers.empty() || forced.equivalent_ports.is_auto() || forced.use_pins ||
      forced.top_cell != "x") {
    fuzz_fail();
  }
}

// Writes `text` as `name` in the work directory and runs the search from
// there; the outcome must agree with `parsed` (nullopt: no settings table).
void check_search(std::string_view name, std::string_view text,
                  const tessik_core::Result<std::optional<TessikConfig>>& parsed) {
  const fs::path file = work_dir() / name;
  {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out.write(text.data(), static_cast<std::streamsize>(text.size()));
    if (!out) fuzz_fail();
  }
  const ConfigLoad load = TessikConfig::load_from(work_dir());
  fs::remove(file);
  if (!parsed.ok()) {
    if (load.ignored.empty() || load.ignored.front().path != file ||
        load.ignored.front().reason != parsed.error().text) {
      fuzz_fail();
    }
  } else if (parsed->has_value()) {
    if (load.source != file || !load.ignored.empty() || load.config != **parsed) fuzz_fail();
  } else if (load.source == file || (!load.ignored.empty() && load.ignored.front().path == file)) {
    fuzz_fail();
  }
}

void check_refused(const TessikError& error) {
  if (error.kind != TessikError::Kind::ParseError || error.text.empty()) fuzz_fail();
}

}  // namespace

std::vector<FuzzSeed> fuzz_seeds() {
  const std::string settings =
      "tolerance = 5\n"
      "top-cell = \"chip\"\n"
      "short-layers = [[1, 0], [2, 0]]\n"
      "connected-layers = [[[1, 0], [2, 0]]]\n"
      "use-pins = false\n";
  const std::string groups =
      "equivalent-ports = { mmi = [\"o1\", \"o2\"], \"dc\" = ['a', '''b'''] }\n";
  const std::string pyproject =
      "[project]\nname = \"chip\"\n\n[tool.other]\nx = 1\n\n"
      "[tool.tessik]\n" +
      settings + "equivalent-ports = \"auto\"\n";
  const std::string pyproject_tables =
      "[tool.tessik]\ntolerance = 0x10\n[tool.tessik.equivalent-ports]\nmmi = [\"o1\", \"o2\"]\n";
  const std::string dotted =
      "tool.tessik.short-layers = [ [ 1 , 0 ] , ]\ntool.tessik.top-cell = 'top' # comment\n";
  // Seeds that do not read would start the fuzzer outside the format.
  if (!parse_tessik_toml(settings + groups).ok() || !parse_pyproject_toml(pyproject).ok() ||
      !parse_pyproject_toml(pyproject).value() || !parse_pyproject_toml(pyproject_tables).ok() ||
      !parse_pyproject_toml(dotted).value()) {
    fuzz_fail();
  }
  return {{"tessik.toml", "t" + settings + groups},
          {"tessik_dates.toml", "t" + settings + "when = 1979-05-27T07:32:00Z\n[x]\ny = 1.5e3\n"},
          {"pyproject.toml", "p" + pyproject},
          {"pyproject_tables.toml", "p" + pyproject_tables},
          {"pyproject_dotted.toml", "p" + dotted}};
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const bool pyproject = (data[0] & 1) != 0;
  const std::string_view text(reinterpret_cast<const char*>(data) + 1, size - 1);
  // The file check costs a write and a directory walk; every eighth input
  // (by its last byte) takes it, which still reaches every kind of outcome.
  const bool search = (data[size - 1] & 7) == 0;
  if (pyproject) {
    const auto parsed = parse_pyproject_toml(text);
    if (!parsed.ok()) {
      check_refused(parsed.error());
    } else if (parsed->has_value()) {
      check_merge(**parsed);
    }
    if (search) check_search("pyproject.toml", text, parsed);
  } else {
    const auto parsed = parse_tessik_toml(text);
    if (!parsed.ok()) {
      check_refused(parsed.error());
    } else {
      check_merge(*parsed);
    }
    if (search) {
      const tessik_core::Result<std::optional<TessikConfig>> as_optional =
          parsed.ok() ? tessik_core::Result<std::optional<TessikConfig>>(
                            std::optional<TessikConfig>(*parsed))
                      : tessik_core::Result<std::optional<TessikConfig>>(parsed.error());
      check_search("tessik.toml", text, as_optional);
    }
  }
  return 0;
}
