// The report database: the in-memory model of a lyrdb document, its
// builder operations and the writer that turns it into lyrdb XML text.
//
// Records are plain aggregates with public fields. The constructors
// (`new` in the design's vocabulary) are the static factories `ReportDatabase::create`,
// `Item::create` and `Category::create` (`new` is a C++ keyword). Builders (`with_*`) take the
// record by value and return it: on an rvalue they move, on an lvalue they
// return a modified copy and leave the original as it was. Adders (`add_*`)
// append to the database in place.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace tessik_rdb {

// A point (x, y) of a polygon, in the viewer's layout units.
using Point = std::pair<double, double>;

struct Tag {
  std::string name;
  std::optional<std::string> description;
};

struct Category {
  std::string name;
  std::vector<Category> subcategories;
  std::optional<std::string> description;

  // A category with a name, no description and no sub-categories.
  static Category create(std::string name);

  // Sets (or replaces) the description.
  [[nodiscard]] Category with_description(std::string text) &&;
  [[nodiscard]] Category with_description(std::string text) const&;
  // Appends a sub-category.
  [[nodiscard]] Category with_subcategory(Category category) &&;
  [[nodiscard]] Category with_subcategory(Category category) const&;
};

struct Cell {
  std::string name;
  std::optional<std::string> variant;
};

// The five kinds of item value. Numbers are 64-bit floats in layout units.
struct TextValue {
  std::string text;
};
struct BoxValue {
  double left = 0, bottom = 0, right = 0, top = 0;
};
struct PolygonValue {
  std::vector<Point> points;
};
struct EdgeValue {
  double x1 = 0, y1 = 0, x2 = 0, y2 = 0;
};
struct PointValue {
  double x = 0, y = 0;
};
using Value = std::variant<TextValue, BoxValue, PolygonValue, EdgeValue, PointValue>;

struct Item {
  std::string category;  // category path, names joined by "."
  std::string cell;      // cell name
  std::vector<Value> values;
  std::optional<std::string> tags;
  std::optional<std::string> comment;
  std::optional<std::uint32_t> multiplicity;
  bool visited = false;

  // An item of the category path and cell, without values or optional fields.
  static Item create(std::string category, std::string cell);

  // Each appends one value (box in the order left, bottom, right, top).
  [[nodiscard]] Item with_text(std::string text) &&;
  [[nodiscard]] Item with_text(std::string text) const&;
  [[nodiscard]] Item with_box(double left, double bottom, double right, double top) &&;
  [[nodiscard]] Item with_box(double left, double bottom, double right, double top) const&;
  [[nodiscard]] Item with_polygon(std::vector<Point> points) &&;
  [[nodiscard]] Item with_polygon(std::vector<Point> points) const&;
  [[nodiscard]] Item with_edge(double x1, double y1, double x2, double y2) &&;
  [[nodiscard]] Item with_edge(double x1, double y1, double x2, double y2) const&;
  [[nodiscard]] Item with_point(double x, double y) &&;
  [[nodiscard]] Item with_point(double x, double y) const&;
  // Sets (or replaces) the comment.
  [[nodiscard]] Item with_comment(std::string text) &&;
  [[nodiscard]] Item with_comment(std::string text) const&;
};

struct ReportDatabase {
  std::string description;
  std::string source_file;  // always empty; written as <original-file>
  std::string generator = "tessik";
  std::string top_cell;
  std::vector<Tag> tags;  // always empty; the writer still writes any present
  std::vector<Category> categories;
  std::vector<Cell> cells;
  std::vector<Item> items;

  // A database with the description,
  // generator "tessik" and everything else empty.
  static ReportDatabase create(std::string description);

  // Replaces the top cell.
  [[nodiscard]] ReportDatabase with_top_cell(std::string name) &&;
  [[nodiscard]] ReportDatabase with_top_cell(std::string name) const&;

  // Appends a cell without variant.
  void add_cell(std::string name);
  void add_category(Category category);
  void add_item(Item item);

  // The lyrdb document text. Never fails; built in one pre-sized string,
  // linear in the size of the output.
  std::string to_lyrdb() const;
};

// Replaces "&", then "<", ">", "\"" and "'" by their XML entities.
std::string escape_xml(std::string_view text);

// Appends one <category> element, its own lines indented by `indent` spaces and
// its sub-categories by `indent` + 2. Recursion is as deep as the category tree.
void write_category(std::string& output, const Category& category, std::size_t indent);

}  // namespace tessik_rdb
