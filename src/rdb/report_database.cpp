#include "rdb/report_database.h"

#include <algorithm>
#include <cassert>
#include <charconv>
#include <cmath>

namespace tessik_rdb {

namespace {

// The entity that replaces `c`, or the empty view when `c` stays. Replacing
// each character in one pass gives the same text as the five replacements made
// one after the other ("&" first), since no entity contains "<", ">", quotes,
// and only the first replacement could see an "&" made by another.
std::string_view entity(char c) {
  switch (c) {
    case '&':
      return "&amp;";
    case '<':
      return "&lt;";
    case '>':
      return "&gt;";
    case '"':
      return "&quot;";
    case '\'':
      return "&apos;";
    default:
      return {};
  }
}

// The longest number text: a negative subnormal, "-0." then 323 zeros and a
// digit, or the largest double, 309 digits.
constexpr std::size_t kNumberBuffer = 400;

// The shortest decimal that reads back to `v`, in plain notation: "100", "0.5",
// "0.0000001", "-0", "NaN", "inf", "-inf"; 1e23 is "1" and 23 zeros. The
// digits come from std::to_chars in scientific form (the fewest that
// round-trip) and are then placed around the decimal point. The fixed form of
// std::to_chars is no substitute: for large whole numbers it writes every digit
// of the exact binary value (99999999999999991611392 for 1e23).
std::string_view number_text(double v, char (&buf)[kNumberBuffer]) {
  if (std::isnan(v)) return "NaN";
  if (std::isinf(v)) return v < 0 ? "-inf" : "inf";
  char sci[32];  // "-d.dddddddddddddddde-324": 24 characters at most
  const char* sci_end = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific).ptr;
  const char* p = sci;
  char* out = buf;
  if (*p == '-') *out++ = *p++;
  // Mantissa digits without the point, then the decimal exponent.
  char digits[20];
  int n = 0;
  for (; *p != 'e'; ++p) {
    if (*p != '.') digits[n++] = *p;
  }
  int exponent = 0;
  std::from_chars(*(p + 1) == '+' ? p + 2 : p + 1, sci_end, exponent);
  if (exponent >= n - 1) {  // whole: digits, then zeros
    out = std::copy(digits, digits + n, out);
    out = std::fill_n(out, exponent - (n - 1), '0');
  } else if (exponent >= 0) {  // point inside the digits
    out = std::copy(digits, digits + exponent + 1, out);
    *out++ = '.';
    out = std::copy(digits + exponent + 1, digits + n, out);
  } else {  // below one: "0." and -exponent - 1 zeros before the digits
    *out++ = '0';
    *out++ = '.';
    out = std::fill_n(out, -exponent - 1, '0');
    out = std::copy(digits, digits + n, out);
  }
  return {buf, static_cast<std::size_t>(out - buf)};
}

// The writer runs twice over the same code: once with CountingSink to learn the
// exact length, then with StringSink into a string reserved to that length.
class CountingSink {
 public:
  void put(std::string_view s) { size_ += s.size(); }
  void spaces(std::size_t n) { size_ += n; }
  void put_escaped(std::string_view s) {
    size_ += s.size();
    for (char c : s) {
      std::string_view e = entity(c);
      if (!e.empty()) size_ += e.size() - 1;
    }
  }
  std::size_t size() const { return size_; }

 private:
  std::size_t size_ = 0;
};

class StringSink {
 public:
  explicit StringSink(std::string& out) : out_(out) {}
  void put(std::string_view s) { out_.append(s); }
  void spaces(std::size_t n) { out_.append(n, ' '); }
  // Copies runs of ordinary characters in one append each.
  void put_escaped(std::string_view s) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < s.size(); ++i) {
      std::string_view e = entity(s[i]);
      if (e.empty()) continue;
      out_.append(s.substr(run, i - run));
      out_.append(e);
      run = i + 1;
    }
    out_.append(s.substr(run));
  }

 private:
  std::string& out_;
};

template <class Sink>
void put_number(Sink& sink, double v) {
  char buf[kNumberBuffer];
  sink.put(number_text(v, buf));  // digits, ".", "-", letters: nothing to escape
}

// P "<tag>" escaped text "</tag>" LF.
template <class Sink>
void put_element_line(Sink& sink, std::size_t indent, std::string_view open, std::string_view text,
                      std::string_view close) {
  sink.spaces(indent);
  sink.put(open);
  sink.put_escaped(text);
  sink.put(close);
  sink.put("\n");
}

// "x,y" for one point.
template <class Sink>
void put_pair(Sink& sink, double x, double y) {
  put_number(sink, x);
  sink.put(",");
  put_number(sink, y);
}

