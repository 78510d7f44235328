// The Windows headers as the platform layer's Windows files include them. windows.h defines
// CreateDirectory, DeleteFile and ReplaceFile as macros, which would rename Env's own members;
// the system's functions are called by their W names instead.
#pragma once

#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif

// clang-format off
#include <winsock2.h>
#include <ws2tcpip.h>
#include <windows.h>
// clang-format on

#undef CreateDirectory
#undef DeleteFile
#undef ReplaceFile
