#pragma once

// Strict reading of this system's JSON records, and their compact and pretty written forms.
//
// A record is described once, as a table of members (`Record<T>`); the description decides
// whether unknown members are refused or skipped and which members may be missing. Readers of
// nested records, lists and optional values follow from the member types:
//   bool, std::string, integers (exact width), std::vector<U>, std::optional<U> (null = empty),
//   and any type U for which `json_record(std::type_identity<U>)` is visible (by ADL).

#include <concepts>
#include <cstdint>
#include <functional>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "nkbase/error.h"

namespace nkbase::json {

// Members keep document order, so the first offending member is the one reported.
using Value = nlohmann::ordered_json;

// Deepest nesting of arrays and objects a document may have.
inline constexpr std::size_t kMaxDepth = 256;

// Parses exactly one JSON value followed by nothing but whitespace. A member named twice in one
// object, nesting deeper than kMaxDepth and every syntax error (with line and column) fail with
// the reader's message.
Result<Value> parse(std::string_view text);

// No whitespace between tokens. Fails with the writer's message when a string is not UTF-8.
Result<std::string> compact(const Value& value);
// Two spaces per level, ": " after keys, no final line feed. Fails like `compact`.
Result<std::string> pretty(const Value& value);

// What a record does with a member that is not in its table.
enum class Unknown { refuse, skip };
// Whether a member must be present in the object form; a missing optional one keeps the
// record's default.
enum class Presence { required, optional };
// How many values the positional array form must hold.
enum class Positional {
  every_member,       // all of them, nothing after
  trailing_defaults,  // up to all of them; missing trailing members keep their defaults
};

// One member of a record. `member()` builds it from a member pointer; a member with its own
// JSON form (an enumeration written as text, say) gives its own `read` and `write`.
template <class T>
struct Field {
  std::string name;
  Presence presence = Presence::required;
  // Stores the member's value into the record; fails with a message about the value alone.
  std::function<Result<void>(const Value&, T&)> read;
  std::function<Value(const T&)> write;
};

template <class T>
class Record {
 public:
  Record(std::string name, std::vector<Field<T>> fields, Unknown unknown = Unknown::refuse,
         Positional positional = Positional::every_member)
      : name_(std::move(name)),
        fields_(std::move(fields)),
        unknown_(unknown),
        positional_(positional) {}

  const std::string& name() const { return name_; }

  // The record from an object or positional array; fails with a message naming the member.
  Result<T> read(const Value& value) const;
  // The record as an object, members in table order.
  Value write(const T& record) const;
  // `parse` then `read`.
  Result<T> parse(std::string_view text) const;

 private:
  Result<void> read_field(const Field<T>& field, const Value& value, T& out) const;

