/*
 * Builds Records, each a type followed by ordered typed fields, and renders them either as one
 * line of key=value pairs or as one JSON object, with the escaping each form needs. A Field keeps
 * its value as text ready for JSON, and an optional line_value replaces it in lines. The in_lines
 * and in_json flags let a field appear in only one of the two forms.
 */
#include "tools/tqxwatch/record.h"

#include <cstdio>

namespace tqx::tqxwatch {

namespace {

// Excludes space, quote, backslash, control bytes and anything from 0x7F up, so a text made only
// of the remaining bytes can be printed bare.
bool PlainByte(unsigned char c) { return c > 0x20 && c < 0x7F && c != '"' && c != '\\'; }

// With `quotes` false (EscapeText) a '"' stays bare; backslashes, controls and bytes from 0x7F up
// are escaped either way, for example 0xE9 as \xE9.
void AppendEscaped(std::string& out, std::string_view text, bool quotes) {
  for (unsigned char c : text) {
    switch (c) {
      case '"':
        out += quotes ? "\\\"" : "\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (c < 0x20 || c >= 0x7F) {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02X", c);
          out += hex;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
}

std::string LineText(std::string_view text) {
  // An empty text counts as not plain, so it prints as "" rather than as nothing after '='.
  bool plain = !text.empty();
  for (unsigned char c : text) plain = plain && PlainByte(c);
  return plain ? std::string(text) : QuoteText(text);
}

}  // namespace

Field& Record::Add(std::string key, Field::Kind kind, std::string value) {
  Field& f = fields_.emplace_back();
  f.key = std::move(key);
  f.kind = kind;
  f.value = std::move(value);
  return f;
}

// The number is stored as decimal text and goes into JSON unquoted.
Field& Record::Number(std::string key, int64_t value) {
  return Add(std::move(key), Field::Kind::kNumber, std::to_string(value));
}

Field& Record::Number(std::string key, uint64_t value) {
  return Add(std::move(key), Field::Kind::kNumber, std::to_string(value));
}

// The text is taken as it is and goes into JSON unquoted, so it must already be a number's digits.
Field& Record::Decimal(std::string key, std::string text) {
  return Add(std::move(key), Field::Kind::kNumber, std::move(text));
}

Field& Record::Hex(std::string key, uint32_t value, int digits) {
  Field& f = Add(std::move(key), Field::Kind::kNumber, std::to_string(value));
  char hex[16];
  // For example 255 with 4 digits prints 0x00FF in lines and 255 in JSON.
  std::snprintf(hex, sizeof hex, "0x%0*X", digits, value);
  f.line_value = hex;
  return f;
}

Field& Record::Text(std::string key, std::string_view text) {
  return Add(std::move(key), Field::Kind::kText, std::string(text));
}

// The empty value is never printed: lines show none and JSON shows null.
Field& Record::Null(std::string key) { return Add(std::move(key), Field::Kind::kNull, ""); }

Field& Record::Bool(std::string key, bool value) {
  return Add(std::move(key), Field::Kind::kBool, value ? "true" : "false");
}

Field& Record::TextList(std::string key, std::vector<std::string> items) {
  Field& f = Add(std::move(key), Field::Kind::kTextList, "");
  f.list = std::move(items);
  return f;
}

std::string QuoteText(std::string_view text) {
  std::string out = "\"";
  AppendEscaped(out, text, true);
  out += '"';
  return out;
}

std::string EscapeText(std::string_view text) {
  std::string out;
  AppendEscaped(out, text, false);
  return out;
}

std::string JsonString(std::string_view text) {
  std::string out = "\"";
  for (unsigned char c : text) {
    if (c == '"' || c == '\\') {
      out += '\\';
      out += static_cast<char>(c);
    } else if (c == '\n') {
      out += "\\n";
    } else if (c == '\t') {
      out += "\\t";
    } else if (c == '\r') {
      out += "\\r";
    } else if (c < 0x20 || c >= 0x7F) {
      // Wire texts are 8-bit: a byte above 127 stands for the code point of
      // the same number, which keeps the output ASCII and valid UTF-8.
      char escaped[8];
      std::snprintf(escaped, sizeof escaped, "\\u%04X", c);
      out += escaped;
    } else {
      out += static_cast<char>(c);
    }
  }
  out += '"';
  return out;
}

std::string RenderLine(const Record& record) {
  std::string line = record.type();
  for (const Field& f : record.fields()) {
    if (!f.in_lines) continue;
    line += ' ';
    line += f.key;
    line += '=';
    switch (f.kind) {
      case Field::Kind::kNumber:
        // Only Hex sets line_value; every other number prints its plain value.
        line += f.line_value.empty() ? f.value : f.line_value;
        break;
      case Field::Kind::kBool:
        line += f.value;
        break;
      case Field::Kind::kNull:
        line += "none";
        break;
      case Field::Kind::kText:
        line += LineText(f.value);
        break;
      case Field::Kind::kTextList:
        line += '[';
        for (size_t i = 0; i < f.list.size(); ++i) {
          if (i > 0) line += ',';
          line += QuoteText(f.list[i]);
        }
        line += ']';
        break;
    }
  }
  return line;
}

std::string RenderJson(const Record& record) {
  std::string json = "{\"type\":" + JsonString(record.type());
  for (const Field& f : record.fields()) {
    if (!f.in_json) continue;
    json += ',';
    json += JsonString(f.key);
    json += ':';
    switch (f.kind) {
      case Field::Kind::kNumber:
      case Field::Kind::kBool:
        // Number and bool values are written unquoted exactly as stored.
        json += f.value;
        break;
      case Field::Kind::kNull:
        json += "null";
        break;
      case Field::Kind::kText:
        json += JsonString(f.value);
        break;
      case Field::Kind::kTextList:
        json += '[';
        for (size_t i = 0; i < f.list.size(); ++i) {
          if (i > 0) json += ',';
          json += JsonString(f.list[i]);
        }
        json += ']';
        break;
    }
  }
  json += '}';
  return json;
}

}  // namespace tqx::tqxwatch
