/*
 * A small JSON reader and writer for the service double. parse runs a recursive-descent Parser
 * over a string_view and builds Value trees in which numbers stay as their source text and object
 * members keep their order and any duplicates. Value's lookups take the first member of a name.
 * Writer builds text in one string: first_ holds one flag per open container to place commas, and
 * after_key_ keeps a key's value from getting one. quote escapes strings through short_escape.
 */
#include "service_double/json_lite.hpp"

#include <cstdio>

#include "json_escape/json_escape.hpp"

namespace qn::testing::json {

// Linear scan in member order, so with duplicate keys the first wins; a non-object gives null.
const Value* Value::find(std::string_view name) const {
  if (kind != Kind::object) return nullptr;
  for (const auto& [key, value] : members) {
    if (key == name) return &value;
  }
  return nullptr;
}

std::optional<std::string> Value::string_member(std::string_view name) const {
  const Value* value = find(name);
  if (value == nullptr || value->kind != Kind::string) return std::nullopt;
  return value->text;
}

// A missing member counts as null, as does an explicit one; on a non-object every name counts as
// null.
bool Value::is_null_member(std::string_view name) const {
  const Value* value = find(name);
  return value == nullptr || value->kind == Kind::null;
}

namespace {

class Parser {
 public:
  explicit Parser(std::string_view text) : s_(text) {}

  // Whitespace may surround the value, but anything else left after it fails the whole parse.
  std::optional<Value> document() {
    Value value;
    skip_ws();
    if (!parse_value(value, 0)) return std::nullopt;
    skip_ws();
    if (pos_ != s_.size()) return std::nullopt;
    return value;
  }

 private:
  static constexpr int max_depth = 64;

  void skip_ws() {
    while (pos_ < s_.size() &&
           (s_[pos_] == ' ' || s_[pos_] == '\t' || s_[pos_] == '\n' || s_[pos_] == '\r'))
      ++pos_;
  }
  bool eat(char c) {
    if (pos_ < s_.size() && s_[pos_] == c) {
      ++pos_;
      return true;
    }
    return false;
  }
  bool literal(std::string_view word) {
    if (s_.substr(pos_, word.size()) != word) return false;
    pos_ += word.size();
    return true;
  }

  bool parse_value(Value& out, int depth) {
    // Depth counts enclosing containers, so a value more than 64 containers deep fails and the
    // recursion stays bounded.
    if (depth > max_depth || pos_ >= s_.size()) return false;
    // The first character picks the kind; anything unrecognised is tried as a number, which
    // refuses it if it is not one.
    switch (s_[pos_]) {
      case 'n':
        out.kind = Value::Kind::null;
        return literal("null");
      case 't':
        out.kind = Value::Kind::boolean;
        out.flag = true;
        return literal("true");
      case 'f':
        out.kind = Value::Kind::boolean;
        return literal("false");
      case '"':
        out.kind = Value::Kind::string;
        return parse_string(out.text);
      case '[':
        return parse_array(out, depth);
      case '{':
        return parse_object(out, depth);
      default:
        out.kind = Value::Kind::number;
        return parse_number(out.text);
    }
  }

  bool parse_array(Value& out, int depth) {
    out.kind = Value::Kind::array;
    ++pos_;
    skip_ws();
    // An empty array is accepted; a trailing comma is not, because the loop then needs a value.
    if (eat(']')) return true;
    for (;;) {
      Value item;
      skip_ws();
      if (!parse_value(item, depth + 1)) return false;
      out.items.push_back(std::move(item));
      skip_ws();
      if (eat(']')) return true;
      if (!eat(',')) return false;
    }
  }

  bool parse_object(Value& out, int depth) {
    out.kind = Value::Kind::object;
    ++pos_;
    skip_ws();
    if (eat('}')) return true;
    for (;;) {
      std::string key;
      Value value;
      skip_ws();
      // Keys must be strings; duplicate keys are all kept, in order.
      if (pos_ >= s_.size() || s_[pos_] != '"' || !parse_string(key)) return false;
      skip_ws();
      if (!eat(':')) return false;
      skip_ws();
      if (!parse_value(value, depth + 1)) return false;
      out.members.emplace_back(std::move(key), std::move(value));
      skip_ws();
      if (eat('}')) return true;
      if (!eat(',')) return false;
    }
  }

  // Checks JSON number syntax and keeps the text: a leading 0 takes no more digits, so "012" stops
  // after the 0 and the caller fails on the leftover 1, while "-", "1." and "1e" fail here.
  bool parse_number(std::string& out) {
    const std::size_t start = pos_;
    eat('-');
    auto digits = [&] {
      const std::size_t from = pos_;
      while (pos_ < s_.size() && s_[pos_] >= '0' && s_[pos_] <= '9') ++pos_;
      return pos_ - from;
    };
    if (pos_ < s_.size() && s_[pos_] == '0') {
      ++pos_;
    } else if (digits() == 0) {
      return false;
    }
    if (eat('.') && digits() == 0) return false;
    if (pos_ < s_.size() && (s_[pos_] == 'e' || s_[pos_] == 'E')) {
      ++pos_;
      if (!eat('+')) eat('-');
      if (digits() == 0) return false;
    }
    out.assign(s_.substr(start, pos_ - start));
    return true;
  }

