/*
 * Here the narrow code page is UTF-8, so both conversions copy the text unchanged.
 */
#include "platform/CodePage.h"

namespace velarix {

std::string ToCodePage(std::string_view utf8, bool* complete) {
  if (complete != nullptr) *complete = true;
  return std::string(utf8);
}

std::string FromCodePage(std::string_view text) { return std::string(text); }

}  // namespace velarix
