// A strict JSON reader for tests: enough to tell that a text is one valid JSON
// value (RFC 8259) and to look at what it holds. Strings keep \u escapes below
// 256 as single bytes, which is how tqxwatch writes 8-bit wire text; others
// are taken as UTF-8.
#pragma once

#include <cctype>
#include <cstdlib>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tqx::testing {

struct JsonValue {
  enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };
  Kind kind = Kind::kNull;
  bool boolean = false;
  std::string number;  // the number's text as written
  std::string string;
  std::vector<JsonValue> array;
  std::map<std::string, JsonValue> object;

  // True only for a key of an object; on any other kind the map is empty, so the answer is false.
  bool Has(const std::string& key) const { return object.count(key) > 0; }
  // A lookup that never fails: a missing key, or a value that is not an object, yields one shared
  // empty value of kind kNull, so a chain such as v["a"]["b"].string reads as "" instead of
  // throwing.
  const JsonValue& operator[](const std::string& key) const {
    static const JsonValue kMissing;
    auto it = object.find(key);
    return it == object.end() ? kMissing : it->second;
  }
  // Converts the kept text on each call; for a value that is not a number the text is empty and
  // the result is 0.
  double AsDouble() const { return std::strtod(number.c_str(), nullptr); }
};

class JsonReader {
 public:
  // The value the whole text holds, or nothing when it is not exactly one
  // valid JSON value (surrounding blanks allowed).
  static std::optional<JsonValue> Parse(std::string_view text) {
    JsonReader r(text);
    JsonValue v;
    r.Blanks();
    if (!r.Value(&v)) return std::nullopt;
    r.Blanks();
    // Text after the value fails the whole parse, for example "1 2", or "012", whose number ends
    // after the 0.
    if (r.at_ != text.size()) return std::nullopt;
    return v;
  }

 private:
  explicit JsonReader(std::string_view text) : text_(text) {}

