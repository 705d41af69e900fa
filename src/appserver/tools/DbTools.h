#pragma once
// Creating and filling databases: what the admin tool and the tests' fixtures do. These
// write, so they never go through the read-only server.
#include "appserver/tools/AdminDb.h"
#include "appserver/tools/DemoData.h"
#include "appserver/tools/Schema.h"
#include "appserver/tools/Users.h"
