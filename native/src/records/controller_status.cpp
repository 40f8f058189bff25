/*
 * Gives each VpnPhase the lowercase text that the JSON writer emits for it.
 */
#include "records/controller_status.hpp"

namespace qn {

std::string_view to_string(VpnPhase phase) {
  switch (phase) {
    case VpnPhase::idle:
      return "idle";
    case VpnPhase::connecting:
      return "connecting";
    case VpnPhase::connected:
      return "connected";
    case VpnPhase::disconnecting:
      return "disconnecting";
    case VpnPhase::error:
      return "error";
  }
  // Reached only by a value outside the five enumerators; it then reads as idle.
  return "idle";
}

}  // namespace qn