  std::string name_;
  std::vector<Field<T>> fields_;
  Unknown unknown_;
  Positional positional_;
};

// ---- Value readers and writers; later overloads for a type are found by ADL. ----

template <class U>
concept Described = requires {
  json_record(std::type_identity<U>{});
};

Result<void> read_value(const Value& value, bool& out);
Result<void> read_value(const Value& value, std::string& out);
template <class I>
requires(std::integral<I> && !std::same_as<I, bool>) Result<void> read_value(const Value& value,
                                                                             I& out);
template <class U>
Result<void> read_value(const Value& value, std::vector<U>& out);
template <class U>
Result<void> read_value(const Value& value, std::optional<U>& out);
template <Described U>
Result<void> read_value(const Value& value, U& out);

template <class U>
Value write_value(const U& value);

// The message for a value of the wrong JSON type or out of range.
std::string expected_text(std::string_view what, const Value& got);

template <class I>
requires(std::integral<I> && !std::same_as<I, bool>) Result<void> read_value(const Value& value,
                                                                             I& out) {
  constexpr bool is_signed = std::is_signed_v<I>;
  const std::string what = std::string(is_signed ? "a signed " : "an unsigned ") +
                           std::to_string(sizeof(I) * 8) + "-bit integer";
  // Floats (1.0, 1e3, and integers past 64 bits, which the parser keeps as floats) are no
  // integers here.
  if (value.is_number_unsigned()) {
    auto v = value.get<std::uint64_t>();
    if (v > static_cast<std::uint64_t>(std::numeric_limits<I>::max()))
      return fail(expected_text(what, value));
    out = static_cast<I>(v);
    return {};
  }
  if (value.is_number_integer()) {
    auto v = value.get<std::int64_t>();
    // -0 is zero, also for an unsigned member.
    if (v < static_cast<std::int64_t>(std::numeric_limits<I>::min()))
      return fail(expected_text(what, value));
    out = static_cast<I>(v);
    return {};
  }
  return fail(expected_text(what, value));
}

template <class U>
Result<void> read_value(const Value& value, std::vector<U>& out) {
  if (!value.is_array()) return fail(expected_text("an array", value));
  out.clear();
  out.reserve(value.size());
  std::size_t index = 0;
  for (const auto& element : value) {
    U item{};
    auto read = read_value(element, item);
    if (!read) return fail("element " + std::to_string(index) + ": " + read.error().message());
    out.push_back(std::move(item));
    ++index;
  }
  return {};
}

template <class U>
Result<void> read_value(const Value& value, std::optional<U>& out) {
  if (value.is_null()) {
    out.reset();
    return {};
  }
  U item{};
  NK_TRY(read_value(value, item));
  out = std::move(item);
  return {};
}

template <Described U>
Result<void> read_value(const Value& value, U& out) {
  out = NK_TRY(json_record(std::type_identity<U>{}).read(value));
  return {};
}

template <class U>
Value write_value(const U& value) {
  if constexpr (Described<U>) {
    return json_record(std::type_identity<U>{}).write(value);
  } else if constexpr (requires {
                         value.has_value();
                         *value;
                       }) {
    return value ? write_value(*value) : Value(nullptr);
  } else if constexpr (requires {
                         value.begin();
                         typename U::value_type;
                       } &&
                       !std::same_as<U, std::string>) {
    Value array = Value::array();
    for (const auto& element : value) array.push_back(write_value(element));
    return array;
  } else {
    return Value(value);
  }
}

// A member stored in `ptr`, read and written by the value readers above.
template <class T, class M>
Field<T> member(std::string name, M T::*ptr, Presence presence = Presence::required) {
  return Field<T>{std::move(name), presence,
                  [ptr](const Value& value, T& out) { return read_value(value, out.*ptr); },
                  [ptr](const T& in) { return write_value(in.*ptr); }};
}

// ---- Record ----

template <class T>
Result<void> Record<T>::read_field(const Field<T>& field, const Value& value, T& out) const {
  auto read = field.read(value, out);
  if (!read)
    return fail("member \"" + field.name + "\" of " + name_ + ": " + read.error().message());
  return {};
}

template <class T>
Result<T> Record<T>::read(const Value& value) const {
  T out{};
  if (value.is_object()) {
    std::vector<bool> seen(fields_.size(), false);
    for (const auto& [key, member_value] : value.items()) {
      std::size_t i = 0;
      while (i < fields_.size() && fields_[i].name != key) ++i;
      if (i == fields_.size()) {
        if (unknown_ == Unknown::skip) continue;
        return fail("unknown member \"" + key + "\" in " + name_);
      }
      if (seen[i]) return fail("duplicate member \"" + key + "\" in " + name_);
      seen[i] = true;
      NK_TRY(read_field(fields_[i], member_value, out));
    }
    for (std::size_t i = 0; i < fields_.size(); ++i) {
      if (!seen[i] && fields_[i].presence == Presence::required)
        return fail("missing member \"" + fields_[i].name + "\" in " + name_);
    }
    return out;
  }
  if (value.is_array()) {
    const std::size_t count = value.size();
    const bool too_few = positional_ == Positional::every_member && count < fields_.size();
    if (too_few || count > fields_.size()) {
      return fail(name_ + " as an array needs " + std::to_string(fields_.size()) + " values, got " +
                  std::to_string(count));
    }
    for (std::size_t i = 0; i < count; ++i) NK_TRY(read_field(fields_[i], value[i], out));
    return out;
  }
  return fail(expected_text(name_ + " as an object or array", value));
}

template <class T>
Value Record<T>::write(const T& record) const {
  Value object = Value::object();
  for (const auto& field : fields_) object[field.name] = field.write(record);
  return object;
}

template <class T>
Result<T> Record<T>::parse(std::string_view text) const {
  Value value = NK_TRY(json::parse(text));
  return read(value);
}

}  // namespace nkbase::json
