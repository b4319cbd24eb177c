// The spellings of -c: names from real code split into words, and the
// pairs derived from written ones.
#include "names/spellings.h"

#include "row_name.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct SplitCase {
    const char *name;
    std::vector<std::string> words; // empty: the name gets no spellings
};

// Names as libraries and programs write them: Python's http.server,
// the DOM, Go's net/http, git's strbuf, C's headers, Objective-C.
const SplitCase split_cases[] = {
    {"strbuf", {"strbuf"}},
    {"STRBUF_INIT", {"STRBUF", "INIT"}},
    {"user_id", {"user", "id"}},
    {"userId", {"user", "Id"}},
    {"UserId", {"User", "Id"}},
    {"HTTPServer", {"HTTP", "Server"}},
    {"parseHTTPRequest", {"parse", "HTTP", "Request"}},
    {"XMLHttpRequest", {"XML", "Http", "Request"}},
    {"getElementById", {"get", "Element", "By", "Id"}},
    {"getID", {"get", "ID"}},
    {"IOError", {"IO", "Error"}},
    {"ServeHTTP", {"Serve", "HTTP"}},
    {"innerHTML", {"inner", "HTML"}},
    {"URLSearchParams", {"URL", "Search", "Params"}},
    {"URLs", {"URLs"}},
    {"IDsFor", {"IDs", "For"}},
    {"parse2D", {"parse2", "D"}},
    {"utf8Decode", {"utf8", "Decode"}},
    {"uint8_t", {"uint8", "t"}},
    {"x_1", {"x", "1"}},
    // A capital alone before a capitalised word is a word of its own.
    {"OAuth2Token", {"O", "Auth2", "Token"}},
    {"__init__", {"init"}},
    {"_Bool", {"Bool"}},
    {"_private_count", {"private", "count"}},
    {"foo__bar", {}},
    {"___", {}},
    {"caf\xC3\xA9", {}},
};

void PrintTo(const SplitCase &c, std::ostream *os)
{
    *os << c.name;
}

class Split : public testing::TestWithParam<SplitCase> {};

TEST_P(Split, RealNames)
{
    const SplitCase &c = GetParam();
    NameWords w;
    bool some = split_name(c.name, std::strlen(c.name), &w);
    EXPECT_EQ(some, !c.words.empty());
    if (!some)
        return;
    std::vector<std::string> words;
    for (size_t i = 0; i < w.count; i++)
        words.emplace_back(c.name + w.start[i], w.length[i]);
    EXPECT_EQ(words, c.words);
}

INSTANTIATE_TEST_SUITE_P(Spellings, Split, testing::ValuesIn(split_cases), row_name<SplitCase>);

struct SpellCase {
    const char *first;
    const char *second;
    std::vector<std::string> pairs; // "FIRST SECOND", in order
};

const SpellCase spell_cases[] = {
    {"user_id", "account_id",
     {"USER_ID ACCOUNT_ID", "userId accountId", "UserId AccountId", "userID accountID",
      "UserID AccountID"}},
    // Each name writes its own initialisms in capitals.
    {"http_server", "web_server",
     {"HTTP_SERVER WEB_SERVER", "httpServer webServer", "HttpServer WebServer",
      "HTTPServer WebServer"}},
    {"xml_parser", "json_parser",
     {"XML_PARSER JSON_PARSER", "xmlParser jsonParser", "XmlParser JsonParser",
      "XMLParser JSONParser"}},
    {"get_id", "get_key", {"GET_ID GET_KEY", "getId getKey", "GetId GetKey", "getID getKey",
                           "GetID GetKey"}},
    // Written with the capitals: HttpServer becomes WebServer too.
    {"HTTPServer", "WebServer",
     {"http_server web_server", "HTTP_SERVER WEB_SERVER", "httpServer webServer",
      "HttpServer WebServer"}},
    {"strbuf", "strbuffer", {"STRBUF STRBUFFER", "Strbuf Strbuffer"}},
    {"id", "key", {"ID KEY", "Id Key"}},
    // id would be both user_id's and userId's: the first style wins.
    {"id", "user_id", {"ID USER_ID", "Id UserId"}},
    {"_private_count", "_hidden_total",
     {"_PRIVATE_COUNT _HIDDEN_TOTAL", "_privateCount _hiddenTotal", "_PrivateCount _HiddenTotal"}},
    {"parse2D", "parse3D", {"parse2_d parse3_d", "PARSE2_D PARSE3_D", "Parse2D Parse3D"}},
    // A word that the name writes in capitals counts as an initialism.
    {"loadSVGFile", "drawPNGFile",
     {"load_svg_file draw_png_file", "LOAD_SVG_FILE DRAW_PNG_FILE", "loadSvgFile drawPngFile",
      "LoadSvgFile DrawPngFile", "LoadSVGFile DrawPNGFile"}},
    {"url_list", "link_list",
     {"URL_LIST LINK_LIST", "urlList linkList", "UrlList LinkList", "URLList LinkList"}},
    {"caf\xC3\xA9", "coffee", {}},
    {"foo__bar", "x", {}},
    {"count", "_", {}},
};

void PrintTo(const SpellCase &c, std::ostream *os)
{
    *os << c.first << ' ' << c.second;
}

class Spell : public testing::TestWithParam<SpellCase> {};

TEST_P(Spell, DerivedPairs)
{
    const SpellCase &c = GetParam();
    std::vector<char> room(spelling_room(c.first, c.second));
    SpelledPair pairs[SPELLING_STYLES];
    size_t n = spell_pair(c.first, c.second, room.data(), pairs);
    std::vector<std::string> got;
    for (size_t i = 0; i < n; i++)
        got.push_back(std::string(pairs[i].first) + " " + pairs[i].second);
    EXPECT_EQ(got, c.pairs);
}

std::string spell_name(const testing::TestParamInfo<SpellCase> &info)
{
    std::string name = std::string(info.param.first) + "_" + info.param.second;
    for (char &ch : name) {
        if (!isalnum(static_cast<unsigned char>(ch)))
            ch = '_';
    }
    return name + "_" + std::to_string(info.index);
}

INSTANTIATE_TEST_SUITE_P(Spellings, Spell, testing::ValuesIn(spell_cases), spell_name);

TEST(Spellings, Initialisms)
{
    for (const char *word : {"HTTP", "http", "Id", "URLs", "uuid", "UTF8", "APIs"})
        EXPECT_TRUE(is_initialism(word, std::strlen(word))) << word;
    for (const char *word : {"Server", "s", "HTTPX", "ids_", "web"})
        EXPECT_FALSE(is_initialism(word, std::strlen(word))) << word;
}

} // namespace
