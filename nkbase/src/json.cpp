#include "nkbase/json.h"

#include <algorithm>
#include <unordered_set>

namespace nkbase::json {
namespace {

// Builds the document tree from parser events. The tree parser of the library keeps the last of
// two equal keys silently, so keys are checked here, per open object, in constant time.
class Builder {
 public:
  using number_integer_t = Value::number_integer_t;
  using number_unsigned_t = Value::number_unsigned_t;
  using number_float_t = Value::number_float_t;
  using string_t = Value::string_t;
  using binary_t = Value::binary_t;

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool v) { return put(Value(v)); }
  bool number_integer(number_integer_t v) { return put(Value(v)); }
  bool number_unsigned(number_unsigned_t v) { return put(Value(v)); }
  bool number_float(number_float_t v, const string_t&) { return put(Value(v)); }
  bool string(string_t& v) { return put(Value(std::move(v))); }
  bool binary(binary_t&) { return refuse("binary values are not JSON"); }

  bool start_object(std::size_t) { return open(Value::object()); }
  bool start_array(std::size_t) { return open(Value::array()); }
  bool end_object() { return close(); }
  bool end_array() { return close(); }

  bool key(string_t& name) {
    if (!keys_.back().insert(name).second) return refuse("duplicate member \"" + name + "\"");
    key_ = std::move(name);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) {
    std::string_view text = e.what();
    // Drop the library's "[json.exception.parse_error.101] " tag; keep its own words.
    if (auto tag_end = text.find("] ");
        !text.empty() && text.front() == '[' && tag_end != std::string_view::npos)
      text.remove_prefix(tag_end + 2);
    return refuse(std::string(text));
  }

  Value take_root() { return std::move(root_); }
  const std::string& error() const { return error_; }

 private:
  bool refuse(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Stores `v` where the parser is; returns where it went.
  Value* place(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Value& parent = *open_.back();
    if (parent.is_array()) {
      parent.get_ref<Value::array_t&>().push_back(std::move(v));
      return &parent.get_ref<Value::array_t&>().back();
    }
    // Appended directly: the ordered map's own insert searches linearly for the key, which
    // was already checked above.
    auto& members = parent.get_ref<Value::object_t&>();
    members.Container::emplace_back(std::move(key_), std::move(v));
    return &members.back().second;
  }

  bool put(Value v) {
    place(std::move(v));
    return true;
  }

  bool open(Value container) {
    if (open_.size() >= kMaxDepth)
      return refuse("nesting deeper than " + std::to_string(kMaxDepth) + " levels");
    const bool object = container.is_object();
    open_.push_back(place(std::move(container)));
    if (object) keys_.emplace_back();
    return true;
  }

  bool close() {
    if (open_.back()->is_object()) keys_.pop_back();
    open_.pop_back();
    return true;
  }

  Value root_;
  std::vector<Value*> open_;
  std::vector<std::unordered_set<std::string>> keys_;
  std::string key_;
  std::string error_;
};

Result<std::string> dump(const Value& value, int indent) {
  try {
    return value.dump(indent, ' ', false, nlohmann::detail::error_handler_t::strict);
  } catch (const nlohmann::json::exception& e) {
    return fail(e.what());
  }
}

const char* type_text(const Value& value) {
  if (value.is_number_float()) return "a number with a fraction or exponent";
  if (value.is_number_unsigned()) return "a non-negative integer";
  if (value.is_number_integer()) return "a negative integer";
  return value.type_name();
}

}  // namespace

Result<Value> parse(std::string_view text) {
  // The library's lexer takes a NUL byte for the end of the input and would accept what
  // follows it unread; JSON has no place for one outside an escape.
  if (auto nul = text.find('\0'); nul != std::string_view::npos) {
    std::string_view before = text.substr(0, nul);
    std::size_t line = 1 + std::count(before.begin(), before.end(), '\n');
    std::size_t line_start = before.rfind('\n');
    std::size_t column = line_start == std::string_view::npos ? nul + 1 : nul - line_start;
    return fail("parse error at line " + std::to_string(line) + ", column " +
                std::to_string(column) + ": NUL byte in the document");
  }
  // The library skips a leading UTF-8 byte-order mark, which is not JSON whitespace: a file
  // that starts with one is not in any of the written forms.
  if (text.starts_with("\xEF\xBB\xBF"))
    return fail("parse error at line 1, column 1: byte-order mark before the value");
  Builder builder;
  bool ok = false;
  try {
    ok = Value::sax_parse(text.begin(), text.end(), &builder, nlohmann::json::input_format_t::json,
                          /*strict=*/true, /*ignore_comments=*/false);
  } catch (const std::exception& e) {
    // Only allocation can throw here; the parser reports its own errors through the builder.
    return fail(e.what());
  }
  if (!ok) return fail(builder.error().empty() ? "invalid JSON" : builder.error());
  return builder.take_root();
}

Result<std::string> compact(const Value& value) { return dump(value, -1); }
Result<std::string> pretty(const Value& value) { return dump(value, 2); }

std::string expected_text(std::string_view what, const Value& got) {
  // Appended piece by piece: GCC 12 at -O3 reports a false -Wrestrict on "literal" + string&&.
  std::string text = "expected ";
  text.append(what).append(", got ").append(type_text(got));
  if (got.is_number()) text.append(" ").append(got.dump());
  return text;
}

Result<void> read_value(const Value& value, bool& out) {
  if (!value.is_boolean()) return fail(expected_text("a boolean", value));
  out = value.get<bool>();
  return {};
}

Result<void> read_value(const Value& value, std::string& out) {
  if (!value.is_string()) return fail(expected_text("a string", value));
  out = value.get<std::string>();
  return {};
}

}  // namespace nkbase::json
