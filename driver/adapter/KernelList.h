// Doubly linked list of untyped pointers; nodes come from non-paged pool (tag "Lis\0"). The list
// takes no lock: owners that share it with dispatch-level code wrap each call in their spin lock.
// The count changes only atomically, so other processors may read it without that lock. The list
// never owns or frees its items.
#pragma once

#include "PoolAlloc.h"
#include "ntddk.h"

constexpr ULONG kKernelListNodeTag = POOL_TAG("Lis");

class CKernelList : public CPoolObject {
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
    Node* GetTailPosition() const { return m_Tail; }
    // Writes the item at the position and advances it (null after the last).
    bool GetNext(Node*& position, PVOID* item) const;
    void RemoveAt(Node* node);
    bool RemoveHead(PVOID* item);

    // Keyed records: the first 32-bit word of an item is its key, the second its identifier.
    // Larger keys come first; a new item goes in front of items with an equal key.
    NTSTATUS InsertByKey(PVOID record);
    // The first node (from the head) whose record has the identifier, or null.
    Node* FindById(ULONG id) const;

private:
    Node* NewNode(PVOID item);

    Node* m_Head;
    Node* m_Tail;
    volatile LONG m_Count;
};

// Appends an interface pointer with a reference of its own; the reference is dropped again when no
// node can be allocated.
template <typename Interface> NTSTATUS AddReferenced(CKernelList* list, Interface* object) {
    if (object == nullptr) {
        return STATUS_INVALID_PARAMETER;
    }
    if (list == nullptr) {
        return STATUS_UNSUCCESSFUL;
    }
    object->AddRef();
    if (list->AddTail(object) == nullptr) {
        object->Release();
        return STATUS_INSUFFICIENT_RESOURCES;
    }
    return STATUS_SUCCESS;
}

// Empties a list whose entries each hold one reference (releasing them) and deletes it.
// Removes the entries added last until the list holds keep, dropping their references.
template <typename Interface> void ReleaseTailEntries(CKernelList* list, ULONG keep) {
    while (list != nullptr && static_cast<ULONG>(list->GetCount()) > keep) {
        CKernelList::Node* tail = list->GetTailPosition();
        Interface* item = static_cast<Interface*>(tail->item);
        list->RemoveAt(tail);
        item->Release();
    }
}

template <typename Interface> void ReleaseEntriesAndDelete(CKernelList*& list) {
    if (list == nullptr) {
        return;
    }
    PVOID item = nullptr;
    while (list->RemoveHead(&item)) {
        static_cast<Interface*>(item)->Release();
    }
    delete list;
    list = nullptr;
}
