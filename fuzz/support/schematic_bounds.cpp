/*
 * Counts the leaf instances a schematic flattens to, with every count saturating at cap + 1 so
 * that no sum or product can wrap. leaves walks the hierarchy depth first and memoises each
 * component's total by name.
 */
#include "schematic_bounds.h"

#include <algorithm>
#include <unordered_map>

namespace {

uint64_t leaves(const pl_netlist::RecursiveNetlist& s, const std::string& name, uint64_t cap,
                std::unordered_map<std::string, uint64_t>& memo, int depth) {
  if (auto it = memo.find(name); it != memo.end()) return it->second;
  // This early answer is not memoised, but every caller saturates it into its own total.
  if (depth > 64) return cap + 1;
  uint64_t sum = 0;
  for (const auto& [iname, inst] : s.at(name).instances) {
    auto sub = s.find(inst.component);
    // A component absent from the schematic, or one naming itself, counts as a single leaf.
    const uint64_t each = sub != s.end() && inst.component != name
                              ? leaves(s, inst.component, cap, memo, depth + 1)
                              : 1;
    uint64_t product;
    // Example: a sub-component of 3 leaves placed as a 2 by 2 array adds 3 * 4 = 12.
    if (__builtin_mul_overflow(each, instance_elements(inst, cap), &product)) product = cap + 1;
    sum = std::min(sum + std::min(product, cap + 1), cap + 1);
  }
  return memo[name] = sum;
}

}  // namespace

uint64_t instance_elements(const pl_netlist::Instance& inst, uint64_t cap) {
  if (!inst.array) return 1;
  uint64_t n;
  if (__builtin_mul_overflow(inst.array->columns, inst.array->rows, &n)) return cap + 1;
  return std::min(n, cap + 1);
}

uint64_t schematic_leaves(const pl_netlist::RecursiveNetlist& schematic, const std::string& top,
                          uint64_t cap) {
  // A top that is not in the schematic counts 0 leaves.
  if (!schematic.contains(top)) return 0;
  std::unordered_map<std::string, uint64_t> memo;
  return leaves(schematic, top, cap, memo, 0);
}