  // Reads exactly four hex digits of either case, advancing past each; too few characters or a
  // non-hex one fails.
  bool hex4(unsigned& out) {
    if (pos_ + 4 > s_.size()) return false;
    out = 0;
    for (int i = 0; i < 4; ++i) {
      const char c = s_[pos_++];
      out <<= 4;
      if (c >= '0' && c <= '9')
        out |= unsigned(c - '0');
      else if (c >= 'a' && c <= 'f')
        out |= unsigned(c - 'a' + 10);
      else if (c >= 'A' && c <= 'F')
        out |= unsigned(c - 'A' + 10);
      else
        return false;
    }
    return true;
  }

  // cp never exceeds 0x10FFFF here, since the largest surrogate pair gives 0x10000 + (0x3FF << 10)
  // + 0x3FF.
  static void put_utf8(std::string& out, unsigned cp) {
    if (cp < 0x80) {
      out += char(cp);
    } else if (cp < 0x800) {
      out += char(0xC0 | (cp >> 6));
      out += char(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    } else {
      out += char(0xF0 | (cp >> 18));
      out += char(0x80 | ((cp >> 12) & 0x3F));
      out += char(0x80 | ((cp >> 6) & 0x3F));
      out += char(0x80 | (cp & 0x3F));
    }
  }

  // pos_ starts on the opening quote; raw control characters below 0x20 are refused, and other
  // bytes, including non-ASCII ones, are copied unchecked.
  bool parse_string(std::string& out) {
    ++pos_;  // opening quote
    while (pos_ < s_.size()) {
      const char c = s_[pos_++];
      if (c == '"') return true;
      if (static_cast<unsigned char>(c) < 0x20) return false;
      if (c != '\\') {
        out += c;
        continue;
      }
      if (pos_ >= s_.size()) return false;
      switch (s_[pos_++]) {
        case '"':
          out += '"';
          break;
        case '\\':
          out += '\\';
          break;
        case '/':
          out += '/';
          break;
        case 'b':
          out += '\b';
          break;
        case 'f':
          out += '\f';
          break;
        case 'n':
          out += '\n';
          break;
        case 'r':
          out += '\r';
          break;
        case 't':
          out += '\t';
          break;
        case 'u': {
          unsigned cp = 0;
          if (!hex4(cp)) return false;
          if (cp >= 0xD800 && cp <= 0xDBFF) {
            unsigned low = 0;
            if (!literal("\\u") || !hex4(low) || low < 0xDC00 || low > 0xDFFF) return false;
            cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
          } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
            return false;
          }
          put_utf8(out, cp);
          break;
        }
        default:
          return false;
      }
    }
    // The text ended before the closing quote.
    return false;
  }

  std::string_view s_;
  std::size_t pos_ = 0;
};

}  // namespace

std::optional<Value> parse(std::string_view text) {
  return Parser(text).document();
}

std::string quote(std::string_view text) {
  std::string out;
  out.reserve(text.size() + 2);
  out += '"';
  for (const char c : text) {
    if (const std::string_view escape = short_escape(c); !escape.empty()) {
      out += escape;
    } else if (static_cast<unsigned char>(c) < 0x20) {
      char buf[8];
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(c));
      out += buf;
    } else {
      out += c;
    }
  }
  out += '"';
  return out;
}

// A value right after key() gets no separator; otherwise each item but the first in its container
// gets a comma, so begin_object, key("a"), num(1), key("b"), num(2), end_object gives
// {"a":1,"b":2}.
void Writer::before_value() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (!first_.empty()) {
    if (!first_.back()) out_ += ',';
    first_.back() = false;
  }
}

Writer& Writer::begin_object() {
  before_value();
  out_ += '{';
  first_.push_back(true);
  return *this;
}
// Must close a container opened by begin_object; it pops that container's comma flag.
Writer& Writer::end_object() {
  out_ += '}';
  first_.pop_back();
  return *this;
}
Writer& Writer::begin_array() {
  before_value();
  out_ += '[';
  first_.push_back(true);
  return *this;
}
Writer& Writer::end_array() {
  out_ += ']';
  first_.pop_back();
  return *this;
}
Writer& Writer::key(std::string_view name) {
  before_value();
  out_ += quote(name);
  out_ += ':';
  after_key_ = true;
  return *this;
}
Writer& Writer::str(std::string_view value) {
  before_value();
  out_ += quote(value);
  return *this;
}
Writer& Writer::num(std::int64_t value) {
  before_value();
  out_ += std::to_string(value);
  return *this;
}
Writer& Writer::boolean(bool value) {
  before_value();
  out_ += value ? "true" : "false";
  return *this;
}
Writer& Writer::null() {
  before_value();
  out_ += "null";
  return *this;
}
// An absent string is written as null.
Writer& Writer::opt_str(const std::optional<std::string>& value) {
  return value ? str(*value) : null();
}
// Inserts json unchanged after the usual comma, so it must be one complete JSON value.
Writer& Writer::raw(std::string_view json) {
  before_value();
  out_ += json;
  return *this;
}

}  // namespace qn::testing::json
