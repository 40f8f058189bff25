#pragma once

// Every record of the native side.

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
