#pragma once

// Every record of the native side. Records are plain values (copies are
// deep) with these JSON operations, as each record has them:
//   void X::serialize(std::string& out) const      appends the compact form
//   std::string X::to_ipc_json() const              a command's result text
//   static std::expected<X, std::string> X::deserialize(std::string_view)
//       reads a whole JSON text; errors end in " at line L column C"
//   static std::expected<X, std::string> X::deserialize(const json::Value&)
//       reads a parsed command argument; errors carry no position
// Writers emit every member in declaration order, absent values as null.

#include "records/account.hpp"
#include "records/app_error.hpp"
#include "records/backend_status.hpp"
#include "records/catalogue.hpp"
#include "records/command_args.hpp"
#include "records/controller_status.hpp"
#include "records/json_value.hpp"
#include "records/provisioning.hpp"
#include "records/session_snapshot.hpp"
#include "records/tunnel_material.hpp"
