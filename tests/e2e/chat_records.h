#pragma once
// CHAT.DAT's records as another process sees them, for whole-program tests.

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

#include "chat/records.h"

namespace e2e {

// Record index as it is in the file now; bytes missing at the end of a short file read as 0.
inline chat::NodeRecord ReadChatRecord(const std::string& chatDat, int index) {
  chat::NodeRecord record;
  std::string bytes(sizeof record, '\0');
  std::ifstream f(chatDat, std::ios::binary);
  f.seekg(static_cast<std::streamoff>(index * sizeof record));
  f.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  std::memcpy(&record, bytes.data(), sizeof record);
  return record;
}

// The record is free: never taken (no CHAT.DAT yet) or left as the leave step leaves it.
inline bool RecordFree(const std::string& chatDat, int index) {
  if (!std::filesystem::exists(chatDat)) return true;
  const chat::NodeRecord r = ReadChatRecord(chatDat, index);
  return r.active == 0 && r.name.str() == std::string(30, ' ');
}

// The window among 1 to windows whose active record carries the name; 0 while none does.
inline int WindowNamed(const std::string& chatDat, const std::string& name, int windows) {
  for (int window = 1; window <= windows; ++window) {
    const chat::NodeRecord record = ReadChatRecord(chatDat, window);
    if (record.active == 1 && record.name == name) return window;
  }
  return 0;
}

}  // namespace e2e
