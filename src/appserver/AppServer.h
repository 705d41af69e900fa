#pragma once
// The application server library: the one thing it exports.
#include "platform/RemoteServer.h"

// A new server object for "VZapel.VZapelDmr" (case-insensitive), nullptr for any other name.
extern "C" IRemoteServer* VelmoraCreateServer(const char16_t* serverName);
