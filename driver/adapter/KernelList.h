// Doubly linked list of untyped pointers; nodes come from non-paged pool (tag "Lis\0"). The list
// takes no lock: owners that share it with dispatch-level code wrap each call in their spin lock.
// The count changes only atomically, so other processors may read it without that lock.
#pragma once

#include "ntddk.h"

class CKernelList {
public:
    struct Node {
        Node* next;
        Node* prev;
        PVOID item;
    };

    CKernelList() : m_Head(nullptr), m_Tail(nullptr), m_Count(0) {}
    CKernelList(const CKernelList&) = delete;
    CKernelList& operator=(const CKernelList&) = delete;

    // The new node, or null when it cannot be allocated (the list is unchanged).
    Node* AddHead(PVOID item);
    Node* AddTail(PVOID item);
    LONG GetCount() const { return m_Count; }
    bool IsEmpty() const { return m_Count == 0; }
    bool GetAt(LONG index, PVOID* item) const;
    Node* GetHeadPosition() const { return m_Head; }
    // Writes the item at the position and advances it (null after the last).
    bool GetNext(Node*& position, PVOID* item) const;
    void RemoveAt(Node* node);
    bool RemoveHead(PVOID* item);

private:
    Node* NewNode(PVOID item);

    Node* m_Head;
    Node* m_Tail;
    volatile LONG m_Count;
};
