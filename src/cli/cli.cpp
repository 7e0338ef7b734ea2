/*
 * Builds the tessik command line on CLI11 and runs what it parses. parse declares the options of
 * every subcommand on one shared Raw record. It prints help, version and usage errors itself, with
 * status 2 for errors, and otherwise turns Raw into the Cli alternative of the parsed subcommand.
 * run_from dispatches that alternative to its action and prints any error as "Error:" lines, while
 * write_output is how actions deliver their text. run wraps both and turns running out of memory
 * into status 1.
 */
#include "cli/cli.h"

#include <CLI/CLI.hpp>
#include <charconv>
#include <map>
#include <new>

#include "core/file_io.h"

namespace tessik_cli {

namespace {

constexpr const char* kDescription = "Tessik - A simple LVS tool for Parlet";
constexpr const char* kOutputHelp = "Output file (stdout if not specified)";
constexpr const char* kToleranceHelp = "Port matching tolerance in nanometers";

// Validator for an enumeration. `hidden_aliases` are accepted and rewritten to
// their canonical value but not listed in help or error texts.
CLI::Validator enum_validator(std::vector<std::string> values,
                              std::map<std::string, std::string> hidden_aliases = {}) {
  // The listing is built once: with braces it is the type hint in help, and without them it is the
  // list in error messages. Example: {"yaml","json"} gives "{yaml,json}", and errors end
  // "(possible values: yaml,json)".
  std::string listing = "{";
  for (size_t i = 0; i < values.size(); ++i) listing += (i ? "," : "") + values[i];
  listing += "}";
  return CLI::Validator(
      [values, hidden_aliases, listing](std::string& v) -> std::string {
        for (const auto& ok : values)
          if (v == ok) return {};
        auto alias = hidden_aliases.find(v);
        if (alias != hidden_aliases.end()) {
          v = alias->second;
          return {};
        }
        return "invalid value '" + v +
               "' (possible values: " + listing.substr(1, listing.size() - 2) + ")";
      },
      listing);
}

// Names the grammar has already checked against the enumerations.
OutputFormat to_output_format(const std::string& s) { return *output_format_named(s); }

// Shared -f/--format: extract, convert, extract-ports and simplify all write into the one
// Raw::format, which keeps "yaml" when the flag is absent. lvs has its own list.
void add_format_option(CLI::App* sub, std::string& target, const char* help) {
  sub->add_option("-f,--format", target, help)
      ->type_name("FORMAT")
      ->default_str("yaml")
      ->check(enum_validator({"yaml", "json"}));
}

void add_output_option(CLI::App* sub, std::string& target, bool& given) {
  // given is set only by a typed -o, so opt_output can tell stdout from a file. An empty value
  // typed as -o "" still counts as given and is passed on as the path.
  sub->add_option_function<std::string>(
         "-o,--output",
         [&target, &given](const std::string& v) {
           target = v;
           given = true;
         },
         kOutputHelp)
      ->type_name("OUTPUT");
}

// Everything the parser fills in; turned into a Cli after a successful parse.
struct Raw {
  // Fields are shared across subcommands because only one is parsed per call; path holds the GDS,
  // INPUT or LAYOUT argument alike. The defaults here are what absent options keep.
  std::string path, format = "yaml", output, remove_twoports, output_format = "keep",
                    lvs_format = "lyrdb", top_cell, help_topic;
  bool output_given = false, flatten = false, no_use_pins = false, allow_schematic_opens = false,
       check_widths = false, explain = false;
  // Defaults to 1 to match the help's default text. The lvs branch still treats an untyped
  // tolerance as absent.
  int64_t tolerance = 1;
  std::vector<std::string> schematics, short_layers, connected_layers, equivalent_ports;
};

// Signed 64-bit integer option: the whole text must be a number in range.
void add_tolerance_option(CLI::App* sub, int64_t& target) {
  // A function option, so the text is parsed here. std::from_chars must consume the whole text,
  // which rejects "12nm", an empty text, a leading '+' and values beyond the 64-bit range. A
  // failure throws CLI11's ValidationError, which becomes a usage error.
  sub->add_option_function<std::string>(
         "-t,--tolerance",
         [&target](const std::string& v) {
           int64_t value = 0;
           auto r = std::from_chars(v.data(), v.data() + v.size(), value);
           if (r.ec != std::errc() || r.ptr != v.data() + v.size() || v.empty()) {
             throw CLI::ValidationError(
                 "--tolerance", "invalid value '" + v + "': expected a signed 64-bit integer");
           }
           target = value;
         },
         kToleranceHelp)
      ->type_name("TOLERANCE")
      ->default_str("1");
}

// nullopt means standard output. A given path, even an empty one, is returned as is.
std::optional<std::string> opt_output(const Raw& r) {
  if (!r.output_given) return std::nullopt;
  return r.output;
}

}  // namespace

ParseOutcome parse(const std::vector<std::string>& args, Io io) {
  Raw raw;
  CLI::App app(kDescription, "tessik");
  app.set_version_flag("-V,--version", std::string("tessik ") + TESSIK_VERSION, "Print version");
  app.set_help_flag("-h,--help", "Print help");
  // Exactly one subcommand per call; the dispatch after parsing relies on this.
  app.require_subcommand(1);

  CLI::App* extract = app.add_subcommand("extract", "Extract netlist from a GDS file");
  extract->add_option("GDS", raw.path, "Path to the GDS file")->required();
  add_format_option(extract, raw.format, "Output format");
  add_output_option(extract, raw.output, raw.output_given);
  add_tolerance_option(extract, raw.tolerance);

  CLI::App* convert =
      app.add_subcommand("convert", "Convert a pl-netlist (.pic.yml) to tessik-netlist format");
  convert->add_option("INPUT", raw.path, "Path to the input netlist (.pic.yml)")->required();
  add_format_option(convert, raw.format, "Output format");
  add_output_option(convert, raw.output, raw.output_given);

  CLI::App* ports =
      app.add_subcommand("extract-ports", "Extract component port table from a GDS file");
  ports->add_option("GDS", raw.path, "Path to the GDS file")->required();
  add_format_option(ports, raw.format, "Output format");
  add_output_option(ports, raw.output, raw.output_given);

  CLI::App* simplify =
      app.add_subcommand("simplify", "Simplify a netlist by removing 2-port routing instances");
  simplify->add_option("INPUT", raw.path, "Path to the input netlist (.pic.yml)")->required();
  simplify
      ->add_option("--remove-twoports", raw.remove_twoports,
                   "Remove 2-port instances: \"all\" or comma-separated component names")
      ->type_name("FILTER")
      ->required();
  simplify
      ->add_option(
          "--output-format", raw.output_format,
          "Output netlist schema: tessik, parlet (alias: pl), or keep (default: auto-detect)\n"
          "Possible values:\n"
          "- tessik: Tessik extracted netlist format (instance names + nets + ports only)\n"
          "- parlet: `Parlet` netlist format (preserves instance settings, placements)\n"
          "- keep:   Auto-detect from input format (default)")
      ->type_name("OUTPUT_FORMAT")
      ->default_str("keep")
      // transform (not check): the validator rewrites the hidden alias.
      ->transform(enum_validator({"tessik", "parlet", "keep"}, {{"pl", "parlet"}}));
  add_format_option(simplify, raw.format, "Serialization format");
  add_output_option(simplify, raw.output, raw.output_given);
  simplify->add_flag("--flatten", raw.flatten,
                     "Flatten hierarchical netlist before simplification");

  CLI::App* lvs = app.add_subcommand("lvs", "Run LVS comparison between schematic and layout");
  lvs->add_option("LAYOUT", raw.path, "Path to layout GDS file")->required();
  lvs->add_option("SCHEMATICS", raw.schematics,
                  "Schematic netlist(s) as \"path\" or \"name:path\" (.pic.yml)")
      ->required()
      ->expected(1, -1);
  lvs->add_option("-f,--format", raw.lvs_format, "Output format")
      ->type_name("FORMAT")
      ->default_str("lyrdb")
      ->check(enum_validator({"lyrdb", "yaml", "json", "html"}));
  add_output_option(lvs, raw.output, raw.output_given);
  add_tolerance_option(lvs, raw.tolerance);
  // Each occurrence appends at once (trigger_on_parse) with exactly one value, and TakeAll keeps
  // them all. Example: --short-layer 1,0 --short-layer 2,0 gives two texts in typed order. The
  // texts are checked later by short_layers_from_texts and its siblings, which warn rather than
  // fail.
  auto repeatable = [&](const char* name, std::vector<std::string>& target, const char* value,
                        const char* help) {
    lvs->add_option_function<std::string>(
           name, [&target](const std::string& v) { target.push_back(v); }, help)
        ->type_name(value)
        ->multi_option_policy(CLI::MultiOptionPolicy::TakeAll)
        ->expected(1)
        ->trigger_on_parse();
  };
  repeatable("--short-layer", raw.short_layers, "LAYER,DTYPE",
             "Layers to check for geometric shorts (format: \"layer,datatype\" e.g., \"1,0\") "
             "Can be specified multiple times for multiple layers");
  repeatable("--connected-layers", raw.connected_layers, "L1,D1:L2,D2",
             "Connected layer pairs for cross-layer short detection (format: "
             "\"layer1,dtype1:layer2,dtype2\" e.g., \"1,0:2,0\") Can be specified multiple times");
  repeatable("--equivalent-ports", raw.equivalent_ports, "auto | COMPONENT:PORT1,PORT2,...",
             "Equivalent port groups. Either the literal \"auto\" (derive groups from GDS polygon "
             "geometry \u2014 requires --short-layer or --connected-layers), or one or more "
             "explicit groups in the form \"component:port1,port2,...\" (e.g. "
             "\"pad:e1,e2,e3,e4\"). The \"auto\" value is mutually exclusive with explicit groups");
  lvs->add_flag("--no-use-pins", raw.no_use_pins,
                "Disable reading pin metadata from GDS for equivalent port groups. Pin-based "
                "groups are enabled by default when the GDS contains moldkit pin metadata");
  lvs->add_option("--top-cell", raw.top_cell, "Override top cell name for hierarchical schematics")
      ->type_name("TOP_CELL");
  lvs->add_flag("--allow-schematic-opens", raw.allow_schematic_opens,
                "Do not report an open port that the schematic leaves unconnected too (on an "
                "instance the schematic has). Ports the schematic connects, and ports of "
                "instances it lacks, are still reported");
  lvs->add_flag("--check-widths", raw.check_widths,
                "Report connections whose two ports differ in width by more than 1 nm as width "
                "mismatches (errors)");
  lvs->add_flag("--explain", raw.explain,
                "Say why: list the layout ports near each open port and the facts of each "
                "missing connection (distance, facing, types, widths) in the report");

  CLI::App* help =
      app.add_subcommand("help", "Print this message or the help of the given subcommand(s)");
  help->add_option("COMMAND", raw.help_topic, "Subcommand whose help to print");

  ParseOutcome outcome;
  // After a parse, help() describes the selected subcommand; keep the root's.
  const std::string root_help = app.help();
  // With only the program name, or an empty list, the root help goes to stderr with status 2, as
  // for a usage error.
  if (args.size() <= 1) {
    io.err << root_help;
    outcome.exit_status = 2;
    return outcome;
  }

  const std::string& first = args[1];
  // A first word that is not an option must be a subcommand or help. An unknown one fails here
  // with its own message and status 2 before the parser runs. A first word starting with '-', such
  // as --version, skips this check.
  if (!first.empty() && first[0] != '-') {
    bool known = first == "help";
    // An empty filter lists every declared subcommand.
    for (const CLI::App* sub : app.get_subcommands({})) known = known || sub->get_name() == first;
    if (!known) {
      io.err << "error: unrecognized subcommand '" << first << "'\n\n"
             << "Usage: tessik <COMMAND>\n\nFor more information, try '--help'.\n";
      outcome.exit_status = 2;
      return outcome;
    }
  }

  // CLI11's vector overload of parse consumes arguments from the back, so the list is reversed and
  // the program name, args[0], is left out.
  std::vector<std::string> rest(args.rbegin(), args.rend() - 1);
  try {
    app.parse(rest);
  } catch (const CLI::CallForHelp&) {
    // Help and version print to stdout and return with status 0 and no Cli.
    io.out << app.help();
    return outcome;
  } catch (const CLI::CallForAllHelp&) {
    io.out << app.help("", CLI::AppFormatMode::All);
    return outcome;
  } catch (const CLI::CallForVersion& e) {
    io.out << e.what() << "\n";
    return outcome;
  } catch (const CLI::ParseError& e) {
    // The usage line names the parsed subcommand, if any, with its positionals, and '...' marks
    // one taking several values; lvs shows "tessik lvs [OPTIONS] LAYOUT SCHEMATICS...". When no
    // subcommand was parsed, scope stays the root.
    io.err << "error: " << e.what() << "\n\n";
    CLI::App* scope = &app;
    for (CLI::App* sub : app.get_subcommands()) scope = sub;
    std::string usage = "tessik <COMMAND>";
    if (scope != &app) {
      usage = "tessik " + scope->get_name() + " [OPTIONS]";
      for (const CLI::Option* opt : scope->get_options())
        if (opt->get_positional())
          usage += " " + opt->get_name() + (opt->get_expected_max() > 1 ? "..." : "");
    }
    io.err << "Usage: " << usage << "\n\n"
           << "For more information, try '--help'.\n";
    outcome.exit_status = 2;
    return outcome;
  }

  // help alone prints the root help saved before parsing, and help NAME prints that subcommand's
  // help. get_subcommand throws OptionNotFound for an unknown NAME, which becomes a usage error
  // with status 2.
  if (help->parsed()) {
    if (raw.help_topic.empty()) {
      io.out << root_help;
      return outcome;
    }
    try {
      CLI::App* topic = app.get_subcommand(raw.help_topic);
      io.out << topic->help();
      return outcome;
    } catch (const CLI::OptionNotFound&) {
      io.err << "error: unrecognized subcommand '" << raw.help_topic << "'\n";
      outcome.exit_status = 2;
      return outcome;
    }
  }

  // A placeholder alternative that each branch below replaces.
  Cli cli{ExtractArgs{}};
  if (extract->parsed()) {
    cli.command =
        ExtractArgs{raw.path, to_output_format(raw.format), opt_output(raw), raw.tolerance};
  } else if (convert->parsed()) {
    cli.command = ConvertArgs{raw.path, to_output_format(raw.format), opt_output(raw)};
  } else if (ports->parsed()) {
    cli.command = ExtractPortsArgs{raw.path, to_output_format(raw.format), opt_output(raw)};
  } else if (simplify->parsed()) {
    SimplifyArgs s;
    s.input = raw.path;
    s.remove_twoports = raw.remove_twoports;
    // The transform has already turned "pl" into "parlet", so only tessik, parlet or keep reach
    // this lookup.
    s.output_format = *schema_format_named(raw.output_format);
    s.format = to_output_format(raw.format);
    s.output = opt_output(raw);
    s.flatten = raw.flatten;
    cli.command = std::move(s);
  } else {
    // Only lvs remains: exactly one subcommand was required, and help returned above.
    LvsArgs l;
    l.layout = raw.path;
    l.schematics = raw.schematics;
    l.format = *lvs_output_format_named(raw.lvs_format);
    l.output = opt_output(raw);
    // A typed tolerance is the caller's, whatever its number (also 1).
    if (lvs->count("--tolerance") > 0) l.tolerance = raw.tolerance;
    l.short_layers = raw.short_layers;
    l.connected_layers = raw.connected_layers;
    l.equivalent_ports = raw.equivalent_ports;
    l.no_use_pins = raw.no_use_pins;
    // top_cell is set only when --top-cell was typed, even with an empty value; otherwise it stays
    // absent.
    if (lvs->count("--top-cell") > 0) l.top_cell = raw.top_cell;
    l.allow_schematic_opens = raw.allow_schematic_opens;
    l.check_widths = raw.check_widths;
    l.explain = raw.explain;
    cli.command = std::move(l);
  }
  outcome.cli = std::move(cli);
  return outcome;
}

ActionError write_output(const std::optional<std::string>& path, const std::string& content,
                         const std::string& label, Io io) {
  if (!path) {
    // YAML texts already end with a line feed; every result ends with exactly one.
    io.out << content;
    // Example: "{}" gets a line feed added and "a: 1\n" gets none, while empty content prints a
    // single line feed.
    if (content.empty() || content.back() != '\n') io.out << "\n";
    io.out.flush();
    return std::nullopt;
  }
  // A file receives the content exactly, with no line feed added. The writer's error text becomes
  // the action's error.
  auto written = tessik_core::write_file_atomic(*path, content);
  if (!written) return written.error().text;
  // The confirmation goes to stderr, keeping stdout for result text.
  io.err << "Wrote " << label << " to " << *path << "\n";
  return std::nullopt;
}

int run_from(const Cli& cli, Io io) {
  int status = 0;
  // Only run_lvs receives status, so for every other action it stays 0 and success means 0.
  ActionError error = std::visit(
      [&](const auto& a) -> ActionError {
        using T = std::decay_t<decltype(a)>;
        if constexpr (std::is_same_v<T, ExtractArgs>) return run_extract(a, io);
        if constexpr (std::is_same_v<T, ConvertArgs>) return run_convert(a, io);
        if constexpr (std::is_same_v<T, ExtractPortsArgs>) return run_extract_ports(a, io);
        if constexpr (std::is_same_v<T, SimplifyArgs>) return run_simplify(a, io);
        if constexpr (std::is_same_v<T, LvsArgs>) return run_lvs(a, io, status);
      },
      cli.command);
  if (error) {
    // stdout is flushed first, so result text already written comes out before the error lines.
    io.out.flush();
    // One "Error: " line per message (a failed LVS run can have two).
    std::string_view rest = *error;
    // Example: "bad schematic\nbad layout" prints "Error: bad schematic" and then "Error: bad
    // layout".
    for (;;) {
      const size_t end = rest.find('\n');
      io.err << "Error: " << rest.substr(0, end) << "\n";
      if (end == std::string_view::npos) break;
      rest.remove_prefix(end + 1);
    }
    // Any error gives 1, whatever status the lvs action set.
    return 1;
  }
  return status;
}

RunOutcome run(const std::vector<std::string>& args, Io io) {
  // Readers bound what their input may expand to, but a large enough input
  // can still exhaust memory: that ends the command like any other failure.
  try {
    ParseOutcome parsed = parse(args, io);
    // Help, version and usage errors end here with the parser's status and do not count as a
    // successful action.
    if (!parsed.cli) return {parsed.exit_status, false};
    int status = run_from(*parsed.cli, io);
    // A failing LVS report returns 1, so it also does not count as a success.
    return {status, status == 0};
  } catch (const std::bad_alloc&) {
    io.err << "Error: out of memory\n";
    return {1, false};
  }
}

}  // namespace tessik_cli
