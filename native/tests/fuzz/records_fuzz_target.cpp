// Fuzz target for the JSON readers: the session file, two service answers
// and the value parser of command arguments. Besides not crashing, whatever
// reads must write back to a text that reads as the same record.

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "records/records.hpp"

namespace {

void check(bool condition) {
  if (!condition) std::abort();
}

template <class T>
void round_trip(const T& record) {
  auto again = qn::json::read_text<T>(qn::json::to_compact(record));
  check(again.has_value() && *again == record);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  if (auto snapshot = qn::json::read_text<qn::AuthSnapshot>(text)) {
    round_trip(*snapshot);
    check(qn::json::read_text<qn::AuthSnapshot>(qn::json::to_pretty(*snapshot)) == *snapshot);
  } else {
    check(snapshot.error().find(" at line ") != std::string::npos);
  }
  if (auto payload = qn::json::read_text<qn::PublicBootstrapPayload>(text)) round_trip(*payload);
  (void)qn::json::read_text<qn::ClientSessionResponse>(text);

  if (auto value = qn::json::parse(text)) {
    std::string compact = qn::json::write_compact(*value);
    auto again = qn::json::parse(compact);
    check(again.has_value() && qn::json::write_compact(*again) == compact);
    (void)qn::json::read_value<qn::AuthRequest>(*value);
    (void)qn::json::read_value<qn::ConnectTunnelRequest>(*value);
    (void)qn::json::read_value<qn::ConnectionActionRequest>(*value);
    (void)qn::json::read_value<qn::DisconnectTunnelRequest>(*value);
  }
  return 0;
}
