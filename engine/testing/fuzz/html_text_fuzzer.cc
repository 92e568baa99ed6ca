// Harness: the HTML and plain-text readers. An input is a page: its first
// byte chooses the base URL it is read against, the rest is the text (up to
// its first NUL, as the readers take it), read as HTML and as plain text.
#include <string>

#include "engine/text/html_extract.h"
#include "engine/text/plain_text.h"
#include "platform/testing/fuzz_support.h"

using namespace vorlane;
using namespace vorlane::engine;

namespace {

const char* const kBases[] = {"http://example.org/dir/page.html", "file:///usr/share/doc/index.html", "",
                              "http://[::1]:8080/a/b/?q=1#f"};

void write_seeds(const fuzz::Seeds& seeds) {
  const char* pages[] = {
      "<html><head><title>A page</title><meta name=\"description\" content=\"What it holds\">"
      "<meta http-equiv=\"Content-Type\" content=\"text/html; charset=iso-8859-1\"><base href=\"http://b/\"></head>"
      "<body><h1>Heading</h1><p>Some <b>bold</b> text &amp; entities &eacute;&#233;&#xE9;.</p>"
      "<a href=\"../up.html\">up</a> <img src=\"pic.png\" alt=\"a picture\" width=10 height=20>"
      "<script>var x = '<p>';</script><style>p {}</style><!--stopindex-->hidden<!--startindex-->"
      "<!-- comment --><frame src=\"f.html\"><area href=\"#x\"></body></html>",
      "<title>Unclosed <b>title", "plain words, with   spaces\t\tand\n\nlines!!!???",
      "<a href='javascript:void(0)'>x</a><a href=mailto:someone@example.org>mail</a><a name=anchor>",
      "<<<>>> &#99999999; &bogus; <p <p> </ p>", "<![CDATA[ text ]]><?xml version=\"1.0\"?><!DOCTYPE html>",
  };
  for (size_t i = 0; i < sizeof pages / sizeof *pages; ++i)
    seeds.add("page-" + std::to_string(i), std::string(1, static_cast<char>(i % 4)) + pages[i]);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) { return fuzz::fuzz_init(write_seeds); }

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const char* base = kBases[data[0] % 4];
  const std::string text(reinterpret_cast<const char*>(data + 1), size - 1);
  ParseResult r;
  if (parse_html_text(text.c_str(), base, &r)) r.release(&r);
  if (parse_plain_text(text.c_str(), &r)) r.release(&r);
  return 0;
}
