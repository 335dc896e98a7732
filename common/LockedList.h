/*
 * Stores elements in separately allocated nodes and finds them by index through one routine, Walk,
 * which steps from the last visited node and appends default nodes when the chain is too short.
 * Reading, appending and inserting go through it, so they share the cursor and its index, and even
 * a read can change the list. Removal runs through the node's destructor: DeleteNode deletes the
 * node, which calls back into Unlink to repair the chain, the count and the cursor. Since these
 * calls nest, the lock has to be re-entrant.
 */
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>

// A doubly linked list shared by the UI thread and workers. Every operation runs under the list's own
// re-entrant lock; a cached cursor makes walking by rising or falling index cost one step per visit.
// Asking for an element past the end grows the list with default elements instead of failing.
template <typename T>
class CLockedList
{
public:
    class Node
    {
    public:
        // The body runs before the element is destroyed, so while T's destructor runs the chain no
        // longer reaches this node.
        ~Node() { UnlinkNode(); }
        Node(const Node&) = delete;
        Node& operator=(const Node&) = delete;

        T& Element() { return element; }
        Node* Next() const { return next; }
        Node* Prev() const { return prev; }

    private:
        friend class CLockedList;
        explicit Node(CLockedList* list) : owner(list) {}

        // Takes the node out of its owner's chain; the element dies with the node.
        void UnlinkNode()
        {
            if (owner)
                owner->Unlink(this);
            owner = nullptr;
        }

        Node* next = nullptr;
        Node* prev = nullptr;
        CLockedList* owner = nullptr;
        T element{};
    };

    CLockedList() = default;
    ~CLockedList() { RemoveAll(); }
    CLockedList(const CLockedList&) = delete;
    CLockedList& operator=(const CLockedList&) = delete;

    uint32_t GetCount() const
    {
        std::lock_guard lock(m_lock);
        return m_count;
    }

    // The reference points into the node, so adding or removing other elements does not disturb
    // it; it ends when this node is deleted.
    T& GetAt(uint32_t i) { return GetNodeAt(i)->element; }

    Node* GetNodeAt(uint32_t i)
    {
        std::lock_guard lock(m_lock);
        return Walk(i);
    }

    T& AddTail()
    {
        std::lock_guard lock(m_lock);
        // The last index is m_count - 1, so walking to m_count appends exactly one node: with 3
        // elements it creates index 3, and on an empty list it creates the head.
        return Walk(m_count)->element;
    }

    T& InsertAt(uint32_t i)
    {
        std::lock_guard lock(m_lock);
        // Read before Walk, which may grow the list. When i was the old count, Walk has just
        // appended the wanted element and a second node would be one too many.
        const uint32_t oldCount = m_count;
        Node* at = Walk(i);
        if (i == oldCount)
            return at->element;

        auto fresh = std::unique_ptr<Node>(new Node(this));
        Node* node = fresh.release();
        node->next = at;
        node->prev = at->prev;
        if (at->prev)
            at->prev->next = node;
        else
            m_head = node;
        at->prev = node;
        ++m_count;
        m_cursor = node;
        m_cursorIndex = i;
        return node->element;
    }

    bool RemoveAt(uint32_t i)
    {
        std::lock_guard lock(m_lock);
        // Tested before Walk, which would otherwise create the missing element only to delete it.
        if (i >= m_count)
            return false;
        DeleteNode(Walk(i));
        return true;
    }

    void RemoveHead()
    {
        std::lock_guard lock(m_lock);
        if (m_head)
            DeleteNode(m_head);
    }

    void RemoveAll()
    {
        std::lock_guard lock(m_lock);
        // With the cursor on the head, each unlink is constant time.
        m_cursor = m_head;
        m_cursorIndex = 0;
        Node* node = m_head;
        while (node)
        {
            // Read first, because deleting clears the links and frees the node.
            Node* next = node->next;
            DeleteNode(node);
            node = next;
        }
        m_head = nullptr;
        m_cursor = nullptr;
        m_count = 0;
        m_cursorIndex = 0;
    }

    // Unlinks and frees a node of this list.
    void DeleteNode(Node* node)
    {
        std::lock_guard lock(m_lock);
        delete node;
    }

private:
    Node* Walk(uint32_t i)
    {
        if (!m_head)
        {
            m_head = new Node(this);
            m_cursor = m_head;
            m_count = 1;
            m_cursorIndex = 0;
        }
        Node* node = m_cursor;
        while (m_cursorIndex > i)
        {
            node = node->prev;
            --m_cursorIndex;
        }
        while (m_cursorIndex < i)
        {
            if (!node->next)
            {
                // Allocate before linking so a failed allocation leaves the chain consistent.
                Node* added = new Node(this);
                added->prev = node;
                node->next = added;
                ++m_count;
            }
            node = node->next;
            ++m_cursorIndex;
            // Stored at each step so that cursor and index still agree if the next allocation
            // throws.
            m_cursor = node;
        }
        m_cursor = node;
        return node;
    }

    // Repairs the cursor while the links are still whole, because IsBeforeCursor follows them.
    // With the cursor on index 4, removing index 4 moves it to the node at 3, removing index 2
    // keeps its node but lowers the index to 3, and removing index 6 changes neither.
    void Unlink(Node* node)
    {
        std::lock_guard lock(m_lock);
        const bool wasHead = node == m_head;
        if (wasHead)
            m_head = node->next;
        --m_count;
        if (node == m_cursor)
        {
            if (node->prev)
            {
                m_cursor = node->prev;
                --m_cursorIndex;
            }
            else
            {
                m_cursor = m_head;
                m_cursorIndex = 0;
            }
        }
        else if (wasHead || IsBeforeCursor(node))
        {
            --m_cursorIndex;
        }
        if (node->prev)
            node->prev->next = node->next;
        if (node->next)
            node->next->prev = node->prev;
        node->next = nullptr;
        node->prev = nullptr;
        if (m_count == 0)
        {
            m_head = nullptr;
            m_cursor = nullptr;
            m_cursorIndex = 0;
        }
    }

    bool IsBeforeCursor(const Node* node) const
    {
        if (node->next == m_cursor)
            return true;
        for (const Node* p = m_cursor ? m_cursor->prev : nullptr; p; p = p->prev)
            if (p == node)
                return true;
        return false;
    }

    mutable std::recursive_mutex m_lock;
    uint32_t m_count = 0;
    Node* m_head = nullptr;
    uint32_t m_cursorIndex = 0;
    Node* m_cursor = nullptr;
};