// The value text, escaped as a whole. The fixed parts contain no character
// that escaping changes, so only the text value's own text passes through it.
template <class Sink>
void put_value_text(Sink& sink, const Value& value) {
  if (const auto* t = std::get_if<TextValue>(&value)) {
    std::string_view text = t->text;
    if (text.find(' ') == std::string_view::npos) {
      sink.put("text: ");
      sink.put_escaped(text);
      return;
    }
    // "'" + text with every "'" as "\'" + "'", escaped.
    sink.put("text: &apos;");
    std::size_t start = 0;
    for (std::size_t q = text.find('\''); q != std::string_view::npos; q = text.find('\'', start)) {
      sink.put_escaped(text.substr(start, q - start));
      sink.put("\\&apos;");
      start = q + 1;
    }
    sink.put_escaped(text.substr(start));
    sink.put("&apos;");
  } else if (const auto* b = std::get_if<BoxValue>(&value)) {
    sink.put("box: (");
    put_pair(sink, b->left, b->bottom);
    sink.put(";");
    put_pair(sink, b->right, b->top);
    sink.put(")");
  } else if (const auto* p = std::get_if<PolygonValue>(&value)) {
    sink.put("polygon: (");
    for (std::size_t i = 0; i < p->points.size(); ++i) {
      if (i > 0) sink.put(";");
      put_pair(sink, p->points[i].first, p->points[i].second);
    }
    sink.put(")");
  } else if (const auto* e = std::get_if<EdgeValue>(&value)) {
    sink.put("edge: (");
    put_pair(sink, e->x1, e->y1);
    sink.put(";");
    put_pair(sink, e->x2, e->y2);
    sink.put(")");
  } else {
    // A point is drawn as a square 0.002 wide around it.
    const auto& pt = std::get<PointValue>(value);
    const double x0 = pt.x - 0.001, x1 = pt.x + 0.001;
    const double y0 = pt.y - 0.001, y1 = pt.y + 0.001;
    sink.put("polygon: (");
    put_pair(sink, x0, y0);
    sink.put(";");
    put_pair(sink, x0, y1);
    sink.put(";");
    put_pair(sink, x1, y1);
    sink.put(";");
    put_pair(sink, x1, y0);
    sink.put(")");
  }
}

template <class Sink>
void put_category(Sink& sink, const Category& category, std::size_t indent) {
  sink.spaces(indent);
  sink.put("<category>\n");
  put_element_line(sink, indent + 1, "<name>", category.name, "</name>");
  if (category.description) {
    put_element_line(sink, indent + 1, "<description>", *category.description, "</description>");
  }
  if (!category.subcategories.empty()) {
    sink.spaces(indent + 1);
    sink.put("<categories>\n");
    for (const Category& sub : category.subcategories) put_category(sink, sub, indent + 2);
    sink.spaces(indent + 1);
    sink.put("</categories>\n");
  }
  sink.spaces(indent);
  sink.put("</category>\n");
}

template <class Sink>
void put_item(Sink& sink, const Item& item) {
  sink.put("  <item>\n");
  if (item.tags) put_element_line(sink, 3, "<tags>", *item.tags, "</tags>");
  put_element_line(sink, 3, "<category>", item.category, "</category>");
  put_element_line(sink, 3, "<cell>", item.cell, "</cell>");
  if (item.visited) sink.put("   <visited>true</visited>\n");
  if (item.multiplicity) {
    char buf[16];
    auto [end, ec] = std::to_chars(buf, buf + sizeof buf, *item.multiplicity);
    (void)ec;  // ten digits at most
    sink.put("   <multiplicity>");
    sink.put({buf, static_cast<std::size_t>(end - buf)});
    sink.put("</multiplicity>\n");
  }
  if (item.comment) put_element_line(sink, 3, "<comment>", *item.comment, "</comment>");
  sink.put("   <values>\n");
  for (const Value& value : item.values) {
    sink.put("    <value>");
    put_value_text(sink, value);
    sink.put("</value>\n");
  }
  sink.put("   </values>\n");
  sink.put("  </item>\n");
}