  bool More() const { return at_ < text_.size(); }
  char Peek() const { return More() ? text_[at_] : '\0'; }
  void Blanks() {
    while (More() && (Peek() == ' ' || Peek() == '\t' || Peek() == '\n' || Peek() == '\r')) ++at_;
  }
  bool Word(std::string_view word) {
    if (text_.substr(at_, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }

  bool Value(JsonValue* v) {
    // Each nested value adds one to depth_, so nesting deeper than 64 values fails the parse
    // instead of recursing further.
    if (++depth_ > 64) return false;
    bool ok = false;
    switch (Peek()) {
      case '{':
        ok = Object(v);
        break;
      case '[':
        ok = Array(v);
        break;
      case '"':
        v->kind = JsonValue::Kind::kString;
        ok = String(&v->string);
        break;
      case 't':
        v->kind = JsonValue::Kind::kBool;
        v->boolean = true;
        ok = Word("true");
        break;
      case 'f':
        v->kind = JsonValue::Kind::kBool;
        ok = Word("false");
        break;
      // The kind stays at its kNull default, so nothing needs setting here.
      case 'n':
        ok = Word("null");
        break;
      // Anything else goes to Number, which rejects it: a ']' after a trailing comma, or the end
      // of the text, where Peek gives '\0'.
      default:
        v->kind = JsonValue::Kind::kNumber;
        ok = Number(&v->number);
    }
    --depth_;
    return ok;
  }

  // The caller has seen '{' at at_. Members go into a std::map, so they come back sorted by key,
  // not in text order.
  bool Object(JsonValue* v) {
    v->kind = JsonValue::Kind::kObject;
    ++at_;
    Blanks();
    if (Peek() == '}') return ++at_, true;
    while (true) {
      std::string key;
      Blanks();
      // Keys must be strings, so a '}' after a comma fails here and "{"a":1,}" is rejected.
      if (Peek() != '"' || !String(&key)) return false;
      Blanks();
      if (Peek() != ':') return false;
      ++at_;
      Blanks();
      JsonValue member;
      if (!Value(&member)) return false;
      if (v->object.count(key)) return false;  // a repeated key is a fault here
      v->object.emplace(key, std::move(member));
      Blanks();
      if (Peek() == ',') {
        ++at_;
        continue;
      }
      if (Peek() == '}') return ++at_, true;
      return false;
    }
  }

  bool Array(JsonValue* v) {
    v->kind = JsonValue::Kind::kArray;
    ++at_;
    Blanks();
    if (Peek() == ']') return ++at_, true;
    while (true) {
      Blanks();
      JsonValue item;
      // After a comma a value must follow, so "[1,]" fails here when Number meets ']'.
      if (!Value(&item)) return false;
      v->array.push_back(std::move(item));
      Blanks();
      if (Peek() == ',') {
        ++at_;
        continue;
      }
      if (Peek() == ']') return ++at_, true;
      return false;
    }
  }

  // The caller has seen the opening quote at at_. Other bytes are copied unchanged, so UTF-8
  // passes through as it is; raw bytes below 0x20 fail the string.
  bool String(std::string* out) {
    ++at_;  // the opening quote
    while (More()) {
      const unsigned char c = static_cast<unsigned char>(text_[at_++]);
      if (c == '"') return true;
      if (c < 0x20) return false;
      if (c != '\\') {
        *out += static_cast<char>(c);
        continue;
      }
      if (!More()) return false;
      const char e = text_[at_++];
      switch (e) {
        case '"':
        case '\\':
        case '/':
          *out += e;
          break;
        case 'b':
          *out += '\b';
          break;
        case 'f':
          *out += '\f';
          break;
        case 'n':
          *out += '\n';
          break;
        case 'r':
          *out += '\r';
          break;
        case 't':
          *out += '\t';
          break;
        case 'u': {
          if (at_ + 4 > text_.size()) return false;
          unsigned code = 0;
          for (int i = 0; i < 4; ++i) {
            const char h = text_[at_++];
            if (!std::isxdigit(static_cast<unsigned char>(h))) return false;
            // A decimal digit counts as itself and a letter a-f, in either case, as 10 to 15.
            code = code * 16 + static_cast<unsigned>(std::isdigit(static_cast<unsigned char>(h))
                                                         ? h - '0'
                                                         : std::tolower(h) - 'a' + 10);
          }
          if (code >= 0x100) return false;  // tqxwatch never writes these
          *out += static_cast<char>(code);
          break;
        }
        default:
          return false;
      }
    }
    // The text ended before the closing quote.
    return false;
  }

  // Keeps the matched text unchanged, so "12.50" stays "12.50" rather than becoming 12.5. A
  // leading '0' ends the integer part, so in "012" only "0" is taken.
  bool Number(std::string* out) {
    const size_t start = at_;
    if (Peek() == '-') ++at_;
    if (Peek() == '0') {
      ++at_;
    } else if (std::isdigit(static_cast<unsigned char>(Peek()))) {
      while (std::isdigit(static_cast<unsigned char>(Peek()))) ++at_;
    } else {
      return false;
    }
    if (Peek() == '.') {
      ++at_;
      // A fraction or exponent needs at least one digit, so "1." and "1e+" both fail.
      if (!std::isdigit(static_cast<unsigned char>(Peek()))) return false;
      while (std::isdigit(static_cast<unsigned char>(Peek()))) ++at_;
    }
    if (Peek() == 'e' || Peek() == 'E') {
      ++at_;
      if (Peek() == '+' || Peek() == '-') ++at_;
      if (!std::isdigit(static_cast<unsigned char>(Peek()))) return false;
      while (std::isdigit(static_cast<unsigned char>(Peek()))) ++at_;
    }
    *out = std::string(text_.substr(start, at_ - start));
    return true;
  }

  std::string_view text_;
  size_t at_ = 0;
  int depth_ = 0;
};

}  // namespace tqx::testing
