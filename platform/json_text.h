// The JSON that both programs write (the setup's report, tolm8-kit's
// listing), through nlohmann-json and in one way: one value on one line,
// in UTF-8.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

// |value| as one line of JSON text (no line break in it or after it). A
// string that is not valid UTF-8 has each bad byte written as U+FFFD, so no
// text can make the writer throw.
std::string json_line(const nlohmann::ordered_json& value);

// The wide |text| as a JSON string (wide_to_utf8), or null when it is empty.
nlohmann::ordered_json json_text_or_null(const std::wstring& text);
