// `simplify`: two-port routing instances removed, written in the
// tessik-netlist or the Parlet schema.
//
// A file is read as YAML (JSON is YAML too) and its reader errors are shown
// as the reader gives them; JSON text from a caller is read as JSON. Past the
// reading, both take the same road.
#include <unordered_set>

#include "base/text.h"
#include "cli/operation_support.h"
#include "core/file_io.h"
#include "netlist/convert.h"
#include "netlist/flatten.h"

namespace tessik_cli {

namespace {

namespace runner = tessik_core::lvs::runner;
using pl_netlist::Netlist;
using pl_netlist::RecursiveNetlist;
using tessik_netlist::ExtractedNetlist;
using tessik_netlist::RemoveTwoportsFilter;

bool is_all(std::string_view text) {
  return text.size() == 3 && (text[0] | 0x20) == 'a' && (text[1] | 0x20) == 'l' &&
         (text[2] | 0x20) == 'l';
}

// The input as the Parlet schema sees it: one netlist, simplified and written
// as one, or a recursive schematic.
struct ParletInput {
  std::optional<Netlist> single;
  RecursiveNetlist schematic;
};

OperationResult<std::string> write_pl(const Netlist& netlist, std::optional<OutputFormat> format) {
  return support::write_as(
      format, [&] { return pl_netlist::netlist_to_yaml(netlist); },
      [&] { return pl_netlist::netlist_to_json(netlist); });
}

// A single netlist is simplified on its own (`flatten` cannot change it).
// With `flatten`, the schematic is flattened from its top component, the
// settings of the flat instances restored, then simplified as one netlist;
// without, every component is simplified on its own and written whole.
OperationResult<std::string> simplify_parlet(const ParletInput& input,
                                             const SimplifyOptions& options) {
  const RemoveTwoportsFilter& filter = options.remove_twoports;
  if (input.single) {
    return write_pl(tessik_netlist::simplify_pl_netlist(*input.single, filter), options.format);
  }
  const RecursiveNetlist& schematic = input.schematic;
  if (options.flatten) {
    const std::string top =
        schematic.empty() ? std::string() : pl_netlist::default_top(schematic)->first;
    Netlist flat =
        tessik_netlist::netlist_from_extracted(tessik_netlist::flatten_recursive(schematic, top));
    tessik_netlist::patch_settings(flat.instances, schematic, top);
    return write_pl(tessik_netlist::simplify_pl_netlist(flat, filter), options.format);
  }
  const RecursiveNetlist simplified = tessik_netlist::simplify_recursive_netlist(schematic, filter);
  return support::write_as(
      options.format, [&] { return pl_netlist::schematic_to_yaml(simplified); },
      [&] { return pl_netlist::schematic_to_json(simplified); });
}

// The tessik-netlist schema: a recursive schematic is always flattened from
// its top component.
OperationResult<std::string> simplify_tessik(RecursiveNetlist schematic,
                                             const SimplifyOptions& options) {
  return support::write_netlist(
      tessik_netlist::remove_twoports(tessik_netlist::flatten_from_top(std::move(schematic)),
                                      options.remove_twoports),
      options.format);
}

OperationResult<std::string> simplify_file(const SimplifyOptions& options) {
  auto bytes = tessik_core::read_text_file(options.input.value);
  if (!bytes) return OperationError{bytes.error().text};
  const std::string_view text = bytes->view();
  // The reader's message says where in the file; this says which file.
  auto in_file = [&](const std::string& message) {
    return OperationError{tessik_core::quoted_path(options.input.value) + ": " + message};
  };
  std::optional<ExtractedNetlist> as_tessik;
  NetlistSchemaFormat schema = *options.output_format;
  if (schema == NetlistSchemaFormat::keep) {
    auto read = ExtractedNetlist::from_yaml(text);
    schema = read ? NetlistSchemaFormat::tessik : NetlistSchemaFormat::parlet;
    if (read) as_tessik = std::move(read).value();
  }

  if (schema == NetlistSchemaFormat::tessik) {
    // The file is loaded again as schematics, which take a JSON text for a
    // recursive schematic: the system's own JSON netlist output fails there.
    // JSON of one netlist that reads as a tessik-netlist is simplified as
    // that record instead; YAML never takes this road.
    auto schematic = support::read_schematic(options.input);
    if (schematic) return simplify_tessik(std::move(schematic).value(), options);
    if (pl_netlist::json_is_flat_netlist(text)) {
      if (!as_tessik) {
        if (auto read = ExtractedNetlist::from_yaml(text)) as_tessik = std::move(read).value();
      }
      if (as_tessik) {
        return support::write_netlist(
            tessik_netlist::remove_twoports(*as_tessik, options.remove_twoports), options.format);
      }
    }
    return schematic.take_error();
  }

  ParletInput input;
  if (runner::is_flat_netlist(text)) {
    auto netlist = pl_netlist::netlist_from_yaml(text);
    if (!netlist) return in_file(netlist.error().text);
    input.single = std::move(netlist).value();
  } else {
    auto schematic = pl_netlist::schematic_from_yaml(text);
    if (!schematic) return in_file(schematic.error().text);
    input.schematic = std::move(schematic).value();
  }
  return simplify_parlet(input, options);
}

OperationResult<std::string> simplify_json_text(const SimplifyOptions& options) {
  const std::string& text = options.input.value;
  const bool tessik_schema =
      *options.output_format == NetlistSchemaFormat::tessik ||
      (*options.output_format == NetlistSchemaFormat::keep && ExtractedNetlist::from_json(text));
  auto schematic = support::read_schematic(options.input);
  if (!schematic) return schematic.take_error();
  if (tessik_schema) return simplify_tessik(std::move(schematic).value(), options);
  ParletInput input;
  if (schematic->size() <= 1) {
    input.single = schematic->empty() ? Netlist{} : std::move(schematic->begin().value());
  } else {
    input.schematic = std::move(schematic).value();
  }
  return simplify_parlet(input, options);
}

}  // namespace

RemoveTwoportsFilter twoports_filter_from_text(std::string_view text) {
  if (is_all(text)) return RemoveTwoportsFilter::all();
  std::unordered_set<std::string> names;
  for (;;) {
    const size_t comma = text.find(',');
    names.emplace(pl_netlist::trim_unicode(text.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return RemoveTwoportsFilter::only(std::move(names));
}

RemoveTwoportsFilter twoports_filter_from_names(const std::vector<std::string>& names) {
  if (names.size() == 1 && is_all(names[0])) return RemoveTwoportsFilter::all();
  return RemoveTwoportsFilter::only({names.begin(), names.end()});
}

OperationResult<std::string> simplify(const SimplifyOptions& options) {
  if (!options.output_format) {
    return OperationError{"output_format must be 'keep', 'tessik', 'parlet', or 'pl'"};
  }
  return options.input.kind == NetlistInput::Kind::file ? simplify_file(options)
                                                        : simplify_json_text(options);
}

}  // namespace tessik_cli
