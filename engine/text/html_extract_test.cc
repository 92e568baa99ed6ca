/*
 * Tests parse_html_text through a helper that copies each ParseResult into plain containers,
 * releases it, and returns the copy. Table-driven cases fix the exact body for entities, tags,
 * comments, stopindex regions and runs of blanks or punctuation. Other tests check the title,
 * summary, links, images, meta texts, headers and how a base tag resolves URLs. Later tests push
 * the result lists past their starting capacity and fill the arena until entries drop. They also
 * repeat parses so that a pooled page-granular arena left by an earlier parse is reused. A seeded
 * random run checks bounds invariants over thousands of inputs.
 */
#include "engine/text/html_extract.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "engine/text/html_entities.h"

namespace vorlane::engine {
namespace {

using Opt = std::optional<std::string>;

// Maps a null C string to nullopt, so a missing link text or alt stays distinct from an empty one;
// several cases compare Opt("") against Opt() to tell the two apart.
Opt opt(const char* s) { return s ? Opt(s) : std::nullopt; }

// A copy of one result that outlives the arena: texts hold (text, label), links hold (url, text),
// images hold (url, alt, width, height) and headers hold (name, content).
struct Page {
  std::string title, summary, body;
  std::vector<std::pair<std::string, std::string>> texts;
  std::vector<std::pair<std::string, Opt>> links;
  std::vector<std::tuple<std::string, Opt, int, int>> images;
  std::vector<std::pair<std::string, std::string>> headers;
};

constexpr const char* kBase = "http://WWW.Example.com/dir/page.html";

// Expects success, copies every field out and releases the result before returning. The third link
// field and the fifth image field must be null for every entry, because html_add_link_entry and
// html_add_image_entry store nullptr there.
Page parse(const std::string& html, const char* base = kBase) {
  ParseResult r;
  EXPECT_TRUE(parse_html_text(html.c_str(), base, &r));
  Page page{r.title, r.summary, r.body, {}, {}, {}, {}};
  for (int i = 0; i < r.text_count; ++i) page.texts.emplace_back(r.texts[i], r.labels[i]);
  for (int i = 0; i < r.link_count; ++i) {
    EXPECT_EQ(r.link_thirds[i], nullptr);
    page.links.emplace_back(r.link_urls[i], opt(r.link_texts[i]));
  }
  for (int i = 0; i < r.image_count; ++i) {
    EXPECT_EQ(r.image_fifths[i], nullptr);
    page.images.emplace_back(r.image_urls[i], opt(r.image_alts[i]), r.image_widths[i],
                             r.image_heights[i]);
  }
  for (int i = 0; i < r.header_count; ++i)
    page.headers.emplace_back(r.header_names[i], r.header_contents[i]);
  // Must come after the copies: every string read above points into the result's arena, which
  // release frees or hands back to the pool.
  r.release(&r);
  return page;
}

// Named references decode only with their exact, case-sensitive name, ended by ';' or a blank, so
// "&ampb", "&amp=" and "&AMP;" stay text. A tag becomes "\n " and a third repeated punctuation
// character is dropped ("!!!!" gives "!!"). The body has room for exactly the text's length, so in
// "a<3" the two-byte break after 'a' fills all three bytes and the '3' is cut, while the extra
// blank in "a <3" leaves room for it. Input ends at the first NUL, as with any C string.
TEST(HtmlExtract, BodyText) {
  struct Case {
    const char* html;
    const char* body;
  } cases[] = {
      {"a&amp;b", "a&b"},
      {"a&amp b", "a& b"},
      {"a&ampb", "a&ampb"},
      {"a&AMP;b", "a&AMP;b"},
      {"x?a=1&b=2", "x?a=1&b=2"},
      {"x&amp=1", "x&amp=1"},
      {"&#65;", "A"},
      {"&#65x", "Ax"},
      {"&#x41;", "A"},
      {"a & b", "a & b"},
      {"a&nbsp;b", "a b"},
      {"&eacute;&Eacute;&yuml;&Yuml;&tilde;", "\xE9\xC9\xFF\x9F~"},
      {"&hellip;&ldots;&mdash;", "\x85\x85\x97"},
      // Numeric references: a blank for a character the code page lacks.
      {"a&#0;b", "a b"},
      {"a&#9776;b", "a b"},
      {"a&#4294967361;b", "a b"},
      {"a&#233;b", "a\xE9" "b"},
      {"a<br>b", "a\n b"},
      {"a < b", "a\n b"},
      {"a<3", "a\n "},  // the body never grows past the text's length
      {"a <3", "a\n 3"},
      {"a<br/>b", "a\n b"},
      {"a  \t b", "a b"},
      {"!!!!", "!!"},
      {"<p>  lead", "lead"},
      {"a<b>b</b>c", "a\n b\n c"},
      {"a<unknown attr=1>b", "a\n b"},
      {"<script>var x = 1;</script>after", "after"},
      {"<style>p {}</style>after", "after"},
      {"<!--stopindex-->hidden<!--startindex-->shown", "shown"},
      {"<!--STOPINDEX-->hidden", ""},
      {"<!-- stopindex -->shown", "shown"},
      {"<!DOCTYPE html PUBLIC \"a>b\">x", "x"},
      {"<!-- a -> b -->x", "x"},
      {"<!-->x", "x"},
      {"<!---->x", "x"},
      {"<!x<p>y", "y"},
      {"<p --comment-- class=a>x", "x"},
      {"<title>A</title><title>B</title>x", "x"},
      {"a</title>b", "a\n b"},
      {"a\0b", "a"},
      {"\xA0\xA0x", "x"},
  };
  // The streamed html names the failing case, since all the cases share this one loop.
  for (const Case& c : cases) EXPECT_EQ(parse(c.html).body, c.body) << c.html;
}

// Numeric character references as browsers read them: decimal or hex, with
// or without ';', of any length; 0x80-0x9F as windows-1252's characters;
// 0, surrogates and values past U+10FFFF as U+FFFD, which (as any character
// the code page lacks) reads as a blank. What a browser shows is the
// expected text, in windows-1252.
TEST(HtmlExtract, NumericReferences) {
  struct Case {
    const char* html;
    const char* body;
  } cases[] = {
      {"it&#x27;s &#x22;q&#x22; &#x26; &#x3C;b&#x3e; caf&#xE9;", "it's \"q\" & <b> caf\xE9"},
      {"&#X41;&#x041&#x0000000041;&#65&#0000065;", "AAAAA"},
      {"&#x80;&#x85;&#x99;&#150;&#x9f;", "\x80\x85\x99\x96\x9F"},  // the replacement table
      {"&#x20AC;&#8212;&#x201c;q&#x201D;&#x178;", "\x80\x97\x93q\x94\x9F"},  // the code page's characters
      {"a&#x81;b&#x8D;c&#x9d;d", "a b c d"},  // controls the code page lacks
      {"a&#x2603;b", "a b"},
      {"a&#xD800;b&#x110000;c&#x0;d&#xFFFFFFFFFFFF41;e", "a b c d e"},
      {"a&#xg;b", "a&#xg;b"},  // no digits: text
      {"a&#X;b", "a&#X;b"},
      {"a&#;b", "a&#;b"},
      {"a&#x", "a&#x"},
      {"&#x41x", "Ax"},
      {"<img alt=\"&#x27;a&#x27;\" src=&#x61;.png>x", "x"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.html).body, c.body) << c.html;
  // Title text and attribute values decode references too: the alt keeps its quote characters, and
  // src "&#x61;.png" resolves to a.png against kBase.
  Page p = parse("<title>It&#x27;s</title><img alt=\"&#x27;a&#x27;\" src=&#x61;.png>x");
  EXPECT_EQ(p.title, "It's");
  ASSERT_EQ(p.images.size(), 1u);
  // Width and height are 0 when the tag gives none.
  EXPECT_EQ(p.images[0], std::make_tuple(std::string("http://www.example.com/dir/a.png"), Opt("'a'"), 0, 0));
}

// A '/' inside a tag, where no value holds it, is passed over as browsers
// do: the tag ends at its '>', and its attributes after the '/' are read.
TEST(HtmlExtract, SolidusInTags) {
  struct Case {
    const char* html;
    const char* body;
  } cases[] = {
      {"a<br/>b<br />c<hr/ >d", "a\n b\n c\n d"},
      {"<img src=\"a.png\" / alt=\"photo\">x", "x"},
      {"<p/ class=\"c\"/>x</p/>", "x"},
      {"<img src=x alt=y/>z", "z"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.html).body, c.body) << c.html;
  // href=/ resolves to the site root, and in "<a b/href=y>" the '/' only separates attribute
  // names, so href is still read.
  Page p = parse("<img src=\"a.png\" / alt=\"photo\"><img alt=b/c src=d/e.png/><a href=/>h</a><a b/href=y>i</a>");
  std::vector<std::tuple<std::string, Opt, int, int>> images = {
      {"http://www.example.com/dir/a.png", Opt("photo"), 0, 0},
      {"http://www.example.com/dir/d/e.png/", Opt("b/c"), 0, 0}};
  EXPECT_EQ(p.images, images);
  std::vector<std::pair<std::string, Opt>> links = {{"http://www.example.com/", Opt("h")},
                                                    {"http://www.example.com/dir/y", Opt("i")}};
  EXPECT_EQ(p.links, links);
}

// Markup is never text, wherever it stands: processing instructions,
// comments, CDATA sections, and attribute values that hold '<' or '>'.
TEST(HtmlExtract, MarkupIsNeverText) {
  struct Case {
    const char* html;
    const char* body;
  } cases[] = {
      {"<?xml version=\"1.0\" encoding=\"UTF-8\" standalone=\"no\"?>\n<html>x", "x"},
      {"a<?php echo 1; ?>b", "a\n b"},
      {"a<?pi", "a"},
      {"<img title=\"<-\" alt=\"<-\" src=\"../images/left.gif\">x", "x"},
      {"<img alt=\"a > b\" />x", "x"},
      {"<a title='1 < 2' href=y>x</a>", "x"},
      {"<img alt=\"unclosed>x", "x"},  // no quote to close it: it ends at '>'
      {"<p title=\"a>b\" class=\"c\">x<p title=\"d\">y", "x\n y"},
      {"<!-- a > b <p> -- c -->x", "x"},
      {"<!-- never closed > x", ""},
      {"<!--->x", "x"},
      {"<![CDATA[ if (a < b && c > d) ]]>x", "x"},
      {"<![CDATA[ never closed > x", "x"},
      {"a&gt;=b &lt;= c", "a>=b <= c"},
      {"x?a&amp=1", "x?a&amp=1"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.html).body, c.body) << c.html;
  // Inside a stopindex region, a comment holding '>' still ends only at "-->", so the text after
  // it stays hidden until startindex.
  EXPECT_EQ(parse("<!--stopindex-->hidden<!-- a > b -->still hidden<!--startindex-->shown").body, "shown");
  // Neither the XML declaration nor the title adds anything to the summary.
  EXPECT_EQ(parse("<?xml version=\"1.0\"?><title>T</title><p>Text").summary, "Text");
  Page p = parse("<img title=\"<-\" alt=\"<-\" src=\"left.gif\">");
  ASSERT_EQ(p.images.size(), 1u);
  EXPECT_EQ(p.images[0], std::make_tuple(std::string("http://www.example.com/dir/left.gif"), Opt("<-"), 0, 0));
}

TEST(HtmlExtract, Title) {
  // Only the first title is kept; a second title is dropped rather than added to the body.
  Page p = parse("<title>A</title><title>B</title>x");
  EXPECT_EQ(p.title, "A");
  EXPECT_EQ(p.body, "x");
  // Blanks inside the title are folded to one and trimmed at both ends.
  EXPECT_EQ(parse("<html><head><title> The   Page </title></head><body>text").title, "The Page");
  EXPECT_EQ(parse("no title").title, "");
  // An anchor opened inside the title and closed after it: its mark lies
  // past the cut body and is brought back.
  p = parse("<title>x<a href=y>z</title></a>w");
  // A tag inside the title gives the same break as in the body; the link keeps an empty text, not
  // a null one, because its words fell into the title.
  EXPECT_EQ(p.title, "x\n z");
  ASSERT_EQ(p.links.size(), 1u);
  EXPECT_EQ(p.links[0], std::make_pair(std::string("http://www.example.com/dir/y"), Opt("")));
  EXPECT_EQ(p.body, "w");
}

// Going by these cases, the summary leaves out headings, anchors, list items, small-font text, and
// leading bracketed or punctuation-only words.
TEST(HtmlExtract, Summary) {
  struct Case {
    const char* html;
    const char* summary;
  } cases[] = {
      {"<h1>Head</h1><p>Para text", "Para text"},
      {"<title>T</title>Body", "Body"},
      {"(note) [x] text", "text"},
      {"<a href=x>link</a> plain <b>bold</b>", "plain\n bold"},
      {"<ul><li>item</ul>after", "after"},
      {"<font size=2>small</font>big", "big"},
      {"... words", "words"},
      {"<!--stopindex-->hidden<!--startindex-->shown", "shown"},
  };
  for (const Case& c : cases) EXPECT_EQ(parse(c.html).summary, c.summary) << c.html;
  std::string long_text(5000, 'w');
  Page p = parse(long_text);
  // A 5000-byte word is cut to 1023 bytes in the summary, one under the 1024 bound that the random
  // test checks, while the body keeps all 5000.
  EXPECT_EQ(p.summary.size(), 1023u);
  EXPECT_EQ(p.body, long_text);
}

TEST(HtmlExtract, LinksAndAnchorTexts) {
  Page p = parse("<a href=/x>Go!</a>");
  ASSERT_EQ(p.links.size(), 1u);
  EXPECT_EQ(p.links[0].first, "http://www.example.com/x");
  // A trailing '!' is trimmed from the anchor text but stays in the body.
  EXPECT_EQ(p.links[0].second, Opt("Go"));
  EXPECT_EQ(p.body, "Go!");

  // Going by the cases: a URL with a tab, a non-ASCII byte or an underscore in the host gives no
  // link; the last href wins; entities in href decode; image alts join the anchor text with ", ";
  // dashes and parentheses around the text are trimmed; and "//intranet/z" resolves to a host
  // under the base's domain.
  struct Case {
    const char* html;
    const char* url;  // null: no link
    Opt text;
  } cases[] = {
      {"<a href=\"a\tb\">x</a>", nullptr, {}},
      {"<a href=\"\xE9.html\">x</a>", nullptr, {}},
      {"<a href='//a_b/'>x</a>", nullptr, {}},
      {"<a href=1 href=2>x</a>", "http://www.example.com/dir/2", "x"},
      {"<a href=\"x?a=1&amp;b=2\">q</a>", "http://www.example.com/dir/x?a=1&b=2", "q"},
      {"<a href=x>Home <img src=i alt=Pic></a>", "http://www.example.com/dir/x", "Home, Pic"},
      {"<a href=x><img src=i alt=Pic></a>", "http://www.example.com/dir/x", "Pic"},
      {"<a href=x> -- (Next) -- </a>", "http://www.example.com/dir/x", "Next"},
      {"<a href=x></a>", "http://www.example.com/dir/x", ""},
      {"<a name=n>x</a>", nullptr, {}},
      {"<area href=m.html alt=Map>", "http://www.example.com/dir/m.html", "Map"},
      {"<area href=m.html>", "http://www.example.com/dir/m.html", {}},
      {"<frame src=f.html>", "http://www.example.com/dir/f.html", {}},
      {"<link rel=stylesheet href=s.css>", "http://www.example.com/dir/s.css", {}},
      {"<a href=//intranet/z>i</a>", "http://intranet.example.com/z", "i"},
      {"<a href=\"x>a\">b</a>", "http://www.example.com/dir/x>a", "b"},
  };
  for (const Case& c : cases) {
    Page q = parse(c.html);
    if (!c.url) {
      EXPECT_TRUE(q.links.empty()) << c.html;
      continue;
    }
    ASSERT_EQ(q.links.size(), 1u) << c.html;
    EXPECT_EQ(q.links[0].first, c.url) << c.html;
    EXPECT_EQ(q.links[0].second, c.text) << c.html;
  }
}

TEST(HtmlExtract, BaseTagChangesTheBaseButNotTheDomain) {
  // A base tag replaces the base for later relative links, but a scheme-relative "//wiki/" still
  // takes the original page's domain, and a base with an invalid host is refused.
  Page p = parse("<base href=\"http://other.org/sub/\"><a href=y>t</a><a href=//wiki/>w</a>"
                 "<base href=\"//.bad\"><a href=z>z</a>");
  ASSERT_EQ(p.links.size(), 3u);
  EXPECT_EQ(p.links[0].first, "http://other.org/sub/y");
  EXPECT_EQ(p.links[1].first, "http://wiki.example.com/");
  EXPECT_EQ(p.links[2].first, "http://other.org/sub/z");  // a refused base changes nothing
}

TEST(HtmlExtract, ImagesMetaAndHeaders) {
  Page p = parse("<img src=i.gif alt=Logo width=10>");
  ASSERT_EQ(p.images.size(), 1u);
  EXPECT_EQ(p.images[0], std::make_tuple(std::string("http://www.example.com/dir/i.gif"),
                                         Opt("Logo"), 10, 0));
  ASSERT_EQ(p.texts.size(), 1u);
  // An image's alt also becomes a text entry labelled "alt:".
  EXPECT_EQ(p.texts[0], std::make_pair(std::string("Logo"), std::string("alt:")));

  // Only an img with a src is listed as an image, and width ' 12px' reads as 12 while height -3 is
  // kept as it is. The alts of images without a src, of later images and of area tags join one
  // text entry with ", ".
  p = parse("<img src=a.png width=' 12px' height=-3><img alt=NoSrc><img src=b alt=B>"
            "<area alt=A>");
  ASSERT_EQ(p.images.size(), 2u);
  EXPECT_EQ(p.images[0], std::make_tuple(std::string("http://www.example.com/dir/a.png"),
                                         Opt(), 12, -3));
  ASSERT_EQ(p.texts.size(), 1u);
  EXPECT_EQ(p.texts[0].first, "NoSrc, B, A");

  // In a stopindex region the image is still listed, but its alt is empty and it yields no text.
  p = parse("<!--stopindex--><img src=c alt=Hidden><!--startindex-->");
  ASSERT_EQ(p.images.size(), 1u);
  EXPECT_EQ(std::get<1>(p.images[0]), Opt(""));
  EXPECT_TRUE(p.texts.empty());

  // A meta name gives a text labelled with the name plus ':', with characters such as '!' removed
  // from the name, and an empty content is skipped. An http-equiv gives a header, and one without
  // content is skipped.
  p = parse("<meta name=keywords content=k1><meta http-equiv=refresh content=5>"
            "<meta name='DC.Title!x' content=\"T &amp; U\"><meta name=empty content=''>"
            "<meta http-equiv=Expires><META NAME=Description CONTENT=d>");
  EXPECT_EQ(p.texts, (std::vector<std::pair<std::string, std::string>>{
                         {"k1", "keywords:"}, {"T & U", "DC.Titlex:"}, {"d", "Description:"}}));
  EXPECT_EQ(p.headers,
            (std::vector<std::pair<std::string, std::string>>{{"refresh", "5"}}));
}

TEST(HtmlExtract, NoIndexRegionKeepsLinks) {
  Page p = parse("before<!--stopindex--><a href=h.html>hidden</a><!--startindex-->after");
  // The anchor's words are left out of both body and summary, yet its link is kept.
  EXPECT_EQ(p.body, "before\n after");
  EXPECT_EQ(p.summary, "before\n after");
  ASSERT_EQ(p.links.size(), 1u);
  EXPECT_EQ(p.links[0].first, "http://www.example.com/dir/h.html");
}

TEST(HtmlExtract, ListsGrowPastTheirFirstCapacity) {
  std::string html;
  // Enough entries to make list_room double the arrays more than once; the last entries must
  // survive each copy into the larger arrays.
  for (int i = 0; i < 600; ++i) html += "<a href=p" + std::to_string(i) + ">l</a>";
  for (int i = 0; i < 20; ++i) html += "<meta http-equiv=h" + std::to_string(i) + " content=c>";
  Page p = parse(html);
  ASSERT_EQ(p.links.size(), 600u);
  EXPECT_EQ(p.links[599].first, "http://www.example.com/dir/p599");
  ASSERT_EQ(p.headers.size(), 20u);
  EXPECT_EQ(p.headers[19].first, "h19");
}

TEST(HtmlExtract, EntityTableShape) {
  // Lookups take a name and its length; an unknown name gives -1, and a prefix such as "am" does
  // not match a longer name.
  EXPECT_EQ(html_entity_value("tilde", 5), 126);  // the second "tilde" is never reached
  EXPECT_EQ(html_entity_value("minus", 5), 45);
  EXPECT_EQ(html_entity_value("Yuml", 4), 159);
  EXPECT_EQ(html_entity_value("nbsp", 4), 160);
  EXPECT_EQ(html_entity_value("yuml", 4), 255);
  EXPECT_EQ(html_entity_value("quest", 5), -1);
  EXPECT_EQ(html_entity_value("am", 2), -1);
  int latin1 = 0;
  for (const HtmlEntity& e : html_entity_table) latin1 += e.value >= 160;
  EXPECT_EQ(latin1, 96);
}

// Random markup-heavy input: the invariants hold and nothing reads or writes
// out of bounds (the sanitizer build runs this too).
TEST(HtmlExtract, RandomMarkupKeepsInvariants) {
  const std::vector<std::string> pieces = {
      "<", ">", "</", "<!", "--", "-", "&", "&#", ";", "=", "\"", "'", "a", "href", "img ",
      "src=", "<a href=", "</a>", "<title>", "</title>", "../", "/./", "//", "#", "?", ":",
      " ", "\t", "\n", "x", "amp", "#9999", "<!--stopindex-->", "<!--startindex-->", "<script>",
      "</script>", "\xA0", "\xE9", "!!!", "<base href=", "<meta name=", "content=", "<area alt="};
  // The fixed seed makes every round reproducible, so a failure can be replayed from the printed
  // html.
  std::mt19937 rng(1234);
  for (int round = 0; round < 3000; ++round) {
    std::string html;
    int n = static_cast<int>(rng() % 60);
    for (int i = 0; i < n; ++i) html += pieces[rng() % pieces.size()];
    ParseResult r;
    // Rounds 0, 7, 14 and so on use an empty base, so resolution without a base is exercised too.
    ASSERT_TRUE(parse_html_text(html.c_str(), round % 7 ? kBase : "", &r));
    EXPECT_LE(strlen(r.body), html.size());
    EXPECT_LT(strlen(r.summary), 1024u);
    for (int i = 0; i < r.link_count; ++i) {
      std::string url = r.link_urls[i];
      // Every link has its "/../" segments resolved and still carries a scheme colon, with or
      // without a base.
      EXPECT_EQ(url.find("/../"), std::string::npos) << html;
      EXPECT_NE(url.find(':'), std::string::npos) << html;
    }
    r.release(&r);
  }
}

// When the arena runs out, entries are dropped and what was kept stays whole.
TEST(HtmlExtract, FullArenaDropsEntriesCleanly) {
  std::string html;
  // 20000 copies of a 38-byte fragment, each adding a link whose URL, text and list slots all come
  // out of one arena of fixed size.
  for (int i = 0; i < 20000; ++i) html += "<p>word <a href=x class=c id=i>l</a> ";
  ParseResult r;
  ASSERT_TRUE(parse_html_text(html.c_str(), kBase, &r));
  // More than 1000 links fit before the arena runs out, but not all 20000: once list_room refuses
  // to grow, later links are dropped.
  EXPECT_GT(r.link_count, 1000);
  EXPECT_LT(r.link_count, 20000);
  for (int i = 0; i < r.link_count; ++i) {
    // Each kept entry is whole, never a partly written or cut string.
    ASSERT_STREQ(r.link_urls[i], "http://www.example.com/dir/x") << i;
    ASSERT_STREQ(r.link_texts[i], "l") << i;
  }
  EXPECT_EQ(std::string(r.body).substr(0, 16), "word\n l\n word\n l");
  r.release(&r);
}

TEST(HtmlExtract, LargePageUsesPageGranularArena) {
  std::string html;
  while (html.size() < 200000) html += "<p>Some <b>text</b> &amp; a <a href=x.html>link</a>. ";
  ParseResult r;
  ASSERT_TRUE(parse_html_text(html.c_str(), kBase, &r));
  // A page of at least 200000 bytes needs an arena of six times its length plus the extra, which
  // reaches kArenaPageThreshold, so html_parser_init takes it from the pool.
  EXPECT_GE(r.arena_size, kArenaPageThreshold);
  EXPECT_LE(strlen(r.body), html.size());
  EXPECT_GT(r.link_count, 1000);
  r.release(&r);
}

// Page-granular arenas are kept for later parses with what their parse left
// in them: a page read in the arena of larger, different pages (two of them
// pass before it, so that its own earlier arena has gone) reads as it did.
TEST(HtmlExtract, AnArenaAnEarlierParseLeftReadsTheSame) {
  std::string page = "<title>The page</title><meta name=description content='What it is'>";
  while (page.size() < 120000)
    page += "<h2>Head</h2><p>Some <b>text</b> &amp; a <a href=x.html>link</a> <img src=i.png alt=pic width=3>. ";
  auto other = [](size_t size) {
    std::string html = "<title>Another title, a longer one</title>";
    while (html.size() < size)
      html += "<p class=zz>Other words &lt;here&gt; <a href='/far/away.html'>far away</a> "
              "<meta name=k content=v><img src=/big.png alt='a picture' height=700>\n";
    return html;
  };
  // Two larger page sizes, parsed in turn before the page itself.
  const std::string larger = other(200000), largest = other(300000);
  const Page alone = parse(page);
  ASSERT_GT(alone.links.size(), 500u);
  // In the second round the page is parsed in arenas that the first round's parses left behind.
  for (int round = 0; round < 2; ++round) {
    parse(larger);
    parse(largest);
    const Page again = parse(page);
    EXPECT_EQ(again.title, alone.title);
    EXPECT_EQ(again.summary, alone.summary);
    EXPECT_EQ(again.body, alone.body);
    EXPECT_EQ(again.texts, alone.texts);
    EXPECT_EQ(again.links, alone.links);
    EXPECT_EQ(again.images, alone.images);
    EXPECT_EQ(again.headers, alone.headers);
  }
}

}  // namespace
}  // namespace vorlane::engine
