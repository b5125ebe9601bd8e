#include "platform/text.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "tests/support/scoped.h"

namespace {

using tolm8_test::ScopedLocale;

class TextUtf8 : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(m_locale.ok()) << "C.UTF-8 locale missing"; }
  ScopedLocale m_locale{"C.UTF-8"};
};

const std::wstring kPrivet = L"\x043F\x0440\x0438\x0432\x0435\x0442";  // привет

TEST_F(TextUtf8, CyrillicRoundTrip) {
  std::wstring five = L"\x0421\x043B\x043E\x0432\x043E";  // Слово
  std::string bytes = narrow_lib(five);
  EXPECT_EQ(10u, bytes.size());
  EXPECT_EQ("\xD0\xA1\xD0\xBB\xD0\xBE\xD0\xB2\xD0\xBE", bytes);
  EXPECT_EQ(five, widen_lib(bytes));
  EXPECT_EQ(L"", widen_lib(""));
  EXPECT_EQ("", narrow_lib(L""));
}

TEST_F(TextUtf8, StopsAtZeroUnitOrByte) {
  std::wstring w = L"ab";
  w.push_back(0);
  w += L"cd";
  EXPECT_EQ("ab", narrow_lib(w));
  EXPECT_EQ(L"ab", widen_lib(std::string("ab\0cd", 5)));
}

TEST_F(TextUtf8, AstralCharacterCutByLowLevelKeptByWiden) {
  // The low-level conversion keeps the low 16 bits of U+1F600: one unit.
  wchar_t units[4] = {7, 7, 7, 7};
  EXPECT_EQ(1, MultiByteToWideChar(0, 0, "\xF0\x9F\x98\x80", 4, units, 4));
  EXPECT_EQ(0xF600, static_cast<int>(units[0]));
  EXPECT_EQ(7, static_cast<int>(units[1]));

  // widen_lib keeps such characters as their bytes, so that no other
  // character stands in for them and U+10000 (low 16 bits zero) does not end
  // the text: names with them survive the round trip.
  struct Case {
    const char* bytes;
    std::wstring units;
  };
  const Case kCases[] = {
      {"\xF0\x9F\x98\x80", {wchar_t(0xDCF0), wchar_t(0xDC9F), wchar_t(0xDC98), wchar_t(0xDC80)}},
      {"a\xF0\x90\x80\x80"
       "b",
       {L'a', wchar_t(0xDCF0), wchar_t(0xDC90), wchar_t(0xDC80), wchar_t(0xDC80), L'b'}},
      {"\xD0\xBF\xF0\x9D\xB2\x80.txt",  // U+1DC80 next to a Cyrillic letter
       {wchar_t(0x043F), wchar_t(0xDCF0), wchar_t(0xDC9D), wchar_t(0xDCB2), wchar_t(0xDC80), L'.',
        L't', L'x', L't'}},
  };
  for (const Case& c : kCases) {
    const std::wstring w = widen_lib(c.bytes);
    EXPECT_EQ(c.units, w) << c.bytes;
    EXPECT_EQ(c.bytes, narrow_lib(w)) << c.bytes;
  }
}

TEST_F(TextUtf8, ForeignBytesSurviveRoundTrip) {
  // A cp1251 file name, a cut UTF-8 sequence, an encoded surrogate, a lone 0xFF.
  const std::vector<std::string> cases = {"\xCF\xF0\xE8\xE2\xE5\xF2.txt", "abc\xD0", "\xED\xB2\x80",
                                          "\xFF", "ok\xC3\xA9\x80"};
  for (const auto& bytes : cases) {
    std::wstring w = widen_lib(bytes);
    EXPECT_EQ(bytes, narrow_lib(w)) << bytes;
    for (wchar_t u : w) EXPECT_LE(static_cast<unsigned>(u), 0xFFFFu) << bytes;
  }
  EXPECT_EQ(static_cast<wchar_t>(0xDCFF), widen_lib("\xFF")[0]);
  // A lone surrogate outside the escape range cannot be written: "?".
  EXPECT_EQ("a?b", narrow_lib(std::wstring{L'a', static_cast<wchar_t>(0xD800), L'b'}));
}

TEST_F(TextUtf8, LowLevelConversionResults) {
  char out[16];
  std::memset(out, 'x', sizeof out);
  EXPECT_EQ(12, WideCharToMultiByte(0, 0, kPrivet.c_str(), 6, out, 5, nullptr, nullptr));
  // Only whole characters that fit are written, the rest of the buffer zeroed.
  EXPECT_EQ(std::string("\xD0\xBF\xD1\x80"), std::string(out));
  EXPECT_EQ('x', out[5]);
  EXPECT_EQ(0, WideCharToMultiByte(0, 0, L"", 0, out, 16, nullptr, nullptr));
  wchar_t surrogate[] = {L'a', static_cast<wchar_t>(0xDC81), 0};
  EXPECT_EQ(-1, WideCharToMultiByte(0, 0, surrogate, 2, out, 16, nullptr, nullptr));
  EXPECT_EQ(std::string("a"), std::string(out));

  wchar_t wide[8] = {};
  EXPECT_EQ(3, MultiByteToWideChar(0, 0,
                                   "a\xD0\xBF"
                                   "b",
                                   4, wide, 2));
  EXPECT_EQ(L'a', wide[0]);
  EXPECT_EQ(static_cast<wchar_t>(0x043F), wide[1]);
  EXPECT_EQ(0, static_cast<int>(wide[2]));  // no more than targetSize, no terminator
  // Invalid text stores nothing, not even the valid characters before it.
  for (wchar_t& u : wide) u = 7;
  EXPECT_EQ(-1, MultiByteToWideChar(0, 0, "a\xFF", 2, wide, 8));
  EXPECT_EQ(-1, MultiByteToWideChar(0, 0, "\xD0", 1, wide, 8));  // incomplete
  EXPECT_EQ(7, static_cast<int>(wide[0]));
  EXPECT_EQ(2, MultiByteToWideChar(0, 0, "ab\0cd", 5, wide, 8));
}

