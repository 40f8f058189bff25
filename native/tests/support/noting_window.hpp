#pragma once

// The seam's window for tests: notes each operation by name ("focus" for
// set_focus); refuses them all when asked to.

#include <string>
#include <string_view>
#include <vector>

#include "host/shell.hpp"

namespace qn {

class NotingWindow final : public ShellWindow {
 public:
  std::vector<std::string> ops;
  bool refuse = false;

  ShellResult unminimize() override { return note("unminimize"); }
  ShellResult show() override { return note("show"); }
  ShellResult hide() override { return note("hide"); }
  ShellResult minimize() override { return note("minimize"); }
  ShellResult set_focus() override { return note("focus"); }
  ShellResult emit(std::string_view, std::string_view) override { return note("emit"); }

 private:
  ShellResult note(std::string op) {
    ops.push_back(op);
    if (refuse) return std::unexpected("cannot " + op);
    return {};
  }
};

}  // namespace qn
