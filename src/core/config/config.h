// The project configuration file: LVS settings kept in "tessik.toml" or in
// the [tool.tessik] table of "pyproject.toml", found from the current
// directory upwards and merged under the caller's own values.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/error.h"
#include "core/lvs/lvs_config.h"

namespace tessik_core::config {

using lvs::EquivalentGroups;
using lvs::Layer;
using lvs::LayerPair;

// "equivalent-ports": the text "auto" (exactly), or a table from component
// name to the port names that form one group.
struct EquivalentPortsConfig {
  struct AutoLiteral {
    friend bool operator==(const AutoLiteral&, const AutoLiteral&) = default;
  };
  std::variant<AutoLiteral, EquivalentGroups> value;
  friend bool operator==(const EquivalentPortsConfig&, const EquivalentPortsConfig&) = default;
};

// A file that exists but cannot be used; the search passed over it.
struct IgnoredFile {
  std::filesystem::path path;
  std::string reason;  // the TOML reader's message, or the setting that is wrong

  // "ignoring {path}: {reason}", for a warning line.
  std::string warning() const;
};

struct ConfigLoad;

// The settings, each absent unless the file sets it. Other keys are
// ignored.
struct TessikConfig {
  std::optional<int64_t> tolerance;                        // "tolerance", nanometres
  std::optional<std::string> top_cell;                     // "top-cell"
  std::optional<std::vector<Layer>> short_layers;          // "short-layers"
  std::optional<std::vector<LayerPair>> connected_layers;  // "connected-layers"
  std::optional<EquivalentPortsConfig> equivalent_ports;   // "equivalent-ports"
  std::optional<bool> use_pins;                            // "use-pins"
  std::optional<bool> allow_schematic_opens;               // "allow-schematic-opens"
  std::optional<bool> check_widths;                        // "check-widths"
  std::optional<bool> explain;                             // "explain"

  // The nearest usable file from the current directory upwards; in one
  // directory "tessik.toml" before "pyproject.toml" (which counts only with a
  // [tool.tessik] table). Never fails: unusable files are passed over and
  // listed, and without a usable file every setting is absent.
  static ConfigLoad load();
  // The same search, starting in `directory`.
  static ConfigLoad load_from(const std::filesystem::path& directory);

  // Each setting from the caller when given, else from the file, else the
  // default (tolerance 1, no layers, no groups, pins used, driver's top cell,
  // widths not checked, no explanations).
  lvs::LvsConfig to_lvs_config(const std::optional<int64_t>& tolerance,
                               const std::optional<std::vector<Layer>>& short_layers,
                               const std::optional<std::vector<LayerPair>>& connected_layers,
                               const std::optional<lvs::EquivalentPorts>& equivalent_ports,
                               const std::optional<bool>& use_pins,
                               const std::optional<std::string>& top_cell,
                               const std::optional<bool>& check_widths = std::nullopt,
                               const std::optional<bool>& explain = std::nullopt) const;

  friend bool operator==(const TessikConfig&, const TessikConfig&) = default;
};

struct ConfigLoad {
  TessikConfig config;
  std::optional<std::filesystem::path> source;  // the file the settings come from
  std::vector<IgnoredFile> ignored;             // nearest first
};

// The settings of a "tessik.toml" text (keys at the top level). ParseError
// with the reason when the text is not usable.
Result<TessikConfig> parse_tessik_toml(std::string_view text);

// The [tool.tessik] table of a "pyproject.toml" text; nullopt when it has
// none. ParseError with the reason when the text is not usable.
Result<std::optional<TessikConfig>> parse_pyproject_toml(std::string_view text);

}  // namespace tessik_core::config
