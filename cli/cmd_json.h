// JSON lines for the command line's machine-readable output: one object per
// line, keys in a fixed order.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace pgcli {

/// Text as a JSON string, quotes included (control characters escaped,
/// bytes of 0x80 and up passed through as they are: UTF-8 stays UTF-8).
std::string JsonString(std::string_view Text);

/// Builds one object: Add("page", 3).Add("status", "ok").Line().
class TJsonLine {
 public:
  TJsonLine& Add(std::string_view Key, std::string_view Text);
  TJsonLine& Add(std::string_view Key, const char* Text) { return Add(Key, std::string_view(Text)); }
  TJsonLine& Add(std::string_view Key, int64_t Number);
  TJsonLine& Add(std::string_view Key, int Number) { return Add(Key, int64_t(Number)); }
  TJsonLine& AddNumberText(std::string_view Key, const std::string& Literal);
  TJsonLine& AddNull(std::string_view Key);
  /// The object with a newline.
  std::string Line() const { return "{" + fBody + "}\n"; }

 private:
  void Key(std::string_view K);
  std::string fBody;
};

}  // namespace pgcli
