/*
 * Checks the colour enum against its list and its text. ALL_COLORS must give the members in index
 * order, and to_string and from_string must undo each other over the whole list. The table tests
 * pair their expected rows with the enum by that same order.
 */
#include <set>
#include <string>

#include <gtest/gtest.h>

#include "color/color_name.h"

using namespace corvanta::color;

TEST(ColorName, has_91_distinct_members_in_declaration_order)
{
    ASSERT_EQ(ALL_COLORS.size(), 91u);
    std::set<std::string_view> texts;
    for (std::size_t i = 0; i < ALL_COLORS.size(); ++i) {
        EXPECT_EQ(index_of(ALL_COLORS[i]), i);
        texts.insert(to_string(ALL_COLORS[i]));
    }
    EXPECT_EQ(texts.size(), 91u);
    EXPECT_EQ(ALL_COLORS.front(), ColorName::firebrick);
    // Positions 9, 53 and 89 sit at the borders of colour families, so an insertion or removal
    // before them shows.
    EXPECT_EQ(ALL_COLORS[9], ColorName::darkorange);
    EXPECT_EQ(ALL_COLORS[53], ColorName::cadetblue);
    EXPECT_EQ(ALL_COLORS[89], ColorName::lavenderblush);
    EXPECT_EQ(ALL_COLORS.back(), ColorName::white);
}

TEST(ColorName, member_text_is_its_lower_case_keyword)
{
    EXPECT_EQ(to_string(ColorName::lightgoldenrodyellow), "lightgoldenrodyellow");
    EXPECT_EQ(to_string(ColorName::red), "red");
    for (ColorName color : ALL_COLORS) {
        auto text = to_string(color);
        for (char c : text)
            EXPECT_TRUE(c >= 'a' && c <= 'z') << text;
        EXPECT_EQ(from_string(text), color);
    }
}

TEST(ColorName, compares_equal_to_its_text_only)
{
    EXPECT_TRUE(ColorName::red == "red");
    EXPECT_TRUE("red" == ColorName::red);
    EXPECT_FALSE(ColorName::red == "Red");
    EXPECT_FALSE(ColorName::red == "darkred");
    EXPECT_TRUE(ColorName::skyblue != "lightskyblue");
}

TEST(ColorName, from_string_takes_exact_texts_only)
{
    // Unlike resolve_color, from_string neither trims nor changes case.
    for (const char* text : {"Red", " red", "grey", "black", "light sky blue", ""})
        EXPECT_EQ(from_string(text), std::nullopt) << text;
}
