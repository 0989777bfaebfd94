// OptionArgument: one option of a tool's command line, "-x", "--name",
// "--name=value" or "--name value", with its value taken when it has one.
//
// A value-free helper for the tools' own parse loops: the loop decides what
// each name means. One thread.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace tqx::tools {

class OptionArgument {
 public:
  // args[*index] is the option. Value may move *index on past the value.
  OptionArgument(const std::vector<std::string>& args, size_t* index);

  // The option without any "=value".
  const std::string& name() const { return name_; }
  // The option's value, from "=value" or the next argument; false with
  // *error when there is none.
  bool Value(std::string* out, std::string* error);
  // For an option that takes no value: false with *error when it was given one.
  bool Flag(std::string* error) const;

 private:
  const std::vector<std::string>& args_;
  size_t* index_;
  std::string name_;
  std::optional<std::string> inline_value_;
};

}  // namespace tqx::tools
