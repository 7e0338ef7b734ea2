/*
 * Selects lyrdb items by scanning for literal tags instead of parsing XML. Each public filter
 * hands scan_items a function that turns an item's category text into Keep, Drop or Error.
 * include_from_rdb and exclude_from_rdb build that function from category_path_matches over the
 * path list. filter_rdb passes the caller's predicate straight through.
 */
#include "rdb/filter.h"

namespace tessik_rdb {

namespace {

constexpr std::string_view kItemsOpen = "<items>";
constexpr std::string_view kItemsClose = "</items>";
constexpr std::string_view kItemOpen = "<item>";
constexpr std::string_view kItemClose = "</item>";
constexpr std::string_view kCategoryOpen = "<category>";
constexpr std::string_view kCategoryClose = "</category>";

// The close tag is searched only after the open tag's end. For "<c>x</c>": start becomes 3, end is
// 4, and the result is "x".
std::optional<std::string_view> inner_text(std::string_view text, std::string_view open,
                                           std::string_view close) {
  std::size_t start = text.find(open);
  if (start == std::string_view::npos) return std::nullopt;
  start += open.size();
  std::size_t end = text.find(close, start);
  if (end == std::string_view::npos) return std::nullopt;
  return text.substr(start, end - start);
}

// The scan all three filters share. `decide` maps a category text to a
// decision; the first Error returns no text. Every search starts where the
// previous one ended, so the whole scan reads the document once.
template <class Decide>
std::optional<std::string> scan_items(std::string_view xml, Decide&& decide) {
  const std::size_t open = xml.find(kItemsOpen);
  // With no items region there is nothing to filter, so the input comes back as a copy.
  if (open == std::string_view::npos) return std::string(xml);
  const std::size_t region_begin = open + kItemsOpen.size();
  const std::size_t region_end = xml.find(kItemsClose, region_begin);
  if (region_end == std::string_view::npos) return std::string(xml);
  const std::string_view region = xml.substr(region_begin, region_end - region_begin);

  std::string out;
  // The output is a copy of the input minus dropped blocks, so it never outgrows the input and
  // needs no reallocation.
  out.reserve(xml.size());
  out.append(xml.substr(0, region_begin));
  std::size_t cursor = 0;
  for (;;) {
    const std::size_t item = region.find(kItemOpen, cursor);
    if (item == std::string_view::npos) break;
    std::size_t end = region.find(kItemClose, item + kItemOpen.size());
    if (end == std::string_view::npos) break;
    end += kItemClose.size();
    const std::string_view block = region.substr(item, end - item);
    // An item without a category tag gets the empty text. An empty path matches that text, and any
    // non-empty path does not.
    const std::string_view category =
        inner_text(block, kCategoryOpen, kCategoryClose).value_or(std::string_view{});
    switch (decide(category)) {
      case FilterDecision::Keep:
        // The segment from the cursor includes the white space before the item.
        out.append(region.substr(cursor, end - cursor));
        break;
      case FilterDecision::Drop:
        break;
      case FilterDecision::Error:
        return std::nullopt;
    }
    // The cursor also moves past dropped items, so the white space before a dropped item is never
    // copied.
    cursor = end;
  }
  // The rest of the region after the last complete item is copied as is: trailing white space or
  // an item with no "</item>".
  out.append(region.substr(cursor));
  out.append(xml.substr(region_end));
  return out;
}

bool any_path_matches(std::span<const std::string> paths, std::string_view category) {
  for (const std::string& q : paths) {
    if (category_path_matches(q, category)) return true;
  }
  return false;
}

}  // namespace

std::optional<std::string_view> extract_inner_text(std::string_view text, std::string_view tag) {
  std::string open, close;
  open.reserve(tag.size() + 2);
  open.append("<").append(tag).append(">");
  close.reserve(tag.size() + 3);
  close.append("</").append(tag).append(">");
  return inner_text(text, open, close);
}

bool category_path_matches(std::string_view query, std::string_view category) {
  // With equal lengths only equality can match. Otherwise the character right after the prefix
  // must be ".": for "LVS.net", index 7 of "LVS.net.x" is "." but index 7 of "LVS.network" is "w".
  if (category.size() == query.size()) return category == query;
  return category.size() > query.size() && category.starts_with(query) &&
         category[query.size()] == '.';
}

std::string include_from_rdb(std::string_view xml, std::span<const std::string> paths) {
  // The lambda answers only Keep or Drop, so scan_items always returns text and the dereference
  // has a value.
  return *scan_items(xml, [&](std::string_view category) {
    return any_path_matches(paths, category) ? FilterDecision::Keep : FilterDecision::Drop;
  });
}

std::string exclude_from_rdb(std::string_view xml, std::span<const std::string> paths) {
  return *scan_items(xml, [&](std::string_view category) {
    return any_path_matches(paths, category) ? FilterDecision::Drop : FilterDecision::Keep;
  });
}

std::optional<std::string> filter_rdb(std::string_view xml, const CategoryPredicate& predicate) {
  return scan_items(xml, predicate);
}

}  // namespace tessik_rdb
