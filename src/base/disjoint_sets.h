// Disjoint sets over dense ids 0, 1, ...: union by size, path halving. The
// one union-find of the project; which root becomes the parent never shows
// in what its callers report.
#pragma once

#include <cstddef>
#include <utility>
#include <vector>

namespace tessik_core {

template <class Id = size_t>
class DisjointSets {
 public:
  // `n` singleton sets, ids 0 .. n - 1.
  explicit DisjointSets(size_t n = 0) : parent_(n), size_(n, 1) {
    for (size_t i = 0; i < n; ++i) parent_[i] = static_cast<Id>(i);
  }
  // One more singleton set; its id.
  Id add() {
    parent_.push_back(static_cast<Id>(parent_.size()));
    size_.push_back(1);
    return static_cast<Id>(parent_.size() - 1);
  }
  Id find(Id x) {
    while (parent_[x] != x) {
      parent_[x] = parent_[parent_[x]];
      x = parent_[x];
    }
    return x;
  }
  void unite(Id a, Id b) {
    a = find(a);
    b = find(b);
    if (a == b) return;
    if (size_[a] < size_[b]) std::swap(a, b);
    parent_[b] = a;
    size_[a] += size_[b];
  }
  size_t size() const { return parent_.size(); }

 private:
  std::vector<Id> parent_;
  std::vector<Id> size_;
};

}  // namespace tessik_core