template <class Sink>
void put_document(Sink& sink, const ReportDatabase& db) {
  sink.put("<?xml version=\"1.0\" encoding=\"utf-8\"?>\n<report-database>\n");
  put_element_line(sink, 1, "<description>", db.description, "</description>");
  put_element_line(sink, 1, "<original-file>", db.source_file, "</original-file>");
  put_element_line(sink, 1, "<generator>", db.generator, "</generator>");
  put_element_line(sink, 1, "<top-cell>", db.top_cell, "</top-cell>");

  sink.put(" <tags>\n");
  for (const Tag& tag : db.tags) {
    sink.put("  <tag><name>");
    sink.put_escaped(tag.name);
    sink.put("</name>");
    if (tag.description) {
      sink.put("<description>");
      sink.put_escaped(*tag.description);
      sink.put("</description>");
    }
    sink.put("</tag>\n");
  }
  sink.put(" </tags>\n");

  sink.put(" <categories>\n");
  for (const Category& category : db.categories) put_category(sink, category, 2);
  sink.put(" </categories>\n");

  sink.put(" <cells>\n");
  for (const Cell& cell : db.cells) {
    sink.put("  <cell><name>");
    sink.put_escaped(cell.name);
    sink.put("</name>");
    if (cell.variant) {
      sink.put("<variant>");
      sink.put_escaped(*cell.variant);
      sink.put("</variant>");
    }
    sink.put("</cell>\n");
  }
  sink.put(" </cells>\n");

  sink.put(" <items>\n");
  for (const Item& item : db.items) put_item(sink, item);
  sink.put(" </items>\n");
  sink.put("</report-database>\n");
}

}  // namespace

Category Category::create(std::string name) { return Category{std::move(name), {}, {}}; }

Category Category::with_description(std::string text) && {
  description = std::move(text);
  return std::move(*this);
}
Category Category::with_description(std::string text) const& {
  return Category(*this).with_description(std::move(text));
}
Category Category::with_subcategory(Category category) && {
  subcategories.push_back(std::move(category));
  return std::move(*this);
}
Category Category::with_subcategory(Category category) const& {
  return Category(*this).with_subcategory(std::move(category));
}

Item Item::create(std::string category, std::string cell) {
  Item item;
  item.category = std::move(category);
  item.cell = std::move(cell);
  return item;
}

Item Item::with_text(std::string text) && {
  values.emplace_back(TextValue{std::move(text)});
  return std::move(*this);
}
Item Item::with_text(std::string text) const& { return Item(*this).with_text(std::move(text)); }
Item Item::with_box(double left, double bottom, double right, double top) && {
  values.emplace_back(BoxValue{left, bottom, right, top});
  return std::move(*this);
}
Item Item::with_box(double left, double bottom, double right, double top) const& {
  return Item(*this).with_box(left, bottom, right, top);
}
Item Item::with_polygon(std::vector<Point> points) && {
  values.emplace_back(PolygonValue{std::move(points)});
  return std::move(*this);
}
Item Item::with_polygon(std::vector<Point> points) const& {
  return Item(*this).with_polygon(std::move(points));
}
Item Item::with_edge(double x1, double y1, double x2, double y2) && {
  values.emplace_back(EdgeValue{x1, y1, x2, y2});
  return std::move(*this);
}
Item Item::with_edge(double x1, double y1, double x2, double y2) const& {
  return Item(*this).with_edge(x1, y1, x2, y2);
}
Item Item::with_point(double x, double y) && {
  values.emplace_back(PointValue{x, y});
  return std::move(*this);
}
Item Item::with_point(double x, double y) const& { return Item(*this).with_point(x, y); }
Item Item::with_comment(std::string text) && {
  comment = std::move(text);
  return std::move(*this);
}
Item Item::with_comment(std::string text) const& {
  return Item(*this).with_comment(std::move(text));
}

ReportDatabase ReportDatabase::create(std::string description) {
  ReportDatabase db;
  db.description = std::move(description);
  return db;
}

ReportDatabase ReportDatabase::with_top_cell(std::string name) && {
  top_cell = std::move(name);
  return std::move(*this);
}
ReportDatabase ReportDatabase::with_top_cell(std::string name) const& {
  return ReportDatabase(*this).with_top_cell(std::move(name));
}

void ReportDatabase::add_cell(std::string name) { cells.push_back(Cell{std::move(name), {}}); }
void ReportDatabase::add_category(Category category) { categories.push_back(std::move(category)); }
void ReportDatabase::add_item(Item item) { items.push_back(std::move(item)); }

std::string ReportDatabase::to_lyrdb() const {
  CountingSink counter;
  put_document(counter, *this);
  std::string out;
  out.reserve(counter.size());
  StringSink sink(out);
  put_document(sink, *this);
  assert(out.size() == counter.size());
  return out;
}

std::string escape_xml(std::string_view text) {
  CountingSink counter;
  counter.put_escaped(text);
  std::string out;
  out.reserve(counter.size());
  StringSink sink(out);
  sink.put_escaped(text);
  return out;
}

void write_category(std::string& output, const Category& category, std::size_t indent) {
  // No reserve here: callers append many categories to one string, and growth
  // is left to the string's own geometric policy.
  StringSink sink(output);
  put_category(sink, category, indent);
}

}  // namespace tessik_rdb
