// `tessik simplify`: two-port routing instances removed, written
// in the tessik-netlist or the Parlet schema.
#include "cli/cli.h"
#include "core/file_io.h"
#include "core/lvs/runner/schematic.h"
#include "netlist/convert.h"
#include "netlist/flatten.h"
#include "netlist/simplify.h"
#include "schematic/text.h"

namespace tessik_cli {

namespace {

namespace runner = tessik_core::lvs::runner;
using tessik_netlist::RemoveTwoportsFilter;

// "all" in any ASCII case: unrestricted; else the comma-separated names,
// each trimmed (empty names are kept and match nothing).
RemoveTwoportsFilter parse_filter(std::string_view text) {
  // OR-ing each byte with 0x20 folds ASCII upper case to lower, so "ALL" and "All" match. "all,"
  // and " all" are not three bytes long, so they go to the name list.
  if (text.size() == 3 && (text[0] | 0x20) == 'a' && (text[1] | 0x20) == 'l' &&
      (text[2] | 0x20) == 'l') {
    return RemoveTwoportsFilter::all();
  }
  std::unordered_set<std::string> names;
  // The last piece runs to the end of the text. Example: "mmi, bend ,," yields "mmi", "bend" and
  // "", since the two trailing empties collapse in the set. An empty text yields only the empty
  // name.
  for (;;) {
    size_t comma = text.find(',');
    names.emplace(pl_netlist::trim_unicode(text.substr(0, comma)));
    if (comma == std::string_view::npos) break;
    text.remove_prefix(comma + 1);
  }
  return RemoveTwoportsFilter::only(std::move(names));
}

tessik_core::Result<std::string> serialize(const pl_netlist::Netlist& n, OutputFormat f) {
  return f == OutputFormat::json ? pl_netlist::netlist_to_json(n) : pl_netlist::netlist_to_yaml(n);
}

// Parlet schema. Errors are the YAML reader's or the writer's message.
ActionError simplify_parlet(const SimplifyArgs& args, const std::string& text,
                            const RemoveTwoportsFilter& filter, std::string& out) {
  // The flat/recursive test picks the reader. A flat file is simplified directly, and a recursive
  // one is first read as a schematic of components.
  const bool flat = runner::is_flat_netlist(text);
  // Starts as an empty success, so each branch only assigns and the one error check below serves
  // all three branches.
  tessik_core::Result<std::string> written = std::string();
  if (flat) {
    auto netlist = pl_netlist::netlist_from_yaml(text);
    if (!netlist) return netlist.error().text;
    written = serialize(tessik_netlist::simplify_pl_netlist(*netlist, filter), args.format);
  } else {
    auto schematic = pl_netlist::schematic_from_yaml(text);
    if (!schematic) return schematic.error().text;
    if (args.flatten) {
      // The top is the schematic's first entry in its own order. An empty schematic hands
      // flatten_recursive an empty name.
      std::string top = schematic->empty() ? std::string() : schematic->begin()->first;
      pl_netlist::Netlist flat_netlist = tessik_netlist::netlist_from_extracted(
          tessik_netlist::flatten_recursive(*schematic, top));
      // patch_settings fills the flattened instances from the schematic under the same top before
      // two-ports are removed.
      tessik_netlist::patch_settings(flat_netlist.instances, *schematic, top);
      written = serialize(tessik_netlist::simplify_pl_netlist(flat_netlist, filter), args.format);
    } else {
      // Without --flatten the hierarchy stays, so the result is written with the schematic writers
      // rather than serialize.
      auto simplified = tessik_netlist::simplify_recursive_netlist(*schematic, filter);
      written = args.format == OutputFormat::json ? pl_netlist::schematic_to_json(simplified)
                                                  : pl_netlist::schematic_to_yaml(simplified);
    }
  }
  if (!written) return written.error().text;
  out = std::move(written).value();
  return std::nullopt;
}

// Tessik-netlist schema: the file is loaded (again) as schematics; a
// recursive one is always flattened from its first component.
ActionError simplify_tessik(const SimplifyArgs& args, const RemoveTwoportsFilter& filter,
                            std::string& out) {
  // The input file is read from disk again by the schematic loader. The text run_simplify read was
  // only used to pick this path.
  auto schematic = runner::load_schematics({runner::SchematicEntry{std::nullopt, args.input}});
  if (!schematic) return schematic.error().message();
  // Flattening comes first, so two-ports are removed from the flat instance list.
  tessik_netlist::ExtractedNetlist netlist = tessik_netlist::remove_twoports(
      tessik_netlist::flatten_from_first(std::move(schematic).value()), filter);
  auto written = args.format == OutputFormat::json ? netlist.to_json() : netlist.to_yaml();
  if (!written) return written.error().text;
  out = std::move(written).value();
  return std::nullopt;
}

}  // namespace

ActionError run_simplify(const SimplifyArgs& args, Io io) {
  auto text = tessik_core::read_file(args.input);
  if (!text) return text.error().text;
  // The UTF-8 check comes before any parsing, so an invalid file fails the same way whichever
  // schema is chosen.
  if (!pl_netlist::is_valid_utf8(*text)) return std::string("stream did not contain valid UTF-8");
  RemoveTwoportsFilter filter = parse_filter(args.remove_twoports);
  // tessik forces the tessik path, and keep takes it only when the text parses as a tessik
  // netlist. parlet, or keep with a text that does not parse that way, takes the Parlet path.
  bool tessik_schema = args.output_format == NetlistSchemaFormat::tessik ||
                       (args.output_format == NetlistSchemaFormat::keep &&
                        tessik_netlist::ExtractedNetlist::from_yaml(*text).ok());
  std::string out;
  // Both helpers set out only on success, so on an error the function returns before anything is
  // written.
  ActionError error = tessik_schema ? simplify_tessik(args, filter, out)
                                    : simplify_parlet(args, *text, filter, out);
  if (error) return error;
  return write_output(args.output, out, "simplified netlist", io);
}

}  // namespace tessik_cli
