#pragma once

// The system version this port reports wherever the program asks which system it runs on: a version-6
// system. These are fixed facts of the edition, not read from the machine.
inline constexpr bool SYSTEM_IS_WINDOWS_4 = false;
inline constexpr bool SYSTEM_IS_WINDOWS_51 = false;
inline constexpr bool SYSTEM_IS_WINDOWS_6 = true;

// The system version the server expects in every sign-in.
inline constexpr int CLIENT_PC_MAJOR_VERSION = 5;
inline constexpr int CLIENT_PC_MINOR_VERSION = 1;
