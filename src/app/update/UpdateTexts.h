#pragma once

// What the update check shows and the fixed settings it runs with, in one
// place for the window and the command line. The texts stay exactly as the
// users know them.
namespace qv::updatetexts {

// The question when a newer version is found:
// QuestionStart + version text + QuestionEnd, in a Yes/No box with QuestionCaption.
inline constexpr const char *QuestionCaption = "Updates Are Available";
inline constexpr const char *QuestionStart = "พบเวอร์ชั่น ";
inline constexpr const char *QuestionEnd = " ที่ใหม่กว่าปัจจุบัน! จะทำการ Update โปรแกรมหรือไม่?";
// A manual check that found nothing newer (also when the address could not be reached).
inline constexpr const char *LatestVersion = "เวอร์ชั่นที่คุณใช้อยู่เป็นเวอร์ชั่นล่าสุดแล้ว.";
// The Help menu command.
inline constexpr const char *CheckCommand = "Check for new update";

inline constexpr const char *UserAgent = "TWebUpdate";
inline constexpr const char *LogFile = "WUPDATE.LOG";
// Where the information file sits on the publisher's host (the host is a setting).
inline constexpr const char *InfoPath = "/Quorvalindex/QuorvalindexUpdate.inf";

// The timer: first check a second after start, then every three hours.
inline constexpr int FirstCheckMs = 1000;
inline constexpr int CheckIntervalMs = 10800000;

} // namespace qv::updatetexts
