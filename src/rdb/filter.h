// Report database filtering: selects the items of a lyrdb document
// by category path, or by a caller's predicate.
//
// These operations do not parse XML. They scan for the literal tags the writer
// (report_database.h) produces and copy everything they do not remove byte for byte:
// the items region is the text between the first "<items>" and the first
// "</items>" after it; an item block runs from an "<item>" in that region to
// the end of the first "</item>" after it, still within the region. Removing
// an item removes the white space before it too. A document without an items
// region, or whose last item has no "</item>", is not an error: the unscanned
// part is copied unchanged. Each operation is linear in the document size.
#pragma once

#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>

namespace tessik_rdb {

// A predicate's answer for one item. Error ends the filtering at once; the
// predicate itself keeps what went wrong (for Python, the raised exception).
enum class FilterDecision { Keep, Drop, Error };

// Called with an item's category text, still XML-escaped as in the document.
using CategoryPredicate = std::function<FilterDecision(std::string_view category)>;

// The content between the first "<tag>" in `text` and the first "</tag>" after
// it, unchanged; absent when either is missing. Views into `text`.
std::optional<std::string_view> extract_inner_text(std::string_view text, std::string_view tag);

// True when `category` equals `query`, or continues it right after a ".":
// "LVS.net" matches "LVS.net.missing_in_layout" but not "LVS.network".
bool category_path_matches(std::string_view query, std::string_view category);

// Keeps the items whose category matches one of `paths` (none for an empty list).
std::string include_from_rdb(std::string_view xml, std::span<const std::string> paths);

// Drops the items whose category matches one of `paths` (none for an empty list).
std::string exclude_from_rdb(std::string_view xml, std::span<const std::string> paths);

// Keeps the items for which `predicate` answers Keep, in document order. The
// first Error ends the call with no text and the predicate is not called again.
// `predicate` must hold a callable.
std::optional<std::string> filter_rdb(std::string_view xml, const CategoryPredicate& predicate);

}  // namespace tessik_rdb
