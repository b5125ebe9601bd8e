/*
 * Writes JSON values compactly, an indent of -1 giving no line breaks, and turns wide text into
 * JSON strings.
 */
#include "platform/json_text.h"

#include "platform/text.h"

std::string json_line(const nlohmann::ordered_json& value) {
  return value.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

nlohmann::ordered_json json_text_or_null(const std::wstring& text) {
  return text.empty() ? nlohmann::ordered_json(nullptr)
                      : nlohmann::ordered_json(wide_to_utf8(text));
}
