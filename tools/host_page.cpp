#include "tools/host_page.h"

#include "base/utf.h"

namespace host {

namespace {

bool EndsWithIgnoringCase(const std::u16string& text, std::u16string_view end) {
  if (text.size() < end.size()) return false;
  for (size_t i = 0; i < end.size(); ++i) {
    char16_t c = text[text.size() - end.size() + i];
    if (c >= u'A' && c <= u'Z') c = static_cast<char16_t>(c - u'A' + u'a');
    if (c != end[i]) return false;
  }
  return true;
}

}  // namespace

bool IsHtmlDocument(const std::u16string& path) {
  return EndsWithIgnoringCase(path, u".html") || EndsWithIgnoringCase(path, u".htm");
}

std::string ScriptPage(const std::u16string& scriptUrl) {
  // A file URL carries no quote, '&', '<' or '>': it needs no escaping in
  // an attribute.
  return "<!DOCTYPE html>\n<html><head><meta charset=\"utf-8\"><title>vezav-host</title>"
         "</head>\n<body><script charset=\"utf-8\" src=\"" +
         utf::ToUtf8(scriptUrl) + "\"></script></body></html>\n";
}

}  // namespace host
