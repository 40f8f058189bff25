// The JSON text reader, the value parser and the writers, through small
// records so that every rule is visible in one place.

#include <gtest/gtest.h>

#include <cmath>
#include <string>

#include "read_helpers.hpp"

namespace qn {
namespace {

using json::Value;
using test::Case;
using test::parse_error;

using test::read_as;
using test::read_value_as;

// read_as gives "ERR " and the reader's message on failure, and on success the record written back
// as compact JSON with every member, missing optional ones as null. The last two rows show skipped
// members are only checked for syntax: the lone surrogate, the stray byte and the repeated "x"
// inside them pass. 1e-400 is also accepted, while 1e400 is out of range. A leading byte order
// mark is rejected as an unexpected value.
TEST(JsonTextSyntax, ErrorsCarryTheirTextAndPosition) {
  const Case cases[] = {
      {"", "ERR EOF while parsing a value"},
      {"  \n ", "ERR EOF while parsing a value"},
      {"{", "ERR EOF while parsing an object"},
      {"{\"loggedIn\"", "ERR EOF while parsing an object"},
      {"{\"loggedIn\" true}", "ERR expected `:`"},
      {"{\"loggedIn\":true,}", "ERR trailing comma"},
      {"{\"loggedIn\":true \"token\":null}", "ERR expected `,` or `}`"},
      {"{loggedIn:true}", "ERR key must be a string"},
      {"{\"loggedIn\":tru}", "ERR expected ident"},
      {"{\"loggedIn\":tr", "ERR EOF while parsing a value"},
      {"{\"loggedIn\":true} x", "ERR trailing characters"},
      {"{\"loggedIn\":true}\n\n  }", "ERR trailing characters"},
      {"\xEF\xBB\xBF{\"loggedIn\":true}", "ERR expected value"},
      {"{\"loggedIn\":true,\"token\":\"a", "ERR EOF while parsing a string"},
      {"{\"loggedIn\":true,\"token\":\"a\x01\"}",
       "ERR control character (\\u0000-\\u001F) found while parsing a string"},
      {"{\"loggedIn\":true,\"token\":\"\\x\"}", "ERR invalid escape"},
      {"{\"loggedIn\":true,\"token\":\"\\u12G4\"}", "ERR invalid escape"},
      {"{\"loggedIn\":true,\"token\":\"\\u12", "ERR EOF while parsing a string"},
      {"{\"loggedIn\":true,\"token\":\"\\uDC00\"}", "ERR lone leading surrogate in hex escape"},
      {"{\"loggedIn\":true,\"token\":\"\\uD800x\"}", "ERR unexpected end of hex escape"},
      {"{\"loggedIn\":true,\"token\":\"\\uD800\\u0041\"}",
       "ERR lone leading surrogate in hex escape"},
      {"{\"loggedIn\":true,\"token\":\"\xC3\x28\"}", "ERR invalid unicode code point"},
      {"{\"loggedIn\":true,\"token\":\"\xED\xA0\x80\"}", "ERR invalid unicode code point"},
      {"{\"x\":01,\"loggedIn\":true}", "ERR invalid number"},
      {"{\"x\":-,\"loggedIn\":true}", "ERR invalid number"},
      {"{\"x\":1.,\"loggedIn\":true}", "ERR invalid number"},
      {"{\"x\":1e,\"loggedIn\":true}", "ERR invalid number"},
      {"{\"x\":+1,\"loggedIn\":true}", "ERR expected value"},
      {"{\"x\":1e400,\"loggedIn\":true}", "ERR number out of range"},
      {"{\"x\":[1,],\"loggedIn\":true}", "ERR trailing comma"},
      {"{\"x\":[1 2],\"loggedIn\":true}", "ERR expected `,` or `]`"},
      {"{\"x\":[1", "ERR EOF while parsing a list"},
      // Skipped members are checked for well-formedness but not decoded.
      {"{\"x\":{\"a\":[null,{\"b\":\"\\uDC00\xFF\"}]},\"loggedIn\":true,\"x\":2}",
       R"({"loggedIn":true,"token":null,"user":null,"subscription":null,"deviceFingerprint":null})"},
      {"{\"x\":1e-400,\"loggedIn\":false}",
       R"({"loggedIn":false,"token":null,"user":null,"subscription":null,"deviceFingerprint":null})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_as<AuthSnapshot>(c.input), c.expected) << c.input;
  }
}

TEST(JsonTextSyntax, PositionCountsLinesAndBytes) {
  EXPECT_EQ(json::parse("").error(), "EOF while parsing a value at line 1 column 0");
  EXPECT_EQ(json::parse("[1,]").error(), "trailing comma at line 1 column 4");
  EXPECT_EQ(json::parse("{\n  \"a\": 1\n  }  x").error(), "trailing characters at line 3 column 6");
  EXPECT_EQ(json::parse("[\n\n  tru]").error(), "expected ident at line 3 column 6");
}

// parse_error gives only the message of a failed value parse, so the same inputs are checked
// against the same texts as the record reader.
TEST(JsonTextSyntax, ValueParserSharesTheSyntax) {
  EXPECT_EQ(parse_error(""), "EOF while parsing a value");
  EXPECT_EQ(parse_error("[1,]"), "trailing comma");
  EXPECT_EQ(parse_error("{\"a\":1,}"), "trailing comma");
  // A literal cut off by the end of input reports EOF, not "expected ident", matching "tr" above.
  EXPECT_EQ(parse_error("nul"), "EOF while parsing a value");
  EXPECT_EQ(parse_error("[\"\xFF\"]"), "invalid unicode code point");
  EXPECT_EQ(parse_error("1 2"), "trailing characters");
}

// Non-negative integers up to 2^64-1 are read as unsigned, negatives down to INT64_MIN as signed,
// and anything beyond either as double. -0 becomes a negative-zero double. Of the two "a" members
// the last, true, is kept, so the object has 2 members.
TEST(JsonValue, NumbersKeepTheirKindAndRepeatedMembersKeepTheLast) {
  auto v = json::parse(
      R"( {"b":[0,-1,18446744073709551615,18446744073709551616,-9223372036854775808,
            -9223372036854775809,-0,1.5,1e2],"a":"x\u00e9\ud83d\ude00","a":true} )");
  ASSERT_TRUE(v) << v.error();
  const json::Object& o = *v->as_object();
  ASSERT_EQ(o.size(), 2u);
  EXPECT_EQ(o.at("a"), Value(true));
  const json::Array& b = *o.at("b").as_array();
  EXPECT_EQ(b[0], Value(std::uint64_t{0}));
  EXPECT_EQ(b[1], Value(std::int64_t{-1}));
  EXPECT_EQ(b[2], Value(std::uint64_t{18446744073709551615u}));
  EXPECT_EQ(b[3], Value(18446744073709551616.0));
  EXPECT_EQ(b[4], Value(std::int64_t{INT64_MIN}));
  EXPECT_EQ(b[5], Value(-9223372036854775809.0));
  ASSERT_TRUE(std::holds_alternative<double>(b[6].data));
  EXPECT_TRUE(std::signbit(std::get<double>(b[6].data)));
  // Members are written in byte order of their names. Doubles always show a fraction or an
  // exponent: 1e2 becomes 100.0, and 2^64 becomes 1.8446744073709552e19 in shortest digits.
  EXPECT_EQ(json::write_compact(*v),
            "{\"a\":true,\"b\":[0,-1,18446744073709551615,1.8446744073709552e19,"
            "-9223372036854775808,-9.223372036854776e18,-0.0,1.5,100.0]}");
  auto s = json::parse(R"("x\u00e9\ud83d\ude00\/")");
  EXPECT_EQ(*s->as_string(), "x\xC3\xA9\xF0\x9F\x98\x80/");
}

TEST(JsonWriter, EscapesOnlyQuoteBackslashAndControls) {
  std::string out;
  json::write_string("a\"b\\c/d\x7f\t\n\r\b\f\x01\x1b\x1f\xE4\xB8\xAD", out);
  EXPECT_EQ(out, "\"a\\\"b\\\\c/d\x7f\\t\\n\\r\\b\\f\\u0001\\u001b\\u001f\xE4\xB8\xAD\"");
  Value v(json::Object{{"k\n", Value(json::Array{Value(nullptr), Value(false)})},
                       {"A", Value(std::int64_t{-3})}});
  // "A" (0x41) sorts before "k\n" (0x6B), so member order is by bytes, not by insertion.
  EXPECT_EQ(json::write_compact(v), "{\"A\":-3,\"k\\n\":[null,false]}");
}

// The one escaper's three forms on the same controls: C0, DEL and a C1 control (U+0085).
TEST(JsonWriter, EscapeFormsDifferOnlyInTheControlsTheyCover) {
  using namespace std::literals;
  // The text ends with a lone lead byte \xC2. It passes through unchanged in every form, as does
  // U+00A0, which no form escapes.
  const std::string_view text = "\"\\\b\t\n\f\r\0\x01\x1f\x7f\xC2\x85\xC2\xA0\xC2"sv;
  const struct {
    json::Escapes escapes;
    std::string_view expected;
  } cases[] = {
      {json::Escapes::json,
       "\"\\\"\\\\\\b\\t\\n\\f\\r\\u0000\\u0001\\u001f\x7f\xC2\x85\xC2\xA0\xC2\""},
      {json::Escapes::json_all_controls,
       "\"\\\"\\\\\\b\\t\\n\\f\\r\\u0000\\u0001\\u001f\\u007f\\u0085\xC2\xA0\xC2\""},
      {json::Escapes::description,
       "\"\\\"\\\\\\u{8}\\t\\n\\u{c}\\r\\0\\u{1}\\u{1f}\\u{7f}\\u{85}\xC2\xA0\xC2\""},
  };
  for (const auto& c : cases) {
    std::string out = "x";
    json::write_string(text, out, c.escapes);
    EXPECT_EQ(out, "x" + std::string(c.expected)) << static_cast<int>(c.escapes);
  }
  // describe_string prefixes "string " and uses the description form, the quoting seen in the
  // reader's "invalid type: string" messages.
  EXPECT_EQ(json::detail::describe_string("\x7f"), "string \"\\u{7f}\"");
}

// Member kinds, through records whose members have those kinds.
TEST(JsonRecordReader, MemberValueRules) {
  // An i64 member takes the whole signed range. 2^63 is still an unsigned integer, so it fails as
  // an invalid value, while -2^63-1 was read as a double and fails as an invalid type. Any
  // fraction or exponent makes a float, even for 1.0, 1e2 or -0. Floats print in shortest digits:
  // plain decimals from 1e-5 up to below 1e16, with ".0" when integral, otherwise exponent form
  // with no plus sign, e.g. 12345e300 as 1.2345e304. Member names are case-sensitive, and the
  // array form takes the members by position.
  const Case plan_cases[] = {
      {R"({"id":"p","name":"n","priceCents":-1,"durationDays":9223372036854775807,"deviceLimit":-9223372036854775808,"description":"","highlight":false})",
       R"({"id":"p","name":"n","priceCents":-1,"durationDays":9223372036854775807,"deviceLimit":-9223372036854775808,"description":"","highlight":false})"},
      {R"({"priceCents":9223372036854775808})",
       "ERR invalid value: integer `9223372036854775808`, expected i64"},
      {R"({"priceCents":-0})", "ERR invalid type: floating point `-0.0`, expected i64"},
      {R"({"priceCents":1.0})", "ERR invalid type: floating point `1.0`, expected i64"},
      {R"({"priceCents":1e2})", "ERR invalid type: floating point `100.0`, expected i64"},
      {R"({"priceCents":29.9})", "ERR invalid type: floating point `29.9`, expected i64"},
      // Shortest digits; plain decimals from 10^-5 up to below 10^16.
      {R"({"priceCents":0.00005})", "ERR invalid type: floating point `0.00005`, expected i64"},
      {R"({"priceCents":1e-5})", "ERR invalid type: floating point `0.00001`, expected i64"},
      {R"({"priceCents":-1e-6})", "ERR invalid type: floating point `-1e-6`, expected i64"},
      {R"({"priceCents":1.5e-7})", "ERR invalid type: floating point `1.5e-7`, expected i64"},
      {R"({"priceCents":1e15})",
       "ERR invalid type: floating point `1000000000000000.0`, expected i64"},
      {R"({"priceCents":1e16})", "ERR invalid type: floating point `1e16`, expected i64"},
      {R"({"priceCents":1e21})", "ERR invalid type: floating point `1e21`, expected i64"},
      {R"({"priceCents":12345e300})",
       "ERR invalid type: floating point `1.2345e304`, expected i64"},
      {R"({"priceCents":-9223372036854775809})",
       "ERR invalid type: floating point `-9.223372036854776e18`, expected i64"},
      {R"({"priceCents":"5"})", "ERR invalid type: string \"5\", expected i64"},
      {R"({"highlight":null})", "ERR invalid type: null, expected a boolean"},
      {R"({"highlight":1})", "ERR invalid type: integer `1`, expected a boolean"},
      {R"({"id":null})", "ERR invalid type: null, expected a string"},
      {R"({"id":["a"]})", "ERR invalid type: sequence, expected a string"},
      {R"({"id":{}})", "ERR invalid type: map, expected a string"},
      {R"({"id":"a\"\\\u0007"})", "ERR missing field `name`"},
      {R"({"id":"p","id":"p"})", "ERR duplicate field `id`"},
      {R"({"Id":"p","ID":1,"Id":2})", "ERR missing field `id`"},
      {R"({})", "ERR missing field `id`"},
      {R"([])", "ERR invalid length 0, expected struct PlanSummary with 7 elements"},
      {R"(["p","n",1,2,3,"d",true])",
       R"({"id":"p","name":"n","priceCents":1,"durationDays":2,"deviceLimit":3,"description":"d","highlight":true})"},
      {R"(["p","n",1,2,"x"])", "ERR invalid type: string \"x\", expected i64"},
      {R"(["p","n",1,2,3,"d",true,1])", "ERR trailing characters"},
      {R"(["p","n",1,2,3,"d",true,])", "ERR trailing comma"},
      {R"("plan")", "ERR invalid type: string \"plan\", expected struct PlanSummary"},
      {R"(null)", "ERR invalid type: null, expected struct PlanSummary"},
      {R"(12)", "ERR invalid type: integer `12`, expected struct PlanSummary"},
  };
  for (const auto& c : plan_cases) {
    EXPECT_EQ(read_as<PlanSummary>(c.input), c.expected) << c.input;
  }
}

