#include "document/text_coding.h"

#include <gtest/gtest.h>

#include <string>

namespace {

// Which texts go into XML or a PNG's iTXt as they are: a wrong yes makes a
// file its readers refuse or misread, a wrong no only costs base64.
TEST(TextCoding, TellsWhichTextsXmlAndITxtHold) {
  struct text_case {
    std::string text;
    bool xml;
    bool itxt;
  };
  const text_case cases[] = {
      {"Zoom: 1e3\r\nRe: -0.75\r\n\t", true, true},
      {"pr\xC3\xA8s", true, true},              // U+00E8
      {"\xE2\x82\xAC \xF0\x9F\x8C\x80", true, true},  // U+20AC, U+1F300
      {"\xEF\xBF\xBE", false, true},            // U+FFFE: no XML character
      {"a\x01", false, true},                   // a C0 control
      {std::string("a\0b", 3), false, false},
      {"pr\xE8s", false, false},                // Latin-1
      {"\xC0\xAF", false, false},               // overlong '/'
      {"\xE0\x80\xAF", false, false},           // overlong '/' in three bytes
      {"\xED\xA0\x80", false, false},           // a surrogate, U+D800
      {"\xF4\x90\x80\x80", false, false},       // U+110000, past the last
      {"\xE2\x82", false, false},               // cut short
      {"\xE2\x41\xAC", false, false},           // a continuation missing
  };
  for (const text_case& c : cases) {
    EXPECT_EQ(c.xml, xml_can_hold(c.text)) << c.text;
    EXPECT_EQ(c.itxt, utf8_without_nul(c.text)) << c.text;
  }
}

TEST(TextCoding, EscapesForXmlAndEncodesBase64) {
  EXPECT_EQ("a &amp; &lt;b&gt; &quot;c&quot;&#13;\n", xml_escaped("a & <b> \"c\"\r\n"));
  EXPECT_EQ(37u, xml_escaped_size("a & <b> \"c\"\r\n"));
  // RFC 4648's test vectors.
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},         {"f", "Zg=="},         {"fo", "Zm8="},        {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="}, {"fooba", "Zm9vYmE="}, {"foobar", "Zm9vYmFy"}};
  for (const auto& [bytes, text] : vectors) EXPECT_EQ(text, base64_text(bytes)) << bytes;
  EXPECT_EQ("AP8=", base64_text(std::string("\0\xFF", 2)));
}

}  // namespace
