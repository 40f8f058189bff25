#pragma once

// An answer sink for tests: writes "ok <json>" or "error <json>" into a string
// the test reads afterwards.

#include <string>

#include "host/shell.hpp"
#include "records/json_value.hpp"

namespace qn {

class TextAnswer final : public CallAnswerSink {
 public:
  explicit TextAnswer(std::string& out) : out_(out) {}
  void resolve(std::string compact_json) override { out_ = "ok " + compact_json; }
  void reject(json::Value error) override { out_ = "error " + json::write_compact(error); }

 private:
  std::string& out_;
};

}  // namespace qn
