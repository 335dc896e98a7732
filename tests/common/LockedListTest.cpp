/*
 * Exercises a list addressed by index in which a lookup can change the list: GetAt past the end
 * appends default elements. AddTail and InsertAt hand back a reference to the new element, and the
 * tests store a value by assigning to it. Several tests call GetAt beforehand just to place the
 * internal cursor, so that the next insertion or removal has to keep it valid.
 */
#include "common/LockedList.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

namespace
{

// GetCount has to bound the loop, since reading one index further would grow the list under test.
// The reads also move the cursor.
std::vector<int> Contents(CLockedList<int>& list)
{
    std::vector<int> out;
    for (uint32_t i = 0; i < list.GetCount(); ++i)
        out.push_back(list.GetAt(i));
    return out;
}

void Fill(CLockedList<int>& list, std::initializer_list<int> values)
{
    for (int v : values)
        list.AddTail() = v;
}

} // namespace

TEST(LockedList, LookupPastTheEndGrowsWithDefaultElements)
{
    CLockedList<std::string> list;
    list.GetAt(0);
    EXPECT_EQ(list.GetCount(), 1u);

    CLockedList<int> grown;
    // Index 4 on an empty list creates five elements, 0 to 4, and the assignment lands in the
    // last.
    grown.GetAt(4) = 7;
    EXPECT_EQ(Contents(grown), (std::vector<int>{0, 0, 0, 0, 7}));

    grown.GetAt(5);
    EXPECT_EQ(grown.GetCount(), 6u);
    grown.GetAt(9);
    EXPECT_EQ(grown.GetCount(), 10u);
}

TEST(LockedList, AddTailOnEmptyListIsTheHead)
{
    CLockedList<int> list;
    list.AddTail() = 5;
    EXPECT_EQ(list.GetNodeAt(0)->Prev(), nullptr);
    EXPECT_EQ(list.GetAt(0), 5);
    EXPECT_EQ(list.GetCount(), 1u);
}

TEST(LockedList, InsertAtPlacesTheNewElement)
{
    struct Case
    {
        const char* name;
        uint32_t at;
        std::vector<int> expected;
    };
    // For index 5 the three elements are first padded to six, 1 2 3 0 0 0, and 9 then goes in
    // front of the one at index 5, which makes seven. Index 3 equals the count and needs no
    // padding.
    const Case cases[] = {
        {"at the head", 0, {9, 1, 2, 3}},
        {"in the middle", 2, {1, 2, 9, 3}},
        {"at the end", 3, {1, 2, 3, 9}},
        {"past the end pads, then inserts before the padding", 5, {1, 2, 3, 0, 0, 9, 0}},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.name);
        CLockedList<int> list;
        Fill(list, {1, 2, 3});
        list.GetAt(1); // cursor somewhere in the middle
        list.InsertAt(c.at) = 9;
        EXPECT_EQ(Contents(list), c.expected);
        EXPECT_EQ(list.GetNodeAt(0)->Prev(), nullptr);
    }
}

TEST(LockedList, RemovalKeepsTheCursorOnItsElement)
{
    CLockedList<int> list;
    Fill(list, {10, 11, 12, 13, 14});
    // The cursor stands on 13 at index 3. Removing the head shifts that element to index 2, and
    // the cursor's index has to follow.
    list.GetAt(3);
    list.RemoveHead();
    EXPECT_EQ(list.GetAt(2), 13);
    EXPECT_EQ(list.GetCount(), 4u);

    // Removing the cursor's own node moves the cursor to its predecessor.
    EXPECT_TRUE(list.RemoveAt(2));
    EXPECT_EQ(Contents(list), (std::vector<int>{11, 12, 14}));

    // Removing the head while the cursor is on it.
    list.GetAt(0);
    list.RemoveHead();
    EXPECT_EQ(Contents(list), (std::vector<int>{12, 14}));
    EXPECT_EQ(list.GetNodeAt(0)->Prev(), nullptr);
}

TEST(LockedList, RemoveAtRefusesIndexAtOrPastTheEnd)
{
    CLockedList<int> list;
    Fill(list, {1, 2});
    // Unlike GetAt, removal does not grow the list: an index equal to the count is already
    // refused.
    EXPECT_FALSE(list.RemoveAt(2));
    EXPECT_FALSE(list.RemoveAt(100));
    EXPECT_EQ(Contents(list), (std::vector<int>{1, 2}));

    CLockedList<int> empty;
    EXPECT_FALSE(empty.RemoveAt(0));
    empty.RemoveHead();
    EXPECT_EQ(empty.GetCount(), 0u);
}

TEST(LockedList, RemoveAllEmptiesAndTheListStaysUsable)
{
    CLockedList<int> list;
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0u);

    Fill(list, {1, 2, 3});
    // Leaves the cursor on the last element, so RemoveAll must reset it or the next GetAt would
    // start from a deleted node.
    list.GetAt(2);
    list.RemoveAll();
    EXPECT_EQ(list.GetCount(), 0u);
    EXPECT_EQ(list.GetAt(0), 0);
    EXPECT_EQ(list.GetCount(), 1u);
}

TEST(LockedList, ElementsAreDestroyedOnRemoval)
{
    auto counter = std::make_shared<int>(0);
    {
        CLockedList<std::shared_ptr<int>> list;
        for (int i = 0; i < 3; ++i)
            list.AddTail() = counter;
        // Three copies in the list plus the local pointer make four.
        EXPECT_EQ(counter.use_count(), 4);
        list.RemoveAt(1);
        EXPECT_EQ(counter.use_count(), 3);
    }
    EXPECT_EQ(counter.use_count(), 1);
}

TEST(LockedList, ThreadsAppendingConcurrentlyLoseNothing)
{
    CLockedList<int> list;
    constexpr int PER_THREAD = 2000;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&list, t] {
            for (int i = 0; i < PER_THREAD; ++i)
                list.AddTail() = t;
        });
    for (auto& th : threads)
        th.join();
    // The count shows that no node was lost, the sum of 2000 * 6 = 12000 that each thread's values
    // arrived.
    ASSERT_EQ(list.GetCount(), 4u * PER_THREAD);
    int sum = 0;
    for (uint32_t i = 0; i < list.GetCount(); ++i)
        sum += list.GetAt(i);
    EXPECT_EQ(sum, PER_THREAD * (0 + 1 + 2 + 3));
}
