/*
 * Feeds hand-written strings to the form parsers, without a server: multipart bodies, the boundary
 * taken from a Content-Type, media types with their parameters, and url-encoded text. A parser
 * returns either its result or an error text, so the tests check which one they hold before
 * reading a form. Error texts are compared in full, and rewording one in the parser breaks a test
 * here. Most multipart bodies are put together by one helper, which lets a test choose the line
 * ending.
 */
#include "http/form.hpp"

#include <gtest/gtest.h>

#include "http/media_type.hpp"

namespace vantro::http {
namespace {

// The bare boundary. In a body it stands after two dashes, and the closing one has two more behind
// it.
constexpr std::string_view kBoundary = "XyZ";

// Builds a body from lines, each ended by `newline`.
std::string lines(std::initializer_list<std::string_view> parts, std::string_view newline) {
  // An empty entry becomes a blank line, which ends a part's headers. The last entry gets a line
  // ending too: "a", "", "b" with "\n" give "a\n\nb\n".
  std::string out;
  for (std::string_view part : parts) out.append(part).append(newline);
  return out;
}

TEST(Multipart, ValuesAndFilesFromSeveralParts) {
  // Blanks after a boundary are allowed, other text is not: "--XyZ  " starts a new part, while
  // "--XyZ is not a boundary here" stays in the file's content. Text before the first and after
  // the closing boundary is dropped, and header names match in any case.
  const std::string body =
      lines({"preamble to ignore",
             "--XyZ",
             "Content-Disposition: form-data; name=\"title\"",
             "",
             "hello",
             "--XyZ",
             "content-disposition: form-data; name=\"tag\"",
             "",
             "a",
             "--XyZ  ",
             "Content-Disposition: form-data; name=\"tag\"",
             "",
             "b",
             "--XyZ",
             "Content-Disposition: form-data; name=\"file\"; filename=\"dir/cat.png\"",
             "Content-Type: image/png",
             "",
             "PNG\r\n--XyZ is not a boundary here",
             "--XyZ--",
             "epilogue"},
            "\r\n");
  const auto form = parse_multipart(body, kBoundary);
  ASSERT_TRUE(form) << form.error();
  EXPECT_EQ(form->values.at("title"), std::vector<std::string>{"hello"});
  EXPECT_EQ(form->values.at("tag"), (std::vector<std::string>{"a", "b"}));
  const FormFile* file = form->first_file("file");
  ASSERT_NE(file, nullptr);
  // Only the last component of the sent path is kept.
  EXPECT_EQ(file->filename, "cat.png");
  EXPECT_EQ(file->content_type, "image/png");
  EXPECT_EQ(file->content, "PNG\r\n--XyZ is not a boundary here");
  EXPECT_EQ(file->size, file->content.size());
  // A missing name gives a null pointer, which sets it apart from a field sent empty.
  EXPECT_EQ(form->first_value("missing"), nullptr);
}

TEST(Multipart, BareLineFeedsAreAcceptedWhenTheFirstBoundaryUsesThem) {
  const std::string body = lines(
      {"--XyZ", "Content-Disposition: form-data; name=\"a\"", "", "one\r", "--XyZ",
       "Content-Disposition: form-data; name=\"f\"; filename=\"x.txt\"", "", "two", "--XyZ--"},
      "\n");
  const auto form = parse_multipart(body, kBoundary);
  ASSERT_TRUE(form) << form.error();
  // The first boundary line ended in a bare "\n", so only that is cut off before the next boundary
  // and the "\r" counts as content.
  EXPECT_EQ(*form->first_value("a"), "one\r");
  EXPECT_EQ(form->first_file("f")->content, "two");
}

TEST(Multipart, BinaryContentAndEmptyParts) {
  // The length is given because the content starts with a zero byte, at which a plain literal
  // would end. The 7 bytes finish with "--X", the beginning of a boundary but not a whole one.
  std::string binary("\0\r\n\xff--X", 7);
  std::string body =
      "--XyZ\r\nContent-Disposition: form-data; name=\"bin\"; filename=\"b\"\r\n\r\n";
  // In the empty part the closing boundary directly follows the blank line, so the line ending
  // that closes the headers also serves as the one before the boundary.
  body += binary + "\r\n--XyZ\r\nContent-Disposition: form-data; name=\"empty\"\r\n\r\n--XyZ--";
  const auto form = parse_multipart(body, kBoundary);
  ASSERT_TRUE(form) << form.error();
  EXPECT_EQ(form->first_file("bin")->content, binary);
  EXPECT_EQ(*form->first_value("empty"), "");
}

TEST(Multipart, PartsWithoutNameAreSkippedAndEmptyFilenamesAreValues) {
  const std::string body =
      lines({"--XyZ", "Content-Disposition: attachment; name=\"a\"", "", "x", "--XyZ",
             "Content-Type: text/plain", "", "no disposition", "--XyZ",
             "Content-Disposition: form-data; name=\"v\"; filename=\"\"", "", "value", "--XyZ",
             "Content-Disposition: form-data; name=\"u\"; filename=\"a.txt\"; "
             "filename*=UTF-8''%E4%BD%A0%E5%A5%BD.txt",
             "", "unicode", "--XyZ--"},
            "\r\n");
  const auto form = parse_multipart(body, kBoundary);
  ASSERT_TRUE(form) << form.error();
  // Just "v" is left: the attachment and the part without a disposition are skipped, and "u"
  // counts as a file. An empty filename makes "v" a value.
  EXPECT_EQ(form->values.size(), 1u);
  EXPECT_EQ(*form->first_value("v"), "value");
  // The extended "filename*" wins over the plain "a.txt", and its escapes are decoded as UTF-8.
  EXPECT_EQ(form->first_file("u")->filename, "你好.txt");
}

TEST(Multipart, MalformedBodies) {
  const std::string part = "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nvalue";
  struct Case {
    std::string name;
    std::string body;
    std::string error;
  };
  // The error tells how far parsing got: "NextPart: EOF" if no boundary was ever found,
  // "unexpected EOF" if the body stops after one. A part whose text is complete still fails
  // without a boundary behind it.
  const std::vector<Case> cases = {
      {"empty body", "", "multipart: NextPart: EOF"},
      {"no boundary at all", "just text\r\n", "multipart: NextPart: EOF"},
      {"ends inside a part", part, "unexpected EOF"},
      {"ends after a boundary line", part + "\r\n--XyZ\r\n", "unexpected EOF"},
      {"ends inside headers", "--XyZ\r\nContent-Disposition: form-da", "unexpected EOF"},
      {"header block too large",
       "--XyZ\r\nX-Long: " + std::string(20000, 'a') + "\r\n\r\nv\r\n--XyZ--",
       "multipart: message too large"},
  };
  for (const Case& c : cases) {
    const auto form = parse_multipart(c.body, kBoundary);
    ASSERT_FALSE(form) << c.name;
    EXPECT_EQ(form.error(), c.error) << c.name;
  }
}

TEST(Multipart, FoldedHeaderLinesContinueTheirFieldEvenWhenBlank) {
  for (const std::string_view newline : {"\r\n", "\n"}) {
    // A line that starts with a space or tab continues the field above, even if nothing else is on
    // it; only a truly empty line ends the headers. If "\t \t" ended them, the filename would land
    // in the content and "f" would not be a file.
    const std::string body =
        lines({"--XyZ", "Content-Disposition: form-data;", " \t name=\"f\";", "\t \t",
               "  filename=\"a.txt\"", " ", "Content-Type: text/plain", "\t", "", "x", "--XyZ--"},
              newline);
    const auto form = parse_multipart(body, kBoundary);
    ASSERT_TRUE(form) << form.error();
    const FormFile* file = form->first_file("f");
    ASSERT_NE(file, nullptr);
    EXPECT_EQ(file->filename, "a.txt");
    EXPECT_EQ(file->content_type, "text/plain");
    EXPECT_EQ(file->content, "x");
  }
}

TEST(Multipart, TooManyPartsIsRefused) {
  std::string body;
  // Each part is only 54 bytes and all share one name, so it is the number of parts that gets the
  // body refused.
  for (int i = 0; i < 1001; ++i)
    body += "--XyZ\r\nContent-Disposition: form-data; name=\"a\"\r\n\r\nv\r\n";
  body += "--XyZ--\r\n";
  const auto form = parse_multipart(body, kBoundary);
  ASSERT_FALSE(form);
  EXPECT_EQ(form.error(), "multipart: message too large");
}

TEST(Multipart, EndsAtTheClosingBoundaryWithoutLineEnd) {
  // A closing boundary alone is a valid form without fields, whereas an empty body is an error.
  const auto form = parse_multipart("--XyZ--", kBoundary);
  ASSERT_TRUE(form) << form.error();
  EXPECT_TRUE(form->values.empty());
}

TEST(MultipartBoundary, FromContentType) {
  struct Case {
    std::string content_type;
    std::string result;  // the boundary, or the error
    bool ok;
  };
  // A missing boundary parameter and an empty one give different errors. Type and parameter names
  // match in any case, and a quoted boundary may contain a space and a colon.
  const std::vector<Case> cases = {
      {"multipart/form-data; boundary=abc", "abc", true},
      {"Multipart/Form-Data; charset=utf-8; BOUNDARY=\"a b:c\"", "a b:c", true},
      {"multipart/form-data", "no multipart boundary param in Content-Type", false},
      {"multipart/form-data; boundary=", "request Content-Type isn't multipart/form-data", false},
      {"application/json", "request Content-Type isn't multipart/form-data", false},
      {"", "request Content-Type isn't multipart/form-data", false},
  };
  for (const Case& c : cases) {
    const auto boundary = multipart_boundary(c.content_type);
    EXPECT_EQ(boundary.has_value(), c.ok) << c.content_type;
    EXPECT_EQ(boundary ? *boundary : boundary.error(), c.result) << c.content_type;
  }
}

TEST(MediaType, ParametersAndErrors) {
  // A backslash escapes the quote in "a\"b" but stays in front of ordinary letters, so the Windows
  // path keeps its backslashes.
  const auto media = parse_media_type(R"(form-data; name="a\"b"; filename="C:\dir\x.png")");
  ASSERT_TRUE(media) << media.error();
  EXPECT_EQ(media->type, "form-data");
  EXPECT_EQ(media->params.at("name"), "a\"b");
  EXPECT_EQ(media->params.at("filename"), "C:\\dir\\x.png");

  EXPECT_EQ(parse_media_type("").error(), "mime: no media type");
  EXPECT_EQ(parse_media_type("text/").error(), "mime: expected token after slash");
  EXPECT_EQ(parse_media_type("text plain").error(), "mime: expected slash after first token");
  EXPECT_EQ(parse_media_type("text/plain; a").error(), "mime: invalid media parameter");
  // Parameter names are compared without regard to case, so "a" and "A" collide.
  EXPECT_EQ(parse_media_type("text/plain; a=1; A=2").error(), "mime: duplicate parameter name");
}

TEST(MediaType, AnExtendedValueWithoutANameIsDropped) {
  const auto media = parse_media_type("form-data;*=UTF-8''%E4f; name=a");
  ASSERT_TRUE(media) << media.error();
  // The whole map is compared, to show that no entry with an empty name is left behind. A plain
  // "=x" without a name is an error instead.
  EXPECT_EQ(media->params, (std::map<std::string, std::string, std::less<>>{{"name", "a"}}));
  EXPECT_EQ(parse_media_type("text/plain; =x").error(), "mime: invalid media parameter");
}

TEST(UrlEncoded, ValuesInOrderWithDecoding) {
  // "+" becomes a space and "%21" an exclamation mark. The empty piece between "&&" adds nothing,
  // while "flag" without "=" is a field with an empty value.
  const auto form = parse_urlencoded("a=1&b=x+y%21&a=2&&flag&c=%e4%bd%a0");
  ASSERT_TRUE(form) << form.error();
  EXPECT_EQ(form->values.at("a"), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(*form->first_value("b"), "x y!");
  EXPECT_EQ(*form->first_value("flag"), "");
  EXPECT_EQ(*form->first_value("c"), "你");
}

TEST(UrlEncoded, InvalidEscape) {
  // One bad escape fails the whole form, although "b=1" is fine. The message quotes the escape,
  // which is shorter when the text ends early, as "%4" does.
  EXPECT_EQ(parse_urlencoded("a=%zz&b=1").error(), "invalid URL escape \"%zz\"");
  EXPECT_EQ(parse_urlencoded("a=1%4").error(), "invalid URL escape \"%4\"");
}

}  // namespace
}  // namespace vantro::http
