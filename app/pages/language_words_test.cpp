// The pages colour a sheet's lines with the calculation language's words, which they read from
// src/shared/language-words.json. These tests hold that file to the engine: the units and operator
// characters must be exactly the engine's, and every listed word must be what the engine takes
// it for, and every word of the engine's table must be listed.

#include "engine/lexer.h"
#include "engine/parser.h"
#include "engine/units.h"
#include "engine/words.h"
#include "utf8/utf8.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdlib>
#include <fstream>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

using Words = std::set<std::string>;

const nlohmann::json& page_words() {
    static const nlohmann::json words = [] {
        const char* root = std::getenv("MIREL_SOURCE_DIR");
        const std::string path =
            std::string(root ? root : ".") + "/app/pages/src/shared/language-words.json";
        std::ifstream in(path);
        EXPECT_TRUE(in) << "cannot read " << path;
        return in ? nlohmann::json::parse(in) : nlohmann::json::object();
    }();
    return words;
}

Words listed(const char* list) {
    Words out;
    for (const auto& word : page_words().value(list, nlohmann::json::array())) {
        out.insert(word.get<std::string>());
    }
    EXPECT_FALSE(out.empty()) << "the pages list no " << list;
    return out;
}

std::string upper(std::string_view word) {
    std::string out(word);
    for (char& c : out) {
        if (c >= 'a' && c <= 'z') {
            c = static_cast<char>(c - 32);
        }
    }
    return out;
}

std::string lower(std::string_view word) {
    std::string out(word);
    for (char& c : out) {
        if (c >= 'A' && c <= 'Z') {
            c = static_cast<char>(c + 32);
        }
    }
    return out;
}

// The line parsed, or nothing when it does not parse.
std::optional<parser::Line> parsed(const std::string& line) {
    auto tokens = lexer::lex(line, true, NumberFormat::En);
    if (!tokens) {
        return std::nullopt;
    }
    auto result = parser::parse_line(*tokens);
    if (!result) {
        return std::nullopt;
    }
    return std::move(*result);
}

// The kind of expression a line parses to, or nothing when it does not parse.
std::optional<parser::Expr::Kind> parsed_kind(const std::string& line) {
    auto line_parsed = parsed(line);
    if (!line_parsed) {
        return std::nullopt;
    }
    return line_parsed->expr.kind();
}

// Whether "2 word" reads as 2 times a scale factor.
bool scales(const std::string& word) {
    auto line = parsed("2 " + word);
    const auto* product = line ? line->expr.get<parser::Expr::Binary>() : nullptr;
    return product && product->op == parser::BinOp::Mul &&
           product->left->kind() == parser::Expr::Kind::Number &&
           product->right->kind() == parser::Expr::Kind::Number;
}

// The list a reserved word belongs in, judged by how the engine parses it; empty for a word
// the engine does not reserve.
std::string engine_list(const std::string& word) {
    using Kind = parser::Expr::Kind;
    if (!words::is_reserved(word)) {
        return "";
    }
    if (parsed_kind(word) == Kind::Keyword) {
        return "builtins";
    }
    if (parsed_kind(word + "(4)") == Kind::Call) {
        return "functions";
    }
    if (scales(word)) {
        return word.size() <= 2 ? "scaleSuffixes" : "scaleWords";
    }
    return "keywords";
}

TEST(LanguageWords, UnitsAreTheEnginesUnits) {
    Words symbols;
    Words names;
    for (const units::Unit* unit : units::table::ALL) {
        for (std::string_view symbol : unit->symbols) {
            symbols.emplace(symbol);
        }
        names.insert(lower(unit->name));
        names.insert(lower(unit->plural));
        for (std::string_view alias : unit->aliases) {
            names.insert(lower(alias));
        }
    }
    EXPECT_EQ(listed("unitSymbols"), symbols);
    EXPECT_EQ(listed("unitWords"), names);
}

TEST(LanguageWords, OperatorsAreTheLexersOperatorCharacters) {
    using Kind = lexer::Token::Kind;
    Words operators;
    std::vector<lexer::Token> tokens;
    for (char32_t c = 1; c <= 0x10FFFF; ++c) {
        if (c >= 0xD800 && c <= 0xDFFF) {
            continue;
        }
        const std::string text = utf8::encode(c);
        if (lexer::lex(text, true, NumberFormat::En, tokens) && tokens.size() == 1 &&
            tokens[0].kind() >= Kind::Plus && tokens[0].kind() <= Kind::Equals) {
            operators.insert(text);
        }
    }
    EXPECT_EQ(listed("operators"), operators);
}

TEST(LanguageWords, ListedWordsAreWhatTheEngineTakesThemFor) {
    for (const char* list : {"keywords", "builtins", "functions", "scaleWords", "scaleSuffixes"}) {
        for (const std::string& word : listed(list)) {
            EXPECT_EQ(engine_list(word), list) << word;
            // Only the scale suffixes keep their case.
            if (std::string_view(list) != "scaleSuffixes") {
                EXPECT_EQ(engine_list(upper(word)), list) << upper(word);
            }
        }
    }
    for (const std::string& word : listed("conversionKeywords")) {
        EXPECT_TRUE(listed("keywords").contains(word)) << word;
        EXPECT_EQ(parsed_kind("1 km " + word + " m"), parser::Expr::Kind::Convert) << word;
    }
    for (const std::string& word : listed("months")) {
        EXPECT_TRUE(words::month(word).has_value()) << word;
        EXPECT_TRUE(words::month(upper(word)).has_value()) << upper(word);
        EXPECT_FALSE(words::is_reserved(word)) << word;
    }
}

TEST(LanguageWords, EveryWordOfTheEngineIsListed) {
    Words listed_words;
    for (const char* list :
         {"keywords", "builtins", "functions", "scaleWords", "scaleSuffixes", "months"}) {
        listed_words.merge(listed(list));
    }
    Words engine_words;
    for (const words::WordEntry& entry : words::WORDS) {
        engine_words.emplace(entry.text);
    }
    // The scale letters are matched by case outside the table.
    engine_words.insert({"k", "K", "M"});
    EXPECT_EQ(listed_words, engine_words);
}

} // namespace
