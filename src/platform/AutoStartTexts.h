#pragma once

// What the window shows for starting the program at logon, kept here for
// the File menu and its hidden toolbar button.
namespace qv::autostarttexts {

inline constexpr const char *MenuItem = "เปิดโปรแกรมอัตโนมัติเมื่อเปิดเครื่อง";
inline constexpr const char *ToolbarButton = "App. auto start";
// The argument the entry starts the program with: it comes up hidden.
inline constexpr const char *HiddenStartArgument = "hello";

} // namespace qv::autostarttexts
