/*
 * Implements the "instance,port" text form of InstancePort, in both directions, and two
 * whole-schematic checks on a RecursiveNetlist. One check looks for a component that contains
 * itself; the other picks a default top component. Both walk the components by index in the
 * schematic's values container. Each name found with find() is turned back into an index by
 * subtracting begin(), so per-component state can sit in plain vectors.
 */
#include "schematic/netlist.h"

#include <vector>

#include "base/text.h"

namespace pl_netlist {

// Example: instance "u1" and port "a" give "u1,a".
std::string InstancePort::to_string() const {
  std::string s;
  s.reserve(instance.size() + 1 + port.size());
  s.append(instance).push_back(',');
  s.append(port);
  return s;
}

std::ostream& operator<<(std::ostream& os, const InstancePort& p) {
  return os << p.instance << ',' << p.port;
}

std::string invalid_instance_port_message(std::string_view text) {
  return "Invalid InstancePort format: '" + std::string(text) + "' (expected 'instance,port')";
}

tessik_core::Result<InstancePort> InstancePort::parse(std::string_view text) {
  // The split is at the first comma, so "a, b,c" gives instance "a" and port "b,c" after trimming.
  // Empty halves are accepted.
  size_t comma = text.find(',');
  if (comma == std::string_view::npos) {
    return tessik_core::TessikError::parse(invalid_instance_port_message(text));
  }
  return InstancePort{std::string(trim_unicode(text.substr(0, comma))),
                      std::string(trim_unicode(text.substr(comma + 1)))};
}

std::string default_routing_strategy() { return "route_bundle"; }

tessik_core::Status check_hierarchy(const RecursiveNetlist& schematic) {
  // Depth-first search over components with an explicit stack; an edge
  // C -> D for every instance of C whose component D is in the schematic. A
  // back edge to a component still on the stack closes a cycle.
  const size_t n = schematic.size();
  enum : uint8_t { kNew, kOnStack, kDone };
  // kOnStack marks the components on the current search path. Meeting one of them again is the
  // only way a cycle is found.
  std::vector<uint8_t> state(n, kNew);
  struct Frame {
    size_t component;
    size_t next_instance;
  };
  std::vector<Frame> stack;
  const auto& components = schematic.values_container();
  for (size_t root = 0; root < n; ++root) {
    if (state[root] != kNew) continue;
    stack.push_back({root, 0});
    state[root] = kOnStack;
    while (!stack.empty()) {
      Frame& f = stack.back();
      const auto& instances = components[f.component].second.instances.values_container();
      if (f.next_instance == instances.size()) {
        state[f.component] = kDone;
        stack.pop_back();
        continue;
      }
      const std::string& child_name = instances[f.next_instance++].second.component;
      auto it = schematic.find(child_name);
      // An instance of a component that is not in the schematic is a leaf and adds no edge.
      if (it == schematic.end()) continue;
      size_t child = static_cast<size_t>(it - schematic.begin());
      if (state[child] == kDone) continue;
      if (state[child] == kNew) {
        state[child] = kOnStack;
        stack.push_back({child, 0});
        continue;
      }
      // Cycle: the stack from `child` to the top, then `child` again.
      std::vector<const std::string*> path;
      size_t from = 0;
      while (stack[from].component != child) ++from;
      for (size_t k = from; k < stack.size(); ++k)
        path.push_back(&components[stack[k].component].first);
      path.push_back(&components[child].first);
      std::string shown;
      for (size_t k = 0; k < path.size(); ++k) {
        // Long cycles are shown by their ends.
        if (path.size() > 10 && k == 5) {
          shown += " -> ...";
          k = path.size() - 4;
        }
        if (k > 0) shown += " -> ";
        shown += *path[k];
      }
      return tessik_core::TessikError::parse("Cyclic schematic hierarchy: component '" +
                                             components[child].first + "' contains itself (" +
                                             shown + ")");
    }
  }
  return tessik_core::ok_status();
}

RecursiveNetlist::const_iterator default_top(const RecursiveNetlist& schematic) {
  // A schematic of zero or one component returns begin(), which is end() when the schematic is
  // empty.
  if (schematic.size() < 2) return schematic.begin();
  std::vector<bool> instantiated(schematic.size(), false);
  for (auto c = schematic.begin(); c != schematic.end(); ++c) {
    // Only repeats of the same component within a run are skipped; they save lookups and do not
    // change which components are marked.
    const std::string* last = nullptr;  // instances of one component come in runs
    for (const auto& [name, instance] : c->second.instances) {
      if (last && *last == instance.component) continue;
      last = &instance.component;
      auto it = schematic.find(instance.component);
      // A component that instantiates itself is not marked for that, so self-use alone does not
      // disqualify it as top.
      if (it != schematic.end() && it != c) instantiated[it - schematic.begin()] = true;
    }
  }
  for (size_t i = 0; i < instantiated.size(); ++i) {
    if (!instantiated[i]) return schematic.begin() + static_cast<std::ptrdiff_t>(i);
  }
  // The first component that no other component instantiates is the top. If every component is
  // instantiated, as in a cycle, the first component is used.
  return schematic.begin();
}

}  // namespace pl_netlist
