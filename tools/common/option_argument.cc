/*
 * Splits one command-line option into a name and an optional value, taken after '=' or from the
 * following argument.
 */
#include "tools/common/option_argument.h"

namespace tqx::tools {

OptionArgument::OptionArgument(const std::vector<std::string>& args, size_t* index)
    : args_(args), index_(index), name_(args[*index]) {
  // Only "--" options are split, at the first '=': "--a=b=c" gives value "b=c", while "-x=1" stays
  // whole as the name.
  if (size_t eq = name_.find('='); name_.rfind("--", 0) == 0 && eq != std::string::npos) {
    inline_value_ = name_.substr(eq + 1);
    name_.resize(eq);
  }
}

bool OptionArgument::Value(std::string* out, std::string* error) {
  if (inline_value_) {
    *out = *inline_value_;
    return true;
  }
  if (*index_ + 1 >= args_.size()) {
    *error = name_ + " needs a value";
    return false;
  }
  *out = args_[++*index_];
  return true;
}

bool OptionArgument::Flag(std::string* error) const {
  if (!inline_value_) return true;
  *error = name_ + " takes no value";
  return false;
}

}  // namespace tqx::tools
