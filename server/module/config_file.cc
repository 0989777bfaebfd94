/*
 * Loads the settings file into a list of normalised lines and answers section and key lookups from
 * that list. Load splits raw bytes into lines. FindSection finds the header line, and FindKey
 * walks on from the line after it until the next header. GetString and GetInt combine the two, and
 * GetInt then reads the value the way atoi does, clamped to the int range.
 */
#include "server/module/config_file.h"

#include <climits>
#include <cstdint>
#include <fstream>

namespace tqx::server {
namespace {

// Needs a name between the brackets, so a line "[]" does not end a section's key search.
bool IsSectionHeader(const std::string& line) {
  return line.size() > 2 && line.front() == '[' && line.back() == ']';
}

// Removes every run of blanks directly before an equals sign, then every run
// directly after one. Tabs and blanks elsewhere stay.
std::string Normalise(const std::string& line) {
  std::string tight;
  tight.reserve(line.size());
  for (char c : line) {
    if (c == '=') {
      while (!tight.empty() && tight.back() == ' ') tight.pop_back();
    }
    tight.push_back(c);
  }
  std::string result;
  result.reserve(tight.size());
  bool after_equals = false;
  for (char c : tight) {
    // Example: "Key  =  Value" becomes "Key=  Value" in the first pass and "Key=Value" here; tabs
    // are never removed.
    if (after_equals && c == ' ') continue;
    after_equals = c == '=';
    result.push_back(c);
  }
  return result;
}

bool IsAtoiSpace(char c) {
  return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int ParseInt(const std::string& text) {
  size_t i = 0;
  while (i < text.size() && IsAtoiSpace(text[i])) ++i;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) negative = text[i++] == '-';
  // Kept within one step past the 32-bit range, so it never overflows.
  int64_t magnitude = 0;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    magnitude = magnitude * 10 + (text[i] - '0');
    // Clamped at INT_MAX + 1, so "-2147483648" gives INT_MIN exactly, while "2147483648" or
    // anything longer still clamps to INT_MAX below.
    if (magnitude > int64_t{INT_MAX} + 1) magnitude = int64_t{INT_MAX} + 1;
  }
  const int64_t signed_value = negative ? -magnitude : magnitude;
  if (signed_value > INT_MAX) return INT_MAX;
  if (signed_value < INT_MIN) return INT_MIN;
  return static_cast<int>(signed_value);
}

}  // namespace

CConfigFile::~CConfigFile() = default;

void CConfigFile::Load(const std::string& file_name) {
  lines_.clear();
  std::ifstream in(file_name, std::ios::binary);
  if (!in) return;

  std::string line;
  bool pending_cr = false;
  auto end_line = [&] {
    // Lines past INT_MAX are dropped so that every index fits the int the lookups return.
    if (lines_.size() < static_cast<size_t>(INT_MAX)) lines_.push_back(Normalise(line));
    line.clear();
  };
  auto add = [&](char c) {
    // A longer line goes on as a line of its own.
    if (line.size() == kMaxLineLength) end_line();
    line.push_back(c);
  };

  char buffer[64 * 1024];
  while (in) {
    in.read(buffer, sizeof buffer);
    const std::streamsize count = in.gcount();
    for (std::streamsize i = 0; i < count; ++i) {
      const char c = buffer[i];
      // A CR is held until the next byte, which may come in the next 64 KiB read, to tell a CR LF
      // line end from a lone CR.
      if (pending_cr) {
        pending_cr = false;
        if (c == '\n') {
          end_line();
          continue;
        }
        add('\r');
      }
      if (c == '\r') {
        pending_cr = true;
      } else if (c == '\n') {
        end_line();
      } else {
        add(c);
      }
    }
  }
  // A CR at the very end of the file is an ordinary character.
  if (pending_cr) add('\r');
  // A final line without a line end still counts; an empty one is not added.
  if (!line.empty()) end_line();
}

int CConfigFile::FindSection(std::string_view section) const {
  std::string header = "[";
  header.append(section);
  header.push_back(']');
  for (size_t i = 0; i < lines_.size(); ++i) {
    if (lines_[i] == header) return static_cast<int>(i);
  }
  return -1;
}

int CConfigFile::FindKey(int first, std::string_view key, std::string* value) const {
  std::string prefix(key);
  prefix.push_back('=');
  // A negative start is read as 0.
  for (size_t i = first < 0 ? 0 : static_cast<size_t>(first); i < lines_.size(); ++i) {
    const std::string& line = lines_[i];
    if (IsSectionHeader(line)) return -1;
    if (line.size() < prefix.size()) continue;
    if (line.compare(0, prefix.size(), prefix) == 0) {
      *value = line.substr(prefix.size());
      return static_cast<int>(i);
    }
  }
  return -1;
}

bool CConfigFile::GetString(std::string_view section, std::string_view key,
                            std::string* value) const {
  const int header = FindSection(section);
  if (header < 0) return false;
  // FindKey starts at header + 1, so any hit is at least 1.
  return FindKey(header + 1, key, value) >= 1;
}

bool CConfigFile::GetInt(std::string_view section, std::string_view key, int* value) const {
  std::string text;
  if (!GetString(section, key, &text)) return false;
  *value = ParseInt(text);
  return true;
}

}  // namespace tqx::server
