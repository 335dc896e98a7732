#pragma once

// The program numbers its menu commands from 32768 up (and About as 65535). The toolkit carries window
// and menu ids below 0x7fff only, so those commands travel under shifted ids; everything else keeps its
// number. Code names commands by the program's numbers and converts at the toolkit's edge.
inline constexpr int WX_COMMAND_BASE = 0x6000;
inline constexpr int COMMAND_ABOUT = 65535;

constexpr int WxCommandId(int command)
{
    if (command == COMMAND_ABOUT)
        return WX_COMMAND_BASE - 1;
    if (command >= 0x8000 && command < 0x8000 + 0x1fff)
        return WX_COMMAND_BASE + (command - 0x8000);
    return command;
}

constexpr int CommandFromWxId(int id)
{
    if (id == WX_COMMAND_BASE - 1)
        return COMMAND_ABOUT;
    if (id >= WX_COMMAND_BASE && id < WX_COMMAND_BASE + 0x1fff)
        return 0x8000 + (id - WX_COMMAND_BASE);
    return id;
}

static_assert(CommandFromWxId(WxCommandId(32816)) == 32816);
static_assert(CommandFromWxId(WxCommandId(COMMAND_ABOUT)) == COMMAND_ABOUT);
static_assert(WxCommandId(1031) == 1031 && WxCommandId(32851) < 0x7fff);
