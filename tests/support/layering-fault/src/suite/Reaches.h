#pragma once
// A suite header that reaches the application server through a header: the layering check
// must refuse it.
#include "appserver/Database.h"