TEST(TextPosix, NonAsciiIsEscapedNotLost) {
  ScopedLocale c("C");
  ASSERT_TRUE(c.ok());
  char out[8];
  EXPECT_EQ(-1, WideCharToMultiByte(0, 0, kPrivet.c_str(), 6, out, 8, nullptr, nullptr));
  std::string utf8 = "\xD0\xBF\xD1\x80";
  EXPECT_EQ(utf8, narrow_lib(widen_lib(utf8)));
  EXPECT_EQ("??????", narrow_lib(kPrivet));
}

// UTF-8 whatever the locale: here the C locale, in which widen_lib keeps
// every byte above 0x7F as a unit 0xDC80..0xDCFF.
TEST(TextWideToUtf8, EveryUnitInAnyLocale) {
  ScopedLocale locale("C");
  ASSERT_TRUE(locale.ok());
  const std::wstring bytes = widen_lib(std::string("\x80-\xff"));
  ASSERT_EQ(std::wstring(L"\xdc80-\xdcff"), bytes);
  const std::string kReplacement = "\xef\xbf\xbd";
  struct Case {
    std::wstring text;
    std::string utf8;
  } const cases[] = {
      {L"", ""},
      {kPrivet, "\xd0\xbf\xd1\x80\xd0\xb8\xd0\xb2\xd0\xb5\xd1\x82"},
      // The ends of the one-, two- and three-byte forms, around the surrogates.
      {L"\x01\x7f\x80\x7ff\x800\xd7ff\xe000\xffff",
       "\x01\x7f\xc2\x80\xdf\xbf\xe0\xa0\x80\xed\x9f\xbf\xee\x80\x80\xef\xbf\xbf"},
      // Bytes that were no text, and the ends of both surrogate halves.
      {bytes, kReplacement + "-" + kReplacement},
      {L"\xd800\xdbff\xdc00\xdfff", kReplacement + kReplacement + kReplacement + kReplacement},
      {std::wstring(L"a\0b", 3), std::string("a\0b", 3)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.utf8, wide_to_utf8(c.text)) << narrow_lib(c.text);
}

TEST_F(TextUtf8, ConversionsOnTwoThreads) {
  auto work = [] {
    for (int i = 0; i < 20000; ++i)
      if (widen_lib(narrow_lib(kPrivet)) != kPrivet) return false;
    return true;
  };
  bool a = false, b = false;
  std::thread t1([&] { a = work(); });
  std::thread t2([&] { b = work(); });
  t1.join();
  t2.join();
  EXPECT_TRUE(a);
  EXPECT_TRUE(b);
}

TEST(StringNumbers, Parse) {
  struct {
    std::wstring text;
    unsigned long want;
  } cases[] = {{L"123abc", 123},
               {L"x12", 0},
               {L"-5", 0},
               {L" 7", 0},
               {L"", 0},
               {L"18446744073709551616", 0},
               {L"18446744073709551615", 18446744073709551615ul}};
  for (const auto& c : cases) EXPECT_EQ(c.want, string_toul(c.text)) << narrow_lib(c.text);
}

TEST(StringNumbers, Format) {
  EXPECT_EQ(L"0", string_uito(0, 10));
  EXPECT_EQ(L"ff", string_uito(255, 16));
  EXPECT_EQ(L"4294967295", string_uito(4294967295u, 10));
  EXPECT_EQ(L"z", string_uito(35, 36));
  EXPECT_EQ(L"-42", string_ito(-42, 10));
  EXPECT_EQ(L"-2147483648", string_ito(-2147483647 - 1, 10));
  EXPECT_EQ(L"ffffffff", string_ito(-1, 16));
  EXPECT_EQ(L"8", string_ito(8, 10));
  EXPECT_EQ(L"", string_uito(5, 1));
  EXPECT_EQ(L"", string_ito(5, 37));
}

TEST(ReplaceAll, Cases) {
  struct {
    std::wstring text, from, to, want;
    unsigned long count;
  } cases[] = {
      {L"C:\\a\\b", L"\\", L"/", L"C:/a/b", 2},
      {L"aaaa", L"aa", L"b", L"bb", 2},
      {L"aaaa", L"aa", L"aaa", L"aaaaaa", 2},
      {L"aaa", L"aa", L"x", L"xa", 1},  // no overlap
      {L"abab", L"ab", L"ab", L"abab", 2},
      {L"abc", L"", L"x", L"abc", 0},
      {L"", L"a", L"b", L"", 0},
      {L"abc", L"z", L"zz", L"abc", 0},
      {L"abc", L"b", L"", L"ac", 1},
      {L"xbx", L"x", L"xx", L"xxbxx", 2},  // inserted text is not searched again
  };
  for (auto& c : cases) {
    std::wstring t = c.text;
    EXPECT_EQ(c.count, replace_all(t, c.from, c.to)) << narrow_lib(c.text);
    EXPECT_EQ(c.want, t) << narrow_lib(c.text);
  }
}

}  // namespace
