/*
 * Builds a JSON object as text in one growing string. Each adder first calls Key, which writes the
 * separating comma, quoted name and colon, then appends its value. Repeated names are not
 * detected.
 */
#include "cli/cmd_json.h"

#include <cstdio>

namespace pgcli {

std::string JsonString(std::string_view Text) {
  std::string out = "\"";
  for (char c : Text) {
    // Where char is signed, bytes from 0x80 up would be negative and wrongly pass the control
    // character test below.
    const auto u = static_cast<unsigned char>(c);
    if (c == '"') out += "\\\"";
    else if (c == '\\') out += "\\\\";
    else if (c == '\n') out += "\\n";
    else if (c == '\t') out += "\\t";
    else if (c == '\r') out += "\\r";
    else if (u < 0x20) {
      char esc[8];
      std::snprintf(esc, sizeof esc, "\\u%04x", u);
      out += esc;
    } else out += c;
  }
  return out + "\"";
}

void TJsonLine::Key(std::string_view K) {
  if (!fBody.empty()) fBody += ',';
  fBody += JsonString(K);
  fBody += ':';
}

TJsonLine& TJsonLine::Add(std::string_view K, std::string_view Text) {
  Key(K);
  fBody += JsonString(Text);
  return *this;
}

TJsonLine& TJsonLine::Add(std::string_view K, int64_t Number) {
  Key(K);
  fBody += std::to_string(Number);
  return *this;
}

TJsonLine& TJsonLine::AddNumberText(std::string_view K, const std::string& Literal) {
  Key(K);
  // Goes in unescaped, so the caller must pass valid JSON.
  fBody += Literal;
  return *this;
}

TJsonLine& TJsonLine::AddNull(std::string_view K) {
  Key(K);
  fBody += "null";
  return *this;
}

}  // namespace pgcli
