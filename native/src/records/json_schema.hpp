#pragma once

// Generic JSON forms of records. A record declares its members once, in
// declaration order, with a specialisation of Schema beside its struct:
//
//   template <>
//   struct json::Schema<NodeSummary> {
//     static constexpr std::string_view name = "NodeSummary";
//     static constexpr auto fields = std::tuple{field("id", &NodeSummary::id), ...};
//   };
//
// and that one declaration drives the compact and pretty writers and the one
// reader, which reads JSON text and parsed values alike through a source
// (json_source.hpp; the entry points at the end of this file). A schema that leaves out a member of
// a plain record does not compile. Member types: std::string, bool, std::int64_t, std::uint16_t,
// enums (written via to_string), std::optional, std::vector and nested records.

#include <array>
#include <charconv>
#include <cstdint>
#include <expected>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "records/json_source.hpp"
#include "records/json_text.hpp"
#include "records/json_value.hpp"

namespace qn::json {

template <class C, class M>
struct Field {
  std::string_view name;
  M C::*ptr;
};

template <class C, class M>
constexpr Field<C, M> field(std::string_view name, M C::*ptr) {
  return {name, ptr};
}

template <class T>
struct Schema;

template <class T>
concept Record = requires {
  Schema<T>::fields;
};

namespace detail {

template <class T>
struct is_optional : std::false_type {};
template <class T>
struct is_optional<std::optional<T>> : std::true_type {};
template <class T>
struct is_vector : std::false_type {};
template <class T>
struct is_vector<std::vector<T>> : std::true_type {};

template <class T>
constexpr std::size_t field_count = std::tuple_size_v<std::decay_t<decltype(Schema<T>::fields)>>;

// Converts to any member type, to count how many initialisers a plain record
// (an aggregate) takes: exactly one per member.
struct any_member {
  template <class M>
  operator M() const;
};

template <class T, std::size_t... I>
constexpr bool takes_initialisers(std::index_sequence<I...>) {
  return requires {
    T{(void(I), any_member{})...};
  };
}

// True when the schema names as many members as the record has. Records with
// constructors check this beside their own schema.
template <class T>
constexpr bool schema_counts_every_member() {
  if constexpr (std::is_aggregate_v<T>) {
    return takes_initialisers<T>(std::make_index_sequence<field_count<T>>{}) &&
           !takes_initialisers<T>(std::make_index_sequence<field_count<T> + 1>{});
  } else {
    return true;
  }
}

template <class T>
std::string expected_name() {
  return "struct " + std::string(Schema<T>::name);
}

template <class T>
std::string array_form_name() {
  constexpr std::size_t n = field_count<T>;
  return expected_name<T>() + " with " + std::to_string(n) + (n == 1 ? " element" : " elements");
}

// Calls f(index constant, field) for every member in declaration order while
// it returns true.
template <class T, class F>
bool for_each_field(F&& f) {
  static_assert(schema_counts_every_member<T>(), "the schema of a record must name every member");
  return [&]<std::size_t... I>(std::index_sequence<I...>) {
    return (f(std::integral_constant<std::size_t, I>{}, std::get<I>(Schema<T>::fields)) && ...);
  }
  (std::make_index_sequence<field_count<T>>{});
}

inline std::string invalid_type(std::string_view received, std::string_view expected) {
  return "invalid type: " + std::string(received) + ", expected " + std::string(expected);
}
inline std::string invalid_value(std::string_view received, std::string_view expected) {
  return "invalid value: " + std::string(received) + ", expected " + std::string(expected);
}
template <class I>
std::string integer_text(I value) {
  return "integer `" + std::to_string(value) + "`";
}

// ---- writing ----

template <class T>
void write_value(const T& v, std::string& out, int indent);

inline void write_indent(std::string& out, int level) {
  out += '\n';
  out.append(static_cast<std::size_t>(level) * 2, ' ');
}

// `indent` < 0 writes the compact form; otherwise the pretty form at that
// nesting level (two spaces per level, line feeds, ": " after keys).
template <class T>
void write_value(const T& v, std::string& out, int indent) {
  if constexpr (std::is_same_v<T, std::string>) {
    write_string(v, out);
  } else if constexpr (std::is_same_v<T, bool>) {
    out += v ? "true" : "false";
  } else if constexpr (std::is_integral_v<T>) {
    char buf[24];
    auto res = std::to_chars(buf, buf + sizeof buf, v);
    out.append(buf, res.ptr);
  } else if constexpr (std::is_enum_v<T>) {
    write_string(to_string(v), out);
  } else if constexpr (is_optional<T>::value) {
    if (v) {
      write_value(*v, out, indent);
    } else {
      out += "null";
    }
  } else if constexpr (is_vector<T>::value) {
    if (v.empty()) {
      out += "[]";
      return;
    }
    out += '[';
    bool first = true;
    for (const auto& element : v) {
      if (!first) out += ',';
      first = false;
      if (indent >= 0) write_indent(out, indent + 1);
      write_value(element, out, indent < 0 ? indent : indent + 1);
    }
    if (indent >= 0) write_indent(out, indent);
    out += ']';
  } else {
    static_assert(Record<T>, "no JSON form for this member type");
    out += '{';
    bool first = true;
    for_each_field<T>([&](auto, const auto& f) {
      if (!first) out += ',';
      first = false;
      if (indent >= 0) write_indent(out, indent + 1);
      write_string(f.name, out);
      out += indent >= 0 ? ": " : ":";
      write_value(v.*(f.ptr), out, indent < 0 ? indent : indent + 1);
      return true;
    });
    if (indent >= 0 && !first) write_indent(out, indent);
    out += '}';
  }
}

// ---- reading, from either source (json_source.hpp) ----

template <class T, class Src>
bool read(Src source, T& out);

template <class T, class Src>
bool read_record(Src source, T& out) {
  Kind kind = source.kind();
  if (kind != Kind::array && kind != Kind::object)
    return source.fail_invalid_type(expected_name<T>());
  T tmp{};
  if (kind == Kind::array) {
    // The values stand for the members in declaration order; the length is
    // tested only when the next member needs its value.
    auto values = source.tuple();
    if (!values.open()) return false;
    bool ok = for_each_field<T>([&](auto index, const auto& f) {
      int step = values.next();
      if (step < 0) return false;
      if (step == 0)
        return source.fail("invalid length " + std::to_string(index()) + ", expected " +
                           array_form_name<T>());
      return read(values.element(), tmp.*(f.ptr));
    });
    if (!ok || !values.end()) return false;
  } else {
    std::array<bool, field_count<T>> seen{};
    bool ok = source.members([&](std::string_view name, Src value) {
      bool known = false;
      bool member_ok = true;
      for_each_field<T>([&](auto index, const auto& f) {
        if (f.name != name) return true;
        known = true;
        if (seen[index()] && Src::repeated_members == RepeatedMembers::rejected) {
          member_ok = source.fail("duplicate field `" + std::string(name) + "`");
        } else {
          seen[index()] = true;
          member_ok = read(value, tmp.*(f.ptr));
        }
        return false;
      });
      return known ? member_ok : value.skip();
    });
    if (!ok) return false;
    bool complete = for_each_field<T>([&](auto index, const auto& f) {
      using M = std::remove_cvref_t<decltype(tmp.*(f.ptr))>;
      if (seen[index()] || is_optional<M>::value) return true;
      return source.fail("missing field `" + std::string(f.name) + "`");
    });
    if (!complete) return false;
  }
  out = std::move(tmp);
  return true;
}

template <class T, class Src>
bool read(Src source, T& out) {
  if constexpr (std::is_same_v<T, std::string>) {
    if (source.kind() != Kind::string) return source.fail_invalid_type("a string");
    return source.read_string(out);
  } else if constexpr (std::is_same_v<T, bool>) {
    if (source.kind() != Kind::boolean) return source.fail_invalid_type("a boolean");
    return source.read_bool(out);
  } else if constexpr (std::is_same_v<T, std::int64_t> || std::is_same_v<T, std::uint16_t>) {
    constexpr std::string_view kind = std::is_same_v<T, std::int64_t> ? "i64" : "u16";
    if (source.kind() != Kind::number) return source.fail_invalid_type(kind);
    Number n;
    if (!source.read_number(n)) return false;
    if (n.kind == Number::Kind::floating)
      return source.fail(invalid_type(describe_number(n), kind));
    if (n.kind == Number::Kind::signed_int) {
      if (n.i < static_cast<std::int64_t>(std::numeric_limits<T>::min()) ||
          (n.i > 0 && static_cast<std::uint64_t>(n.i) > std::numeric_limits<T>::max()))
        return source.fail(invalid_value(integer_text(n.i), kind));
      out = static_cast<T>(n.i);
      return true;
    }
    if (n.u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return source.fail(invalid_value(integer_text(n.u), kind));
    out = static_cast<T>(n.u);
    return true;
  } else if constexpr (is_optional<T>::value) {
    if (source.kind() == Kind::null) {
      out.reset();
      return source.read_null();
    }
    typename T::value_type value{};
    if (!read(source, value)) return false;
    out = std::move(value);
    return true;
  } else if constexpr (is_vector<T>::value) {
    if (source.kind() != Kind::array) return source.fail_invalid_type("a sequence");
    T list;
    bool ok = source.elements([&](Src element) {
      typename T::value_type item{};
      if (!read(element, item)) return false;
      list.push_back(std::move(item));
      return true;
    });
    if (!ok) return false;
    out = std::move(list);
    return true;
  } else {
    static_assert(Record<T>, "no JSON reader for this member type");
    return read_record(source, out);
  }
}

}  // namespace detail

// ---- entry points ----
// Writers emit every member in declaration order, absent values as null.
// Errors of read_text end in " at line L column C"; those of read_value (a
// parsed command argument) carry no position.

template <class T>
void write_compact(const T& record, std::string& out) {
  detail::write_value(record, out, -1);
}

template <class T>
std::string to_compact(const T& record) {
  std::string out;
  detail::write_value(record, out, -1);
  return out;
}

template <class T>
std::string to_pretty(const T& record) {
  std::string out;
  detail::write_value(record, out, 0);
  return out;
}

// The whole text must hold exactly one record (white space around it).
template <class T>
std::expected<T, std::string> read_text(std::string_view text) {
  detail::TextReader r(text);
  T record{};
  if (!detail::read(detail::TextSource(r), record) || !r.end_input())
    return std::unexpected(r.error());
  return record;
}

template <class T>
std::expected<T, std::string> read_value(const Value& value) {
  T record{};
  std::string error;
  if (!detail::read(detail::ValueSource(value, error), record))
    return std::unexpected(std::move(error));
  return record;
}

}  // namespace qn::json