// The array form expects one element per declared member, optional or not. So [null] fills
// tunnelName, while [] fails for DesktopBootstrap's one member.
TEST(JsonRecordReader, EmptyObjectWithOnlyOptionalMembers) {
  EXPECT_EQ(read_as<DisconnectTunnelRequest>("{}"), R"({"tunnelName":null})");
  EXPECT_EQ(read_as<DisconnectTunnelRequest>("[null]"), R"({"tunnelName":null})");
  EXPECT_EQ(read_as<DesktopBootstrap>("[]"),
            "ERR invalid length 0, expected struct DesktopBootstrap with 1 element");
}

// The reader of a parsed value: same rules, byte order of members, no
// positions, surplus array values reported by length.
TEST(JsonValueReader, RulesAndOrder) {
  // read_value_as parses the text first and then reads the record from the value. Unknown members
  // like "extra" and "Email" are ignored. Present members are read in byte order of their names,
  // and missing ones are reported only after that. So {"planId":1,"Email":"x","password":"p"}
  // fails on planId's type, reached after "Email" and "password", before email's absence is
  // noticed.
  const Case cases[] = {
      {R"({"email":"a","password":"b"})",
       R"({"email":"a","password":"b","planId":null,"inviteCode":null,"verificationCode":null})"},
      {R"({"email":" a ","password":"","planId":null,"inviteCode":"i","verificationCode":"v","extra":[1]})",
       R"({"email":" a ","password":"","planId":null,"inviteCode":"i","verificationCode":"v"})"},
      {R"({})", "ERR missing field `email`"},
      {R"({"password":"b"})", "ERR missing field `email`"},
      {R"({"email":null,"password":"b"})", "ERR invalid type: null, expected a string"},
      // Several faulty members: the first by byte order of the names fails.
      {R"({"password":1,"email":2})", "ERR invalid type: integer `2`, expected a string"},
      {R"({"planId":1,"Email":"x","password":"p"})",
       "ERR invalid type: integer `1`, expected a string"},
      {R"(["a","b","plan","invite","code"])",
       R"({"email":"a","password":"b","planId":"plan","inviteCode":"invite","verificationCode":"code"})"},
      {R"(["a","b"])", "ERR invalid length 2, expected struct AuthRequest with 5 elements"},
      {R"(["a",1])", "ERR invalid type: integer `1`, expected a string"},
      {R"(["a","b",null,null,null,null])",
       "ERR invalid length 6, expected fewer elements in array"},
      {R"(null)", "ERR invalid type: null, expected struct AuthRequest"},
      {R"(true)", "ERR invalid type: boolean `true`, expected struct AuthRequest"},
      {R"(1.5)", "ERR invalid type: floating point `1.5`, expected struct AuthRequest"},
      {R"(0.00005)", "ERR invalid type: floating point `0.00005`, expected struct AuthRequest"},
      {R"("x\ty")", "ERR invalid type: string \"x\\ty\", expected struct AuthRequest"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(read_value_as<AuthRequest>(c.input), c.expected) << c.input;
  }
}

// A declared member given twice: JSON text rejects it, a parsed value holds
// the last one given (the parser keeps it) and the reader takes that.
TEST(JsonRecordReader, RepeatedMemberRuleOfEachSource) {
  // from_text is what read_as gives and from_value what read_value_as gives for the same input.
  struct RepeatCase {
    const char* input;
    const char* from_text;
    const char* from_value;
  };
  const RepeatCase cases[] = {
      {R"({"tunnelName":"a","tunnelName":"b"})", "ERR duplicate field `tunnelName`",
       R"({"tunnelName":"b"})"},
      {R"({"tunnelName":"a","tunnelName":"a"})", "ERR duplicate field `tunnelName`",
       R"({"tunnelName":"a"})"},
      {R"({"tunnelName":1,"tunnelName":null})", "ERR invalid type: integer `1`, expected a string",
       R"({"tunnelName":null})"},
      {R"({"tunnelName":null,"tunnelName":1})", "ERR duplicate field `tunnelName`",
       "ERR invalid type: integer `1`, expected a string"},
      // Unknown members are skipped however often they stand.
      {R"({"x":1,"x":2,"tunnelName":"t"})", R"({"tunnelName":"t"})", R"({"tunnelName":"t"})"},
  };
  // The two sources declare their repeat rule as a constant, checked at compile time so the table
  // below matches it.
  static_assert(json::detail::TextSource::repeated_members ==
                json::detail::RepeatedMembers::rejected);
  static_assert(json::detail::ValueSource::repeated_members ==
                json::detail::RepeatedMembers::one_taken);
  // The text reader reads each member as it meets it. In {"tunnelName":1,"tunnelName":null} the
  // type error comes before the repeat is seen, while null first lets it reach the repeat. The
  // value reader sees only the last value.
  for (const auto& c : cases) {
    EXPECT_EQ(read_as<DisconnectTunnelRequest>(c.input), c.from_text) << c.input;
    EXPECT_EQ(read_value_as<DisconnectTunnelRequest>(c.input), c.from_value) << c.input;
  }
}

// 127 nested arrays parse and 128 do not, so the limit is 127 levels.
TEST(JsonLimits, NestingLimitCountsSkippedMembers) {
  auto nested = [](int levels, const char* inner) {
    return std::string(static_cast<std::size_t>(levels), '[') + inner +
           std::string(static_cast<std::size_t>(levels), ']');
  };
  EXPECT_TRUE(json::parse(nested(127, "1")));
  EXPECT_EQ(parse_error(nested(128, "1")), "recursion limit exceeded");
  EXPECT_EQ(parse_error(nested(200, "1")), "recursion limit exceeded");
  // The record is level one, so 126 more levels fit into a skipped member.
  EXPECT_EQ(read_as<DisconnectTunnelRequest>("{\"x\":" + nested(126, "") + "}"),
            R"({"tunnelName":null})");
  EXPECT_EQ(read_as<DisconnectTunnelRequest>("{\"x\":" + nested(200, "") + "}"),
            "ERR recursion limit exceeded");
}

TEST(JsonLimits, LargeInputsReadWhole) {
  // 10 MB each: one long string; many small values inside a skipped member;
  // many strings for the value parser (kept allocation-light for Debug and
  // sanitizer builds). How the time grows with the size is measured by
  // `scripts/bench json`, not here.
  std::string big_string = "{\"x\":\"" + std::string(10'000'000, 'a') + "\",\"tunnelName\":\"t\"}";
  // Each pass adds a 25-byte object, so the skipped array holds about 400,000 of them before the
  // closing "0]".
  std::string many = "{\"x\":[";
  while (many.size() < 10'000'000) many += "{\"a\":[1,2.5,\"s\",null]},";
  many += "0],\"tunnelName\":\"t\"}";
  std::string strings = "[";
  while (strings.size() < 10'000'000) strings += "\"" + std::string(200, 'b') + "\\n\",";
  strings += "{\"k\":-1}]";
  EXPECT_EQ(read_as<DisconnectTunnelRequest>(big_string), R"({"tunnelName":"t"})");
  EXPECT_EQ(read_as<DisconnectTunnelRequest>(many), R"({"tunnelName":"t"})");
  // Cutting at "0]" leaves the array ending in a comma, so the reader expects a value and hits the
  // end.
  EXPECT_EQ(read_as<DisconnectTunnelRequest>(many.substr(0, many.find("0],\"tunnelName"))),
            "ERR EOF while parsing a value");
  auto parsed = json::parse(strings);
  ASSERT_TRUE(parsed);
  // Each string element takes 205 bytes of text, so about 48,000 fit in 10 MB, above the 40,000
  // checked.
  EXPECT_GT(parsed->as_array()->size(), 40'000u);
  EXPECT_EQ(parsed->as_array()->front(), Value(std::string(200, 'b') + "\n"));
  EXPECT_EQ(json::write_compact(parsed->as_array()->back()), R"({"k":-1})");
  // Dropping the last two bytes removes "}]", leaving the final object {"k":-1 open.
  EXPECT_EQ(parse_error(strings.substr(0, strings.size() - 2)), "EOF while parsing an object");
}

}  // namespace
}  // namespace qn
