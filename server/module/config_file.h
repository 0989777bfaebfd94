// CConfigFile: the server's settings file, read once at start-up.
//
// The file is a list of text lines: section headers ("[Name]" on a line of its
// own) and key lines ("Key=Value"). Load keeps every line, with the blanks
// around each equals sign removed; the lookups search that list. Nothing is
// ever written back. Keys and section names are case-sensitive, only the first
// header of a section counts, and a key belongs to a section only when no
// other header stands between them.
//
// Any byte may appear in the file: NUL and other binary bytes are kept as
// characters, a CR LF pair ends a line like a lone LF, a lone CR is an ordinary
// character, and a line longer than kMaxLineLength is split into lines of that
// length.
//
// Owns its line list. Not thread-safe; the server thread owns its instance.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tqx::server {

class CConfigFile {
 public:
  static constexpr size_t kMaxLineLength = 1022;

  CConfigFile() = default;
  virtual ~CConfigFile();

  // Replaces the line list with the lines of `file_name`, looked up in the
  // current folder. A file that cannot be opened leaves the list empty; a read
  // error keeps the lines read so far. Nothing is reported.
  void Load(const std::string& file_name);

  // Index of the first line that is exactly "[section]", or -1.
  int FindSection(std::string_view section) const;

  // Walks the lines from `first` and returns the index of the first one that
  // starts with "key=", storing the rest of that line in *value; -1 when a
  // section header or the end comes first (*value is then left alone).
  int FindKey(int first, std::string_view key, std::string* value) const;

  // The value of `key` in `section`; false (and *value left alone) when either
  // is missing.
  bool GetString(std::string_view section, std::string_view key, std::string* value) const;

  // As GetString, with the value read as a decimal integer the way atoi reads
  // it: leading white space, an optional sign, digits up to the first other
  // character, 0 when there are none. A value beyond the 32-bit range gives the
  // nearest limit. *value is written only when the key is found.
  bool GetInt(std::string_view section, std::string_view key, int* value) const;

  const std::vector<std::string>& lines() const { return lines_; }

 private:
  std::vector<std::string> lines_;
};

}  // namespace tqx::server
