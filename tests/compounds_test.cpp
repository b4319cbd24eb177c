// Names inside compound identifiers: identifiers from real code in Go,
// Java, Python, C and JavaScript, each with the pairs that meet it, renamed
// in the identifier's own style and back again.
#include "names/compounds.h"

#include "row_name.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct CompoundCase {
    const char *name;
    std::vector<CompoundPair> pairs;
    const char *identifier;
    const char *renamed; // null: left alone
};

const std::vector<CompoundPair> user_id = {{"user_id", "account_id"}};
const std::vector<CompoundPair> user = {{"user", "account"}};
const std::vector<CompoundPair> http_server = {{"http_server", "web_server"}};

const CompoundCase compound_cases[] = {
    // Go, Java, JavaScript: camelCase and PascalCase, the run anywhere.
    {"a getter", user_id, "getUserId", "getAccountId"},
    {"a type", user_id, "UserIdValidator", "AccountIdValidator"},
    {"the run first, camelCase", user_id, "userIdIndex", "accountIdIndex"},
    {"an initialism in capitals", user_id, "getUserID", "getAccountID"},
    {"initialisms of the old name only", http_server, "HTTPServerConfig", "WebServerConfig"},
    {"the new name's initialisms in capitals", {{"web_server", "http_server"}}, "WebServerConfig",
     "HTTPServerConfig"},
    {"... unless the identifier writes them otherwise", {{"web_server", "http_server"}},
     "newWebServerForId", "newHttpServerForId"},
    // C and Python: snake_case and SCREAMING_SNAKE_CASE.
    {"a constant", user_id, "USER_ID_MAX", "ACCOUNT_ID_MAX"},
    {"a snake_case name", user_id, "user_id_index", "account_id_index"},
    {"a leading underscore", user_id, "_user_id_cache", "_account_id_cache"},
    {"a one-word name grown to two, in snake_case", {{"user", "account_holder"}}, "user_list",
     "account_holder_list"},
    {"... and in camelCase", {{"user", "account_holder"}}, "getUser", "getAccountHolder"},
    {"two words become one", user_id, "parseUserIdFrom", "parseAccountIdFrom"},
    {"a digit stays with its word", {{"v2_api", "next_api"}}, "callV2ApiNow", "callNextApiNow"},
    {"a new word that begins with a digit kept apart", {{"input", "input_2"}}, "inputNodeHash",
     "input_2NodeHash"},
    // Plurals.
    {"a plural in camelCase", user_id, "userIds", "accountIds"},
    {"a plural in snake_case", user_id, "user_ids", "account_ids"},
    {"a plural in capitals", user_id, "MAX_USER_IDS", "MAX_ACCOUNT_IDS"},
    {"a plural initialism", user_id, "allUserIDs", "allAccountIDs"},
    {"a plural after one word, of a pair with two", {{"user", "account_holder"}}, "getUsers",
     "getAccountHolders"},
    {"a plural of a one-word pair is another word", user, "Users", nullptr},
    {"... also inside a name", user, "getUsers", nullptr},
    // Never a part of a word.
    {"a longer word", user_id, "superuser_id", nullptr},
    {"one word of both", user_id, "userid", nullptr},
    {"one word in capitals", user_id, "USERID", nullptr},
    {"half the run", user_id, "getUserName", nullptr},
    {"the run's words apart", user_id, "userNameId", nullptr},
    {"a single word inside a PascalCase name", {{"command", "verb"}}, "SubCommand", "SubVerb"},
    {"... at its head", {{"command", "verb"}}, "CommandLine", "VerbLine"},
    {"no letter beyond ASCII", user_id, "user_id_\xC3\xA9", nullptr},
    // Two pairs: the longest run wins, then the leftmost.
    {"the longest run wins", {{"user", "member"}, {"user_id", "account_id"}}, "getUserId", "getAccountId"},
    {"... wherever it lies", {{"get", "fetch"}, {"user_id", "account_id"}}, "getUserId", "getAccountId"},
    {"then the leftmost", {{"user", "member"}, {"group", "team"}}, "userInGroup", "memberInGroup"},
};

void PrintTo(const CompoundCase &c, std::ostream *os)
{
    *os << c.name;
}

class Compound : public testing::TestWithParam<CompoundCase> {};

std::string renamed_by(const CompoundTable *table, CompoundWay way, const std::string &id, uint32_t *pair)
{
    std::vector<char> out(compound_room(table));
    size_t n = rename_compound(table, way, id.data(), id.size(), out.data(), pair);
    return std::string(out.data(), n);
}

// Renamed as the table says, the pair that matched named; and what is
// renamed goes back to the identifier when the pairs are taken back.
TEST_P(Compound, RenamedInItsOwnStyleAndBack)
{
    const CompoundCase &c = GetParam();
    CompoundTable *table = compound_table_new(c.pairs.data(), c.pairs.size());
    ASSERT_NE(table, nullptr);
    uint32_t pair = UINT32_MAX;
    std::string renamed = renamed_by(table, COMPOUND_FORWARD, c.identifier, &pair);
    if (c.renamed == nullptr) {
        EXPECT_EQ(renamed, "");
    } else {
        EXPECT_EQ(renamed, c.renamed);
        ASSERT_LT(pair, c.pairs.size());
        uint32_t back_pair = UINT32_MAX;
        EXPECT_EQ(renamed_by(table, COMPOUND_BACK, renamed, &back_pair), c.identifier);
        EXPECT_EQ(back_pair, pair);
    }
    compound_table_free(table);
}

INSTANTIATE_TEST_SUITE_P(Compounds, Compound, testing::ValuesIn(compound_cases), row_name<CompoundCase>);

} // namespace
