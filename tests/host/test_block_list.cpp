// The list behind a mesh's vertices, normals and triangles: elements stay where they are while
// the list grows, and every index finds its element across the block boundaries.
#include <gtest/gtest.h>

#include <stdexcept>
#include <string>
#include <vector>

#include "block_list.h"

using brakka::host::block_list;

namespace {

TEST(block_list, elements_keep_their_address_and_value_while_the_list_grows)
{
    block_list<int> list;
    std::vector<const int*> addresses;
    // Past several block boundaries (16, 32, 64, ...) and into a block large enough for the
    // large-page path.
    const int count = 700000;
    for (int i = 0; i != count; ++i) {
        list.push_back(i * 3);
        addresses.push_back(&list.back());
    }
    ASSERT_EQ(list.size(), size_t(count));
    for (int i : {0, 15, 16, 31, 32, 47, 48, 63, 64, 111, 112, 524271, 524272, 524287, 524288, count - 1}) {
        EXPECT_EQ(list[size_t(i)], i * 3) << i;
        EXPECT_EQ(&list[size_t(i)], addresses[size_t(i)]) << i;
    }
    int expected = 0;
    for (int v : list) {
        ASSERT_EQ(v, expected * 3);
        ++expected;
    }
    EXPECT_EQ(expected, count);
    EXPECT_EQ(list.end() - list.begin(), count);
    // The largest mesh u16 indices name ends its last block: elements 32768 to 65535 lie in one.
    EXPECT_EQ(&list[65535] - &list[32768], 65535 - 32768);
}

TEST(block_list, copies_compare_and_are_independent)
{
    block_list<std::string> a;
    for (int i = 0; i != 40; ++i)
        a.emplace_back(std::to_string(i));
    block_list<std::string> b = a;
    EXPECT_TRUE(a == b);
    b[33] = "changed";
    EXPECT_FALSE(a == b);
    EXPECT_EQ(a[33], "33");
    b = a;
    EXPECT_TRUE(a == b);
    b.pop_back();
    EXPECT_FALSE(a == b);

    block_list<std::string> moved = std::move(b);
    EXPECT_EQ(moved.size(), 39u);
    EXPECT_TRUE(b.empty());
    b.push_back("again");
    EXPECT_EQ(b.size(), 1u);
}

TEST(block_list, appends_resizes_and_refuses_what_it_cannot_do)
{
    block_list<int> list{1, 2, 3};
    const std::vector<int> more{4, 5, 6};
    list.insert(list.end(), more.begin(), more.end());
    EXPECT_EQ(std::vector<int>(list.begin(), list.end()), (std::vector<int>{1, 2, 3, 4, 5, 6}));
    EXPECT_THROW(list.insert(list.begin(), more.begin(), more.end()), std::out_of_range);
    EXPECT_THROW(list.at(6), std::out_of_range);
    EXPECT_EQ(list.at(5), 6);

    list.resize(20);
    EXPECT_EQ(list.size(), 20u);
    EXPECT_EQ(list[19], 0);  // value-initialised
    list.resize(2);
    EXPECT_EQ(std::vector<int>(list.begin(), list.end()), (std::vector<int>{1, 2}));
    list.push_back(9);
    EXPECT_EQ(std::vector<int>(list.begin(), list.end()), (std::vector<int>{1, 2, 9}));
    // Shrunk back to the end of the first block, the list appends into the second one again.
    list.resize(17);
    const int* second_block = &list[16];
    list.resize(16);
    list.push_back(5);
    EXPECT_EQ(&list[16], second_block);
    EXPECT_EQ(list[16], 5);
    EXPECT_EQ(list[15], 0);
    list.clear();
    EXPECT_TRUE(list.empty());
    list.push_back(7);
    EXPECT_EQ(list.front(), 7);
}

}  // namespace
