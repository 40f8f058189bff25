#pragma once

// Every record of the native side. Records are plain values (copies are
// deep); each declares its JSON members once, in a json::Schema beside its
// struct, and is read and written with the generic operations of
// json_schema.hpp:
//   json::write_compact(record, out)   appends the compact form
//   json::to_compact(record)           the compact form (a command's result text)
//   json::to_pretty(record)            two-space indent, line feeds, no final line break
//   json::read_text<X>(text)           reads a whole JSON text
//   json::read_value<X>(value)         reads a parsed command argument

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
